/*
 * Turns a call message from the page into the script that settles it: parse, run the handler, then
 * write its result or error under the same id. A message that cannot be parsed as a call gets no
 * script, as there is no id to settle.
 */
#include "host/page_call_messages.h"

#include <simdjson.h>

#include <cstdint>

#include "records/json.h"

namespace kestrova {
namespace {

struct PageCall {
  std::int64_t id = 0;
  std::string method;
  std::string argsJson;
};

// The runtime's call message: {"kind":"call","id":N,"method":"...","args":[...]}.
Result<PageCall> parsePageCall(std::string_view message) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(message.data(), message.size()).get(root)) return Error{"not JSON"};
  PageCall call;
  std::string_view method;
  simdjson::dom::array args;
  if (root["id"].get(call.id) || root["method"].get(method) || root["args"].get(args))
    return Error{"not a call"};
  // The method view and the array point into the parser's memory, so both are copied out before it
  // is destroyed.
  call.method = std::string(method);
  call.argsJson = simdjson::minify(args);
  return call;
}

std::string settleScript(std::int64_t id, const Result<std::string>& outcome) {
  std::string script = "window.kestrovaRuntime.settle(" + std::to_string(id) + ",";
  if (outcome) {
    // The result goes in unquoted, so it must already be valid JSON: id 7 with "null" gives
    // settle(7,null,null). Error text is plain and gets quoted.
    script += "null," + *outcome;
  } else {
    appendJsonString(script, outcome.error());
    script += ",null";
  }
  script += ")";
  return script;
}

}  // namespace

std::optional<std::string> answerPageCall(const PageCallHandler& handler,
                                          std::string_view message) {
  auto call = parsePageCall(message);
  if (!call) return std::nullopt;
  const Result<std::string> outcome = handler
                                          ? handler(call->method, call->argsJson)
                                          : Result<std::string>(Error{"no operations are bound"});
  return settleScript(call->id, outcome);
}

}  // namespace kestrova
