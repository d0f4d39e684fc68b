#include "host/page_calls.h"

#include <simdjson.h>

#include <map>

#include "records/json.h"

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

template <typename Record, typename Emit>
Operation emitOperation(Emit emit) {
  return [emit](App& app, simdjson::dom::array args) -> Result<std::string> {
    auto record = firstArgument<Record>(args);
    if (!record) return Error{record.error()};
    emit(app, *record);
    return std::string("null");
  };
}

// The page's calls: each display command's emit operation, by the name in
// its row, and the configuration and administration operations.
const std::map<std::string, Operation, std::less<>>& operations() {
  static const auto table = [] {
    std::map<std::string, Operation, std::less<>> table = {
        {"EmitConfig",
         emitOperation<ConfigData>([](App& app, const ConfigData& data) { app.EmitConfig(data); })},
        {"GetActiveConfig",
         [](App& app, simdjson::dom::array) -> Result<std::string> {
           return toJson(app.GetActiveConfig());
         }},
        // Stores and announces as one step, as the configuration update
        // does: the stored record is always the last "config" event's.
        {"SetActiveConfig", emitOperation<ConfigData>(
                                [](App& app, const ConfigData& data) { app.PublishConfig(data); })},
        {"OpenAdminWindow",
         [](App& app, simdjson::dom::array) -> Result<std::string> {
           app.OpenAdminWindow();
           return std::string("null");
         }},
    };
    forEachCommand([&table]<typename Record>(const Command<Record>& row) {
      table.emplace(row.emitCall,
                    emitOperation<Record>([](App& app, const Record& data) { app.Emit(data); }));
    });
    return table;
  }();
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
