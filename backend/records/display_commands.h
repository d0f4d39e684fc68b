#pragma once
// One row per display command: the facts that its route, its handler, its
// emit operation, its page call and the metrics' screen list all read, beside
// its record's field table (fields.h). A new display command is its record,
// its field table and its row here, with its place in DisplayCommands; its
// route, handler, emit operation, page call and screen metric follow.
#include <string>
#include <string_view>
#include <tuple>

#include "records/records.h"

namespace kestrova {

template <typename Record>
struct Command {
  using Payload = Record;

  std::string_view path;      // its route; the event is named after it, without the slash
  std::string_view emitCall;  // the page call that emits it: "Emit" and the screen's name
  std::string_view reply;     // the accepted request's reply message
  // What the "Event emitted: <event> (...)" line shows of the record; nothing
  // for a line without parentheses.
  std::string (*logged)(const Record&) = [](const Record&) { return std::string(); };
  bool screen = true;      // the event shows a screen (the lamps do not)
  bool readsForm = false;  // read from form values rather than decoded from JSON
  // Pictures named by IP address are inlined before the event: the request
  // waits on the network.
  bool inlinesPictures = false;
  // The reply text of any decoding failure, instead of the decoder's.
  std::string_view decodeFailureReply = {};

  constexpr std::string_view event() const { return path.substr(1); }
};

// Specialised for every display command: `row`, its Command.
template <typename Record>
struct CommandRow;

template <>
struct CommandRow<StandbyData> {
  static constexpr Command<StandbyData> row{
      .path = "/standby", .emitCall = "EmitStandby", .reply = "Screen changed to standby"};
};

template <>
struct CommandRow<WaitData> {
  static constexpr Command<WaitData> row{
      .path = "/wait",
      .emitCall = "EmitWait",
      .reply = "Wait screen displayed",
      .logged = [](const WaitData& data) { return "message: " + data.Message; }};
};

template <>
struct CommandRow<PaymentData> {
  static constexpr Command<PaymentData> row{.path = "/payment",
                                            .emitCall = "EmitPayment",
                                            .reply = "Payment screen displayed",
                                            .logged = [](const PaymentData& data) {
                                              return "plate: " + data.LicensePlate +
                                                     ", price: " + data.Price;
                                            }};
};

template <>
struct CommandRow<GateInData> {
  static constexpr Command<GateInData> row{
      .path = "/gate_in",
      .emitCall = "EmitGateIn",
      .reply = "Gate entry screen displayed",
      .logged = [](const GateInData& data) { return "plate: " + data.LicensePlate; }};
};

template <>
struct CommandRow<GateOutData> {
  static constexpr Command<GateOutData> row{
      .path = "/gate_out",
      .emitCall = "EmitGateOut",
      .reply = "Gate exit screen displayed",
      .logged = [](const GateOutData& data) { return "price: " + data.Price; }};
};

template <>
struct CommandRow<AlertData> {
  static constexpr Command<AlertData> row{
      .path = "/alert",
      .emitCall = "EmitAlert",
      .reply = "Alert screen displayed",
      .logged = [](const AlertData& data) { return "message: " + data.Message; },
      .inlinesPictures = true,
      .decodeFailureReply = "Invalid JSON format"};
};

template <>
struct CommandRow<IndicatorData> {
  static constexpr Command<IndicatorData> row{
      .path = "/indicator",
      .emitCall = "EmitIndicator",
      .reply = "Hardware indicators updated",
      .logged = [](const IndicatorData&) { return std::string("hardware status update"); },
      .screen = false,
      .readsForm = true};
};

// Every display command, in the order of the route table and the screen list.
using DisplayCommands = std::tuple<StandbyData, WaitData, PaymentData, GateInData, GateOutData,
                                   AlertData, IndicatorData>;

template <typename Visit, typename... Records>
constexpr void visitCommandRows(Visit& visit, std::tuple<Records...>*) {
  (visit(CommandRow<Records>::row), ...);
}

// Calls `visit(CommandRow<Record>::row)` for every display command, in order.
template <typename Visit>
constexpr void forEachCommand(Visit&& visit) {
  visitCommandRows(visit, static_cast<DisplayCommands*>(nullptr));
}

}  // namespace kestrova
