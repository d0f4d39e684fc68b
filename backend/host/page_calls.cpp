#include "page_calls.h"

#include <simdjson.h>

#include <map>

#include "json.h"

namespace kestrova {
namespace {

using Operation = std::function<Result<std::string>(App&, simdjson::dom::array)>;

// The first argument as JSON text, decoded into a fresh record.
template <typename Record>
Result<Record> firstArgument(simdjson::dom::array args) {
  Record record{};
  std::string text = "null";
  if (args.size() > 0) text = simdjson::minify(args.at(0).value());
  if (auto decoded = decodeJson(text, record); !decoded) return Error{decoded.error()};
  return record;
}

Result<IndicatorData> indicatorArgument(simdjson::dom::array args) {
  IndicatorData data;
  if (args.size() == 0) return data;
  simdjson::dom::object object;
  if (args.at(0).get(object)) return Error{"the indicator argument is not an object"};
  struct Flag {
    const char* key;
    bool IndicatorData::*field;
  };
  static const Flag kFlags[] = {
      {"loop_1", &IndicatorData::Loop1},       {"loop_2", &IndicatorData::Loop2},
      {"limit_top", &IndicatorData::LimitTop}, {"limit_bottom", &IndicatorData::LimitBottom},
      {"network", &IndicatorData::Network},    {"payment_reader", &IndicatorData::PaymentReader},
      {"qr_reader", &IndicatorData::QRReader}, {"printer", &IndicatorData::Printer},
      {"button_1", &IndicatorData::Button1},   {"button_2", &IndicatorData::Button2},
  };
  for (const auto& flag : kFlags) {
    bool value = false;
    if (!object[flag.key].get(value)) data.*(flag.field) = value;
  }
  std::string_view version;
  if (!object["version"].get(version)) data.VersionServiceManless = std::string(version);
  return data;
}

template <typename Record>
Operation emitOperation(void (App::*emit)(const Record&)) {
  return [emit](App& app, simdjson::dom::array args) -> Result<std::string> {
    auto record = firstArgument<Record>(args);
    if (!record) return Error{record.error()};
    (app.*emit)(*record);
    return std::string("null");
  };
}

const std::map<std::string, Operation>& operations() {
  static const std::map<std::string, Operation> table = {
      {"EmitStandby", emitOperation(&App::EmitStandby)},
      {"EmitWait", emitOperation(&App::EmitWait)},
      {"EmitPayment", emitOperation(&App::EmitPayment)},
      {"EmitGateIn", emitOperation(&App::EmitGateIn)},
      {"EmitGateOut", emitOperation(&App::EmitGateOut)},
      {"EmitAlert", emitOperation(&App::EmitAlert)},
      {"EmitConfig", emitOperation(&App::EmitConfig)},
      {"EmitIndicator",
       [](App& app, simdjson::dom::array args) -> Result<std::string> {
         auto record = indicatorArgument(args);
         if (!record) return Error{record.error()};
         app.EmitIndicator(*record);
         return std::string("null");
       }},
      {"GetActiveConfig",
       [](App& app, simdjson::dom::array) -> Result<std::string> {
         return toJson(app.GetActiveConfig());
       }},
      {"SetActiveConfig",
       [](App& app, simdjson::dom::array args) -> Result<std::string> {
         auto record = firstArgument<ConfigData>(args);
         if (!record) return Error{record.error()};
         app.SetActiveConfig(*record);
         return std::string("null");
       }},
      {"OpenAdminWindow",
       [](App& app, simdjson::dom::array) -> Result<std::string> {
         app.OpenAdminWindow();
         return std::string("null");
       }},
  };
  return table;
}

}  // namespace

PageCallHandler bindAppOperations(App& app) {
  return [&app](const std::string& method, const std::string& argsJson) -> Result<std::string> {
    const auto found = operations().find(method);
    if (found == operations().end()) return Error{"unknown operation: " + method};
    simdjson::dom::parser parser;
    simdjson::dom::array args;
    if (parser.parse(argsJson).get(args)) return Error{"the arguments are not a JSON array"};
    return found->second(app, args);
  };
}

}  // namespace kestrova
