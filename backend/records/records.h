/*
 * Plain value types without behaviour, which the JSON code reads and fills through the member
 * pointers in each record's field table. A member therefore reaches the JSON only once its table
 * lists it. Its type must be one that ObjectWriter::write and DecodeTarget both take.
 */
#pragma once
// The records that cross the controller API and travel as display event
// payloads. Their JSON keys, rules and key order are in fields.h.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

using OptionalText = std::optional<std::string>;

struct ErrorResponse {
  std::string Error;
};

struct SuccessResponse {
  std::string Message;
};

struct StandbyData {};

struct WaitData {
  std::string Message;
  std::string CustomCode;
};

struct AlertData {
  std::string Message;
  std::string CustomCode;
  std::string IconUrl;
};

struct PaymentData {
  std::string Message;
  std::string LicensePlate;
  std::string TimeIn;
  std::string TimeOut;
  std::string Price;
  std::string Fine;
  std::string Qris;
  std::string QrisMessage;
  std::string TotalPrice;
  std::string Duration;
};

// MemberName is optional so that "no member" leaves the key out. The pictures are plain strings,
// so toJson counts them when it sizes its buffer.
struct GateInData {
  std::string Message;
  std::string LicensePlate;
  std::string TimeIn;
  OptionalText MemberName;
  std::string Image1;
  std::string Image2;
  std::string Image3;
};

struct GateOutData {
  std::string Message;
  std::string LicensePlate;
  OptionalText MemberName;
  OptionalText PrepaidBalance;
  std::string TimeIn;
  std::string TimeOut;
  std::string Price;
  std::string Image1;
  std::string Image2;
  std::string Image3;
  std::string TotalPrice;
  std::string Duration;
};

// The initialisers matter when decoding: a flag whose key is missing from the body keeps its
// false.
struct IndicatorData {
  bool Loop1 = false;
  bool Loop2 = false;
  bool LimitTop = false;
  bool LimitBottom = false;
  bool Network = false;
  bool PaymentReader = false;
  bool QRReader = false;
  bool Printer = false;
  bool Button1 = false;
  bool Button2 = false;
  std::string VersionServiceManless;
};

// An absent member is left out of the JSON, which differs from one that is present but false, zero
// or empty.
struct ConfigData {
  std::optional<bool> AdsStatus;
  std::optional<std::vector<std::string>> AdsSource;
  std::optional<std::int64_t> AdsWidth;
  std::optional<std::int64_t> AdsHeight;
  OptionalText LogoUrl;
  OptionalText Mode;
};

}  // namespace kestrova
