/*
 * Compile-time descriptions of the records, which generic code walks instead of naming members
 * itself. Each RecordFields specialisation pairs a type name with a tuple of Field entries built
 * by field(), and forEachField hands those entries to a visitor one after another. The entries
 * hold member pointers rather than values, so a visitor needs a record object to read or write
 * through them. RecordFields has no general definition, so using it for a record without a
 * specialisation fails to compile.
 */
#pragma once
// One table per record: each field's name (as validation messages spell it),
// its member, its JSON key, its validation rules and whether its JSON form
// leaves it out when empty. Encoding, decoding and validation all read these
// tables, so a field is added or changed in exactly one place.
//
// Rules are written in the checker's notation: comma-separated, "required",
// "omitempty" (an absent optional text skips the rest), "oneof=a b"; only text
// fields carry rules.
// An optional member is always left out of the JSON form when absent.
#include <string_view>
#include <tuple>

#include "records/records.h"
#include "records/signaling.h"

namespace kestrova {

// The member's type is part of the entry's type, so entries in one table can differ in type. That
// is why a list is a tuple rather than an array.
template <typename Record, typename Member>
struct Field {
  std::string_view name;
  // Applied to an object as record.*member, so one entry serves every instance of Record.
  Member Record::*member;
  // Decoding tries an exact match first, then one that ignores letter case: "Message" also reaches
  // "message". If two keys of a record differed only in case, a third spelling would reach the one
  // listed first.
  std::string_view key;
  std::string_view rules = {};
  // Concerns the JSON written out, unlike the "omitempty" rule, which concerns validation.
  bool omitEmpty = false;
};

// Deduces both type parameters from the member pointer, so a row need not spell them. The entry
// keeps views of the texts it is given, so they must outlive the table, as string literals do.
template <typename Record, typename Member>
constexpr Field<Record, Member> field(std::string_view name, Member Record::*member,
                                      std::string_view key, std::string_view rules = {},
                                      bool omitEmpty = false) {
  return {name, member, key, rules, omitEmpty};
}

// Gives the bare true at the end of a row a name. The flag follows the rules, so a row without
// rules has to pass "" before it.
inline constexpr bool kOmitEmpty = true;

// Specialised for every record: `name` (the record's type name, used in
// decoding errors) and `list` (its fields in JSON key order).
template <typename Record>
struct RecordFields;

template <>
struct RecordFields<ErrorResponse> {
  static constexpr std::string_view name = "ErrorResponse";
  static constexpr auto list = std::tuple{field("Error", &ErrorResponse::Error, "error")};
};

template <>
struct RecordFields<SuccessResponse> {
  static constexpr std::string_view name = "SuccessResponse";
  static constexpr auto list = std::tuple{field("Message", &SuccessResponse::Message, "message")};
};

template <>
struct RecordFields<StandbyData> {
  static constexpr std::string_view name = "StandbyData";
  // With an empty tuple forEachField makes no call at all.
  static constexpr auto list = std::tuple{};
};

template <>
struct RecordFields<WaitData> {
  // Appears in type errors beside the JSON key: a number sent as the message gives "json: cannot
  // unmarshal number into field WaitData.message of type string".
  static constexpr std::string_view name = "WaitData";
  static constexpr auto list = std::tuple{
      field("Message", &WaitData::Message, "message"),
      field("CustomCode", &WaitData::CustomCode, "custom_code"),
  };
};

template <>
struct RecordFields<AlertData> {
  static constexpr std::string_view name = "AlertData";
  static constexpr auto list = std::tuple{
      field("Message", &AlertData::Message, "message"),
      field("CustomCode", &AlertData::CustomCode, "custom_code"),
      field("IconUrl", &AlertData::IconUrl, "icon_url"),
  };
};

template <>
struct RecordFields<PaymentData> {
  static constexpr std::string_view name = "PaymentData";
  // The amounts are texts as well: a price sent as the JSON number 5000 is a decoding error, while
  // "5000" decodes and satisfies "required".
  static constexpr auto list = std::tuple{
      field("Message", &PaymentData::Message, "message", "required"),
      field("LicensePlate", &PaymentData::LicensePlate, "license_plate", "required"),
      field("TimeIn", &PaymentData::TimeIn, "time_in", "required"),
      field("TimeOut", &PaymentData::TimeOut, "time_out", "required"),
      field("Price", &PaymentData::Price, "price", "required"),
      field("Fine", &PaymentData::Fine, "fine", "required"),
      field("Qris", &PaymentData::Qris, "qris", "required"),
      field("QrisMessage", &PaymentData::QrisMessage, "qris_message", "required"),
      field("TotalPrice", &PaymentData::TotalPrice, "total_price", "required"),
      field("Duration", &PaymentData::Duration, "duration", "required"),
  };
};

template <>
struct RecordFields<GateInData> {
  static constexpr std::string_view name = "GateInData";
  // MemberName is the one field without a rule, so a request may leave it out.
  static constexpr auto list = std::tuple{
      field("Message", &GateInData::Message, "message", "required"),
      field("LicensePlate", &GateInData::LicensePlate, "license_plate", "required"),
      field("TimeIn", &GateInData::TimeIn, "time_in", "required"),
      field("MemberName", &GateInData::MemberName, "member_name"),
      field("Image1", &GateInData::Image1, "image_1", "required"),
      field("Image2", &GateInData::Image2, "image_2", "required"),
      field("Image3", &GateInData::Image3, "image_3", "required"),
  };
};

template <>
struct RecordFields<GateOutData> {
  static constexpr std::string_view name = "GateOutData";
  // MemberName and PrepaidBalance carry no rule and may be missing; the other ten are required.
  static constexpr auto list = std::tuple{
      field("Message", &GateOutData::Message, "message", "required"),
      field("LicensePlate", &GateOutData::LicensePlate, "license_plate", "required"),
      field("MemberName", &GateOutData::MemberName, "member_name"),
      field("PrepaidBalance", &GateOutData::PrepaidBalance, "prepaid_balance"),
      field("TimeIn", &GateOutData::TimeIn, "time_in", "required"),
      field("TimeOut", &GateOutData::TimeOut, "time_out", "required"),
      field("Price", &GateOutData::Price, "price", "required"),
      field("Image1", &GateOutData::Image1, "image_1", "required"),
      field("Image2", &GateOutData::Image2, "image_2", "required"),
      field("Image3", &GateOutData::Image3, "image_3", "required"),
      field("TotalPrice", &GateOutData::TotalPrice, "total_price", "required"),
      field("Duration", &GateOutData::Duration, "duration", "required"),
  };
};

template <>
struct RecordFields<IndicatorData> {
  static constexpr std::string_view name = "IndicatorData";
  // The key is what callers send, and it need not resemble the member: VersionServiceManless
  // travels as "version".
  static constexpr auto list = std::tuple{
      field("Loop1", &IndicatorData::Loop1, "loop_1"),
      field("Loop2", &IndicatorData::Loop2, "loop_2"),
      field("LimitTop", &IndicatorData::LimitTop, "limit_top"),
      field("LimitBottom", &IndicatorData::LimitBottom, "limit_bottom"),
      field("Network", &IndicatorData::Network, "network"),
      field("PaymentReader", &IndicatorData::PaymentReader, "payment_reader"),
      field("QRReader", &IndicatorData::QRReader, "qr_reader"),
      field("Printer", &IndicatorData::Printer, "printer"),
      field("Button1", &IndicatorData::Button1, "button_1"),
      field("Button2", &IndicatorData::Button2, "button_2"),
      field("VersionServiceManless", &IndicatorData::VersionServiceManless, "version"),
  };
};

template <>
struct RecordFields<ConfigData> {
  static constexpr std::string_view name = "ConfigData";
  // In the rules of Mode, "omitempty" has to come before "oneof" because it skips what follows it:
  // an absent mode passes, "dark" passes and "blue" is refused.
  static constexpr auto list = std::tuple{
      field("AdsStatus", &ConfigData::AdsStatus, "ads_status"),
      field("AdsSource", &ConfigData::AdsSource, "ads_source", "", kOmitEmpty),
      field("AdsWidth", &ConfigData::AdsWidth, "ads_width"),
      field("AdsHeight", &ConfigData::AdsHeight, "ads_height"),
      field("LogoUrl", &ConfigData::LogoUrl, "logo_url"),
      field("Mode", &ConfigData::Mode, "mode", "omitempty,oneof=light dark"),
  };
};

template <>
struct RecordFields<SignalingData> {
  static constexpr std::string_view name = "SignalingData";
  // Status and Message carry the flag, so a description without them is written with no empty
  // "status" or "message" key.
  static constexpr auto list = std::tuple{
      field("Sdp", &SignalingData::Sdp, "sdp"),
      field("Type", &SignalingData::Type, "type"),
      field("Status", &SignalingData::Status, "status", "", kOmitEmpty),
      field("Message", &SignalingData::Message, "message", "", kOmitEmpty),
  };
};

// Calls `visit(field)` for every field of `Record`, in table order.
template <typename Record, typename Visit>
constexpr void forEachField(Visit&& visit) {
  // The comma fold runs left to right, which gives the table order. Results of visit are
  // discarded, so a visitor cannot stop the walk early and has to keep a failure in its own state.
  std::apply([&](const auto&... fields) { (visit(fields), ...); }, RecordFields<Record>::list);
}

}  // namespace kestrova
