// The API description (docs/swagger.json.in) against what the server does:
// every described path and method is a route, every route a controller
// drives is described, and each record's keys and required keys (or a form
// command's form values) are those of its field table.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "handlers/routes.h"
#include "records/display_commands.h"
#include "records/fields.h"

namespace kestrova {
namespace {

// Routes left out of the description: its own page and files, the
// operators' pages, pictures and figures, the viewers' signalling and the
// restart.
const std::set<std::string> kUndescribed = {
    "GET /swagger",
    "GET /swagger/doc.json",
    "GET /swagger/swagger-ui.css",
    "GET /swagger/swagger-ui-bundle.js",
    "GET /swagger/swagger-ui-standalone-preset.js",
    "GET /viewer",
    "GET /metrics",
    "GET /screenshot",
    "GET /wall",
    "POST /signaling",
    "POST /restart-service",
};

// "POST /alert": the method upper-cased, as the route table writes it.
std::string routeName(std::string_view method, std::string_view path) {
  std::string name(method);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name + " " + std::string(path);
}

// The template with its fill-ins replaced by JSON values.
std::string describedTemplate() {
  std::ifstream file(KESTROVA_SOURCE_DIR "/docs/swagger.json.in");
  std::stringstream text;
  text << file.rdbuf();
  return std::regex_replace(
      std::regex_replace(text.str(), std::regex(R"(\{\{ *marshal[^}]*\}\})"), "[]"),
      std::regex(R"(\{\{[^}]*\}\})"), "x");
}

struct Keys {
  std::set<std::string> all;
  std::set<std::string> required;
  bool operator==(const Keys&) const = default;
};

template <typename Record>
Keys tableKeys() {
  Keys keys;
  forEachField<Record>([&](const auto& field) {
    keys.all.emplace(field.key);
    if (field.rules.find("required") != std::string_view::npos) keys.required.emplace(field.key);
  });
  return keys;
}

template <typename Record>
std::pair<std::string, Keys> definition() {
  return {"backend." + std::string(RecordFields<Record>::name), tableKeys<Record>()};
}

// The texts of a list that may be missing.
std::set<std::string> strings(simdjson::simdjson_result<simdjson::dom::element> list) {
  std::set<std::string> out;
  simdjson::dom::array array;
  if (list.get(array)) return out;
  for (auto item : array) out.emplace(std::string_view(item.get_string().value()));
  return out;
}

TEST(ApiDescription, DescribesEveryRouteAndEveryRecordAsTheServerHasThem) {
  const std::string text = describedTemplate();
  simdjson::dom::parser parser;
  simdjson::dom::element document;
  ASSERT_EQ(parser.parse(text).get(document), simdjson::SUCCESS) << "not JSON once filled in";

  std::set<std::string> routes;
  for (const Route& route : routeTable()) {
    const std::string name = routeName(route.method, route.path);
    if (!kUndescribed.contains(name)) routes.insert(name);
  }
  std::set<std::string> described;
  std::map<std::string, std::set<std::string>> formKeys;  // route -> its form values
  for (auto [path, methods] : document["paths"].get_object()) {
    for (auto [method, operation] : methods.get_object()) {
      const std::string name = routeName(method, path);
      described.insert(name);
      simdjson::dom::array parameters;
      if (operation["parameters"].get(parameters)) continue;
      for (auto parameter : parameters) {
        if (std::string_view(parameter["in"]) == "formData") {
          formKeys[name].emplace(std::string_view(parameter["name"]));
        }
      }
    }
  }
  EXPECT_EQ(described, routes) << "paths and methods of the description and the route table";

  // A command read from form values lists its fields as form values; one
  // decoded from JSON has its record among the definitions.
  std::map<std::string, Keys> tables = {definition<ConfigData>(), definition<ErrorResponse>(),
                                        definition<SuccessResponse>()};
  forEachCommand([&]<typename Record>(const Command<Record>& row) {
    const std::string name = routeName("POST", row.path);
    if (row.readsForm) {
      EXPECT_EQ(formKeys[name], tableKeys<Record>().all) << name << ": form values";
      formKeys.erase(name);
    } else {
      tables.insert(definition<Record>());
    }
  });
  for (const auto& [name, keys] : formKeys) ADD_FAILURE() << name << " lists form values";
  std::set<std::string> definitions;
  for (auto [name, schema] : document["definitions"].get_object()) {
    definitions.emplace(name);
    const auto table = tables.find(std::string(name));
    if (table == tables.end()) {
      ADD_FAILURE() << name << " is described but is no record";
      continue;
    }
    Keys keys;
    simdjson::dom::object properties;
    if (!schema["properties"].get(properties)) {
      for (auto [key, value] : properties) keys.all.emplace(key);
    }
    keys.required = strings(schema["required"]);
    EXPECT_EQ(keys.all, table->second.all) << name << ": keys";
    EXPECT_EQ(keys.required, table->second.required) << name << ": required keys";
  }
  for (const auto& [name, keys] : tables) {
    EXPECT_TRUE(definitions.contains(name)) << name << " is not described";
  }
}

}  // namespace
}  // namespace kestrova
