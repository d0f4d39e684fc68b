// Field rules, their messages and the names in them; the shared checker used
// from many threads at once.
#include "validator/validator.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kestrova::testing {
namespace {

TEST(ToSnakeCase, OnlyAsciiCapitalsStartWords) {
  const std::pair<std::string, std::string> cases[] = {
      {"Message", "message"},
      {"LicensePlate", "license_plate"},
      {"QrisMessage", "qris_message"},
      {"Image1", "image1"},
      {"QRReader", "q_r_reader"},
      {"VersionServiceManless", "version_service_manless"},
      {"", ""},
      {"already_snake", "already_snake"},
      {"ÄpfelKuchen", "äpfel_kuchen"},  // a non-ASCII capital starts no word...
      {"ÉCOLE", "é_c_o_l_e"},           // ...but is lower-cased
      {"ΩMega", "ω_mega"},
      {"\xffName", "\xef\xbf\xbd_name"},  // a stray byte is U+FFFD
      {"Ab\xc3", "ab\xef\xbf\xbd"},       // so is a cut-off sequence
  };
  for (const auto& [name, snake] : cases) EXPECT_EQ(toSnakeCase(name), snake) << name;
}

TEST(FormatValidationError, OneFormatPerRule) {
  const std::pair<FieldError, std::string> cases[] = {
      {{"LicensePlate", "required", ""}, "license_plate is required"},
      {{"Mode", "oneof", "light dark"}, "mode must be one of: light dark"},
      {{"Name", "max", "20"}, "name must be at most 20 characters"},
      {{"Name", "min", "3"}, "name must be at least 3 characters"},
      {{"LogoUrl", "url", ""}, "logo_url must be a valid URL"},
      {{"Email", "email", ""}, "email must be a valid email"},
      {{"Count", "gte", "1"}, "count is invalid"},
      {{"Mode", "OneOf", "x"}, "mode is invalid"},  // rule names compare exactly
  };
  for (const auto& [failure, message] : cases) {
    EXPECT_EQ(formatValidationError(failure), message) << failure.tag;
  }
}

PaymentData fullPayment() {
  PaymentData p;
  p.Message = p.LicensePlate = p.TimeIn = p.TimeOut = p.Price = p.Fine = "x";
  p.Qris = p.QrisMessage = p.TotalPrice = p.Duration = "x";
  return p;
}

TEST(ValidateStruct, EveryFailingFieldInTableOrder) {
  EXPECT_EQ(ValidateStruct(GateInData{}).error(),
            "message is required; license_plate is required; time_in is required; "
            "image1 is required; image2 is required; image3 is required");

  PaymentData payment = fullPayment();
  EXPECT_TRUE(ValidateStruct(payment));
  payment.Duration.clear();
  EXPECT_EQ(ValidateStruct(payment).error(), "duration is required");
  payment.Message.clear();
  EXPECT_EQ(ValidateStruct(payment).error(), "message is required; duration is required");

  GateOutData out;
  out.Message = out.LicensePlate = out.TimeIn = out.TimeOut = "x";
  out.Image1 = out.Image2 = out.Image3 = out.TotalPrice = out.Duration = "x";
  out.Price = " ";  // blanks are a value
  EXPECT_TRUE(ValidateStruct(out));

  EXPECT_TRUE(ValidateStruct(StandbyData{}));
  EXPECT_TRUE(ValidateStruct(WaitData{}));
  EXPECT_TRUE(ValidateStruct(AlertData{}));
  EXPECT_TRUE(ValidateStruct(IndicatorData{}));
}

TEST(ValidateStruct, ModeIsLightOrDarkWhenPresent) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, true}, {"light", true}, {"dark", true},   {"", false},
      {"Light", false},     {"blue", false}, {" dark", false}, {"light dark", false},
  };
  for (const auto& [mode, passes] : cases) {
    ConfigData config;
    config.Mode = mode;
    auto valid = ValidateStruct(config);
    EXPECT_EQ(valid.ok(), passes) << mode.value_or("(absent)");
    if (!valid) {
      EXPECT_EQ(valid.error(), "mode must be one of: light dark");
    }
  }
}

TEST(ValidateStruct, SafeFromManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 2000; ++i) {
        PaymentData payment = fullPayment();
        if ((i + t) % 2) payment.Qris.clear();
        auto valid = ValidateStruct(payment);
        bool right = (i + t) % 2 ? !valid && valid.error() == "qris is required" : valid.ok();
        if (!right) ++wrong[t];
        ConfigData config;
        config.Mode = i % 3 ? "dark" : "Dark";
        if (ValidateStruct(config).ok() != (i % 3 != 0)) ++wrong[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace kestrova::testing
