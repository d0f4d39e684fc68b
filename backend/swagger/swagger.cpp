/*
 * Turns a compiled-in template and a record of values into the Swagger document, and hands out the
 * page and Swagger UI's files. The record starts from defaults, takes its address from the
 * configuration in readSwaggerInfo, and is copied before a variant changes it. Each variant ends
 * in fillTemplate, which does the text substitution. withBearerAuth comes last, because it edits
 * the finished document rather than the record.
 */
#include "swagger/swagger.h"

#include <gio/gio.h>

#include <regex>

#include "app/config.h"
#include "embedded/docTemplate.h"
#include "embedded/kApiDescription.h"
#include "embedded/kSwaggerPage.h"
#include "log/log.h"

// Swagger UI's files, compiled in by glib-compile-resources.
extern "C" GResource* kestrova_swagger_ui_get_resource();

namespace kestrova {
namespace {

constexpr std::string_view kHostPlaceholder = "{HOST:PORT}";
constexpr const char* kSwaggerUiRoot = "/kestrova/swagger-ui/";

// The search resumes behind the inserted text, so a replacement that contains the searched text,
// as the escaped quote does, is not replaced again. The searched text must not be empty, or the
// loop would not end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Escapes the description for the JSON string it is placed in.
std::string escapeDescription(std::string text) {
  replaceAll(text, "\n", "\\n");
  replaceAll(text, "\t", "\\t");
  // This has to run before the last step. A backslash and a quote become two backslashes and a
  // quote here, and the last step makes that three backslashes and a quote, which JSON reads back
  // as the original pair.
  replaceAll(text, "\"", "\\\"");
  // A backslash that stood before a quote now precedes the quote's escape.
  replaceAll(text, "\\\\\"", "\\\\\\\"");
  return text;
}

// Items are quoted but not escaped, so they must hold nothing that JSON escapes. The default
// schemes give ["http","https"], and an empty list gives [].
std::string marshalList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += '"' + items[i] + '"';
  }
  return out + "]";
}

}  // namespace

SwaggerInfoRecord defaultSwaggerInfo() {
  return {
      .Version = "2.0.0",
      .Host = "",
      .BasePath = "",
      .Schemes = {"http", "https"},
      .Title = "Tamsor Parking  API",
      .Description = std::string(kApiDescription),
      .InfoInstanceName = "swagger",
  };
}

// A file that cannot be read or decoded is logged and the defaults are returned, so the caller
// gets a usable record either way.
SwaggerInfoRecord readSwaggerInfo() {
  SwaggerInfoRecord info = defaultSwaggerInfo();
  auto text = readWholeFile(kConfigFileName);
  if (!text) {
    logf("Swagger init: Could not read config.yaml: {}", text.error());
    return info;
  }
  Config config;
  if (auto decoded = decodeConfig(*text, config); !decoded) {
    logf("Swagger init: Could not parse config.yaml: {}", decoded.error());
    return info;
  }
  if (config.Host.empty() || config.Port == 0) return info;

  std::string host = config.Host == "0.0.0.0" ? "localhost" : config.Host;
  std::string address = fmt::format("{}:{}", host, config.Port);
  info.Host = address;
  info.BasePath = "/";
  replaceAll(info.Description, kHostPlaceholder, address);
  info.Description = "Tamsor Parking API - " + info.Description;
  logf("Swagger Host updated to: {} {}", info.Host, info.BasePath);
  return info;
}

std::string fillTemplate(const SwaggerInfoRecord& info) {
  const std::pair<std::string_view, std::string> values[] = {
      {"{{ marshal .Schemes }}", marshalList(info.Schemes)},
      {"{{escape .Description}}", escapeDescription(info.Description)},
      {"{{.Title}}", info.Title},
      {"{{.Version}}", info.Version},
      {"{{.Host}}", info.Host},
      {"{{.BasePath}}", info.BasePath},
  };
  // Only the template is searched for markers. Values go straight to the output, so braces inside
  // a description are not taken for a marker.
  std::string_view rest = docTemplate;
  std::string out;
  out.reserve(rest.size() + info.Description.size() + 256);
  while (true) {
    std::size_t open = rest.find("{{");
    if (open == std::string_view::npos) break;
    out.append(rest.substr(0, open));
    rest.remove_prefix(open);
    bool filled = false;
    for (const auto& [marker, value] : values) {
      if (rest.starts_with(marker)) {
        out += value;
        rest.remove_prefix(marker.size());
        filled = true;
        break;
      }
    }
    if (!filled) {
      // An unknown marker is copied as it stands. Stepping over its two braces keeps the loop
      // moving forward.
      out += "{{";
      rest.remove_prefix(2);
    }
  }
  out.append(rest);
  // Swagger 2.0 allows no empty host or base path; a member left out means
  // "the host that serves the document" and "/".
  for (std::string_view empty : {"\n    \"host\": \"\",", "\n    \"basePath\": \"\","}) {
    // The erased text runs from the line break to the comma, so the remaining members still form
    // valid JSON. It matches only the template's exact four-space indentation.
    if (std::size_t at = out.find(empty); at != std::string::npos) out.erase(at, empty.size());
  }
  return out;
}

std::string swaggerDocumentHttpsOnly(const SwaggerInfoRecord& info) {
  SwaggerInfoRecord https = info;
  https.Schemes = {"https"};
  return fillTemplate(https);
}

std::string swaggerDocumentForOperators(const SwaggerInfoRecord& configured,
                                        std::string_view requestHost, std::int64_t operatorPort,
                                        bool httpsOnly) {
  // The whole header must match, and the characters allowed need no JSON escaping, which matters
  // because fillTemplate inserts the host unescaped. A bracketed IPv6 address does not match and
  // falls through to the configured host.
  static const std::regex kHostHeader(R"([A-Za-z0-9.-]{1,253}(:[0-9]{1,5})?)");
  std::string address;
  if (std::regex_match(requestHost.begin(), requestHost.end(), kHostHeader)) {
    address = requestHost;
  } else if (!configured.Host.empty()) {
    // Cutting at the last colon swaps the port: localhost:8080 with operator port 9000 becomes
    // localhost:9000.
    address =
        fmt::format("{}:{}", configured.Host.substr(0, configured.Host.rfind(':')), operatorPort);
  }
  SwaggerInfoRecord info = configured;
  if (!address.empty()) {
    info.Host = address;
    info.BasePath = "/";
    // Starts again from the compiled-in text, because the configured description may already have
    // had its placeholder replaced by another address.
    std::string description(kApiDescription);
    replaceAll(description, kHostPlaceholder, address);
    info.Description = "Tamsor Parking API - " + description;
  }
  if (httpsOnly) info.Schemes = {"https"};
  return fillTemplate(info);
}

std::string withBearerAuth(std::string document) {
  // Swagger 2.0 has no bearer scheme of its own: the header is declared as
  // an API key, and the page puts "Bearer " in front of what is typed.
  static constexpr std::string_view kSecurity = R"(
    "securityDefinitions": {
        "Bearer": {
            "description": "The display's api_token, or its viewer_token for the routes that only read",
            "type": "apiKey",
            "name": "Authorization",
            "in": "header"
        }
    },
    "security": [
        {
            "Bearer": []
        }
    ],)";
  static constexpr std::string_view kTags = "\n    \"tags\": [";
  // The inserted block ends in a comma, so it fits directly in front of the "tags" member. A
  // document without that line is returned unchanged.
  const std::size_t at = document.rfind(kTags);
  if (at != std::string::npos) document.insert(at, kSecurity);
  return document;
}

std::string_view swaggerPage() { return kSwaggerPage; }

Result<ServedFile> swaggerUiFile(std::string_view name) {
  std::string path = kSwaggerUiRoot + std::string(name);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GBytes) bytes = g_resource_lookup_data(kestrova_swagger_ui_get_resource(), path.c_str(),
                                                   G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
  if (!bytes) return Error{fmt::format("Swagger UI file {}: {}", name, error->message)};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // The bytes are copied into the result, because the GBytes reference is dropped on return. A
  // name that does not end in .css is labelled as JavaScript.
  return ServedFile{
      name.ends_with(".css") ? "text/css; charset=utf-8" : "text/javascript; charset=utf-8",
      std::string(data, size)};
}

}  // namespace kestrova
