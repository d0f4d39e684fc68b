#include "app/app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "app/config.h"
#include "records/json.h"
#include "unit/recording_host.h"

namespace kestrova {

// Test failures show the whole record.
void PrintTo(const Config& c, std::ostream* os) {
  *os << "{host=" << c.Host << " port=" << c.Port << " admin_url=" << c.AdminURL
      << " interface=" << c.Interface << " window=" << c.WindowWidth << "x" << c.WindowHeight
      << " title=" << c.Title << " turn_url=" << c.TurnURL << " turn_username=" << c.TurnUsername
      << " turn_password=" << c.TurnPassword << " max_viewers=" << c.MaxViewers
      << " keep_config=" << c.KeepConfig << "}";
}

namespace {

namespace fs = std::filesystem;

struct ConfigCase {
  const char* name;
  const char* yaml;
  bool fails;
  Config expected;
};

TEST(ConfigDecoding, Table) {
  const ConfigCase cases[] = {
      {"empty file", "", false, {}},
      {"comment only", "# nothing\n", false, {}},
      {"all keys",
       "host: 1.2.3.4\nport: 8080\nadmin_url: http://a\ninterface: wlan0\nwindow_height: 600\n"
       "window_width: 800\ntitle: Gate 3\nturn_url: turn:t:5349\nturn_username: u\nturn_password: "
       "p\n"
       "max_viewers: 3\nkeep_config: true\n",
       false,
       {"1.2.3.4", 8080, "http://a", "wlan0", 600, 800, "Gate 3", "turn:t:5349", "u", "p", 3,
        true}},
      {"unknown keys ignored", "colour: red\nport: 7\n", false, {.Port = 7}},
      {"quoted port fails, others kept",
       "host: h\nport: \"6000\"\ntitle: T\n",
       true,
       {.Host = "h", .Title = "T"}},
      {"number as text", "title: 123\n", false, {.Title = "123"}},
      {"quoted keep_config fails", "keep_config: \"true\"\nport: 1\n", true, {.Port = 1}},
      {"keep_config that is no boolean fails", "keep_config: 2\n", true, {}},
      {"null leaves zero", "port: ~\nhost:\n", false, {}},
      {"list as title fails", "title: [a, b]\nport: 1\n", true, {.Port = 1}},
      {"fractional port fails", "port: 60.5\n", true, {}},
      {"syntax error", "host: [unclosed\n", true, {}},
      {"top level not a mapping", "- a\n- b\n", true, {}},
      {"access keys",
       "api_token: a\nviewer_token: v\nallowed_clients: [10.0.0.1, 10.1.0.0/16]\n"
       "tls_cert: /c.pem\ntls_key: /k.pem\n",
       false,
       {.ApiToken = "a",
        .ViewerToken = "v",
        .AllowedClients = {"10.0.0.1", "10.1.0.0/16"},
        .TlsCert = "/c.pem",
        .TlsKey = "/k.pem"}},
      {"one allowed client without a list",
       "allowed_clients: 10.0.0.1\n",
       false,
       {.AllowedClients = {"10.0.0.1"}}},
      {"allowed clients as a mapping fails",
       "allowed_clients: {a: 1}\nport: 2\n",
       true,
       {.Port = 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    const Status decoded = decodeConfig(c.yaml, config);
    EXPECT_EQ(decoded.ok(), !c.fails) << decoded.error();
    EXPECT_EQ(config, c.expected);
  }
}

TEST(ConfigReading, MissingAndUnreadableFilesFailWithTheCause) {
  auto missing = readWholeFile("/nonexistent/config.yaml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "open /nonexistent/config.yaml: no such file or directory");
  auto directory = readWholeFile("/");
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), "read /: is a directory");
}

TEST(ConfigDefaults, WindowAndServiceSetsDiffer) {
  const Config window = windowDefaults();
  EXPECT_EQ(window.Title, "KESTROVA MANLESS");
  EXPECT_EQ(window.WindowWidth, 1368);
  EXPECT_EQ(window.WindowHeight, 768);
  EXPECT_EQ(window.Port, 0);
  const Config service = serviceDefaults();
  EXPECT_EQ(service.Host, "0.0.0.0");
  EXPECT_EQ(service.Port, 6000);
  EXPECT_EQ(service.Interface, "eth0");
  EXPECT_THAT(service.AdminURL, ::testing::StartsWith("http://"));
  EXPECT_THAT(service.AdminURL, ::testing::EndsWith(":3333"));
  EXPECT_EQ(service.Title, "");
}

// Runs Startup in a scratch working directory holding `yaml` (or no file).
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kestrova-app-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    previous_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }
  Config startWith(const char* yaml) {
    if (yaml) std::ofstream(dir_ / "config.yaml") << yaml;
    App app;
    std::promise<std::pair<std::string, std::int64_t>> started;
    app.setServerStarter([&](App&, const std::string& host, std::int64_t port) {
      started.set_value({host, port});
    });
    app.Startup(&host_);
    auto [host, port] = started.get_future().get();
    EXPECT_EQ(host, app.config().Host);
    EXPECT_EQ(port, app.config().Port);
    EXPECT_EQ(app.context(), &host_);
    return app.config();
  }
  testing::RecordingHost host_;
  fs::path dir_, previous_;
};

TEST_F(StartupTest, MissingFileGivesServiceDefaults) {
  ::testing::internal::CaptureStderr();
  const Config config = startWith(nullptr);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(config.Host, "0.0.0.0");
  EXPECT_EQ(config.Port, 6000);
  EXPECT_THAT(log, ::testing::HasSubstr("Warning: Could not read config.yaml: open config.yaml: "
                                        "no such file or directory\n"));
  EXPECT_THAT(log, ::testing::ContainsRegex(
                       "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} Config loaded: "
                       "Host=0.0.0.0, Port=6000, AdminURL=http://[^,]+:3333, Interface=eth0\n"));
}

TEST_F(StartupTest, UnparsableFileKeepsWhatDecodedWithoutDefaults) {
  ::testing::internal::CaptureStderr();
  const Config config = startWith("host: 10.0.0.1\nport: \"6000\"\n");
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(config.Host, "10.0.0.1");
  EXPECT_EQ(config.Port, 0);
  EXPECT_EQ(config.Interface, "");
  EXPECT_THAT(log, ::testing::HasSubstr("Warning: Could not parse config.yaml: "));
  EXPECT_THAT(
      log, ::testing::HasSubstr("Config loaded: Host=10.0.0.1, Port=0, AdminURL=, Interface=\n"));
}

TEST(AppEvents, EachEmitHandsOneEventThenLogsItsLine) {
  testing::RecordingHost host;
  App app;
  app.setServerStarter([](App&, const std::string&, std::int64_t) {});
  // Startup is what stores the host; run it where no config.yaml exists.
  const auto previous = fs::current_path();
  fs::current_path(fs::temp_directory_path());
  ::testing::internal::CaptureStderr();
  app.Startup(&host);
  app.Emit(StandbyData{});
  app.Emit(WaitData{.Message = "Mohon Tunggu", .CustomCode = "1"});
  app.Emit(PaymentData{.LicensePlate = "B1234XYZ", .Price = "Rp 15.000"});
  app.Emit(GateInData{.LicensePlate = "B1"});
  app.Emit(GateOutData{.Price = "Rp 5"});
  app.Emit(AlertData{.Message = "ERR"});
  app.Emit(IndicatorData{});
  app.EmitConfig({});
  const std::string log = ::testing::internal::GetCapturedStderr();
  fs::current_path(previous);

  const auto events = host.events();
  std::vector<std::string> names;
  for (const auto& e : events) names.push_back(e.name);
  EXPECT_THAT(names, ::testing::ElementsAre("standby", "wait", "payment", "gate_in", "gate_out",
                                            "alert", "indicator", "config"));
  EXPECT_EQ(events[0].payload, "{}");
  EXPECT_EQ(events[7].payload, "{}");
  const char* lines[] = {
      "Event emitted: standby\n",
      "Event emitted: wait (message: Mohon Tunggu)\n",
      "Event emitted: payment (plate: B1234XYZ, price: Rp 15.000)\n",
      "Event emitted: gate_in (plate: B1)\n",
      "Event emitted: gate_out (price: Rp 5)\n",
      "Event emitted: alert (message: ERR)\n",
      "Event emitted: indicator (hardware status update)\n",
  };
  std::size_t at = 0;
  for (const char* line : lines) {
    const std::size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line;
    at = found;
  }
  EXPECT_EQ(log.find("Event emitted: config"), std::string::npos);
}

TEST(AppConfig, StoredRecordIsReplacedWholeAndCopiesAreIndependent) {
  App app;
  EXPECT_EQ(toJson(app.GetActiveConfig()), "{}");
  app.SetActiveConfig(
      {.AdsStatus = true, .AdsSource = std::vector<std::string>{"a"}, .Mode = "dark"});
  ConfigData copy = app.GetActiveConfig();
  copy.Mode = "light";
  EXPECT_EQ(app.GetActiveConfig().Mode, "dark");
  app.SetActiveConfig({.LogoUrl = ""});
  const ConfigData now = app.GetActiveConfig();
  EXPECT_FALSE(now.Mode.has_value());
  EXPECT_FALSE(now.AdsStatus.has_value());
  EXPECT_EQ(now.LogoUrl, "");
}

TEST_F(StartupTest, AdminWindowOpensTheConfiguredAddressAndLogsAlways) {
  App early;
  ::testing::internal::CaptureStderr();
  early.OpenAdminWindow();  // before Startup: no host to ask, still logged
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::HasSubstr("Opening admin window: \n"));

  std::ofstream(dir_ / "config.yaml") << "admin_url: http://10.0.0.5:3333/admin\n";
  App app;
  app.setServerStarter([](App&, const std::string&, std::int64_t) {});
  ::testing::internal::CaptureStderr();
  app.Startup(&host_);
  app.OpenAdminWindow();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(host_.opened(), std::vector<std::string>{"http://10.0.0.5:3333/admin"});
  EXPECT_THAT(log, ::testing::HasSubstr("Opening admin window: http://10.0.0.5:3333/admin\n"));
}

}  // namespace
}  // namespace kestrova
