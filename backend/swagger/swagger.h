#pragma once
// The API description: the Swagger 2.0 document, filled in from a template
// with the record of values below, and the documentation page that shows it
// with Swagger UI. The template, the description text and the page are files
// under docs/; they and Swagger UI's files are compiled into the program, so
// the page works on a network without internet.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kestrova {

struct SwaggerInfoRecord {
  std::string Version;
  std::string Host;
  std::string BasePath;
  std::vector<std::string> Schemes;
  std::string Title;
  std::string Description;  // holds "{HOST:PORT}" until adapted to config.yaml
  std::string InfoInstanceName;
};

// The record as the template's values give it, before any configuration.
SwaggerInfoRecord defaultSwaggerInfo();

// The record adapted to config.yaml (host, base path, description): the
// program's first read of the file, with its "Swagger init:" lines.
SwaggerInfoRecord readSwaggerInfo();

// The document filled from `info`; `info` is not changed. An empty host or
// base path leaves its member out.
std::string fillTemplate(const SwaggerInfoRecord& info);

// The document for a display that serves HTTPS only: "https" is its one
// scheme, so the page's "Try it out" does not go to plain HTTP.
std::string swaggerDocumentHttpsOnly(const SwaggerInfoRecord& info);

// The document as the operator port serves it: its host is the address the
// browser used (the request's Host header, when it is a host name or IPv4
// address with an optional port), else the configured host with the
// operator port, so that the page's "Try it out" goes back to where the page
// came from. `httpsOnly` as swaggerDocumentHttpsOnly.
std::string swaggerDocumentForOperators(const SwaggerInfoRecord& info, std::string_view requestHost,
                                        std::int64_t operatorPort, bool httpsOnly);

// `document` with a bearer token declared for every operation, for a display
// whose API needs one: Swagger UI then shows its "Authorize" button. The
// token itself is never in the document.
std::string withBearerAuth(std::string document);

// The documentation page (HTML).
std::string_view swaggerPage();

struct ServedFile {
  std::string contentType;
  std::string body;
};

// One of the files of Swagger UI that the page loads from /swagger/: "swagger-ui.css",
// "swagger-ui-bundle.js" or "swagger-ui-standalone-preset.js".
Result<ServedFile> swaggerUiFile(std::string_view name);

}  // namespace kestrova
