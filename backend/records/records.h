#pragma once
// The records that cross the controller API and travel as display event
// payloads. Member order is the JSON key order.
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
  std::string Message;     // "message"
  std::string CustomCode;  // "custom_code"
};

struct AlertData {
  std::string Message;     // "message"
  std::string CustomCode;  // "custom_code"
  std::string IconUrl;     // "icon_url"
};

struct PaymentData {
  std::string Message;       // "message"
  std::string LicensePlate;  // "license_plate"
  std::string TimeIn;        // "time_in"
  std::string TimeOut;       // "time_out"
  std::string Price;         // "price"
  std::string Fine;          // "fine"
  std::string Qris;          // "qris"
  std::string QrisMessage;   // "qris_message"
  std::string TotalPrice;    // "total_price"
  std::string Duration;      // "duration"
};

struct GateInData {
  std::string Message;       // "message"
  std::string LicensePlate;  // "license_plate"
  std::string TimeIn;        // "time_in"
  OptionalText MemberName;   // "member_name"
  std::string Image1;        // "image_1"
  std::string Image2;        // "image_2"
  std::string Image3;        // "image_3"
};

struct GateOutData {
  std::string Message;         // "message"
  std::string LicensePlate;    // "license_plate"
  OptionalText MemberName;     // "member_name"
  OptionalText PrepaidBalance; // "prepaid_balance"
  std::string TimeIn;          // "time_in"
  std::string TimeOut;         // "time_out"
  std::string Price;           // "price"
  std::string Image1;          // "image_1"
  std::string Image2;          // "image_2"
  std::string Image3;          // "image_3"
  std::string TotalPrice;      // "total_price"
  std::string Duration;        // "duration"
};

struct IndicatorData {
  bool Loop1 = false;                 // "loop_1"
  bool Loop2 = false;                 // "loop_2"
  bool LimitTop = false;              // "limit_top"
  bool LimitBottom = false;           // "limit_bottom"
  bool Network = false;               // "network"
  bool PaymentReader = false;         // "payment_reader"
  bool QRReader = false;              // "qr_reader"
  bool Printer = false;               // "printer"
  bool Button1 = false;               // "button_1"
  bool Button2 = false;               // "button_2"
  std::string VersionServiceManless;  // "version"
};

struct ConfigData {
  std::optional<bool> AdsStatus;                      // "ads_status"
  std::optional<std::vector<std::string>> AdsSource;  // "ads_source"
  std::optional<std::int64_t> AdsWidth;               // "ads_width"
  std::optional<std::int64_t> AdsHeight;              // "ads_height"
  OptionalText LogoUrl;                               // "logo_url"
  OptionalText Mode;                                  // "mode"
};

}  // namespace kestrova
