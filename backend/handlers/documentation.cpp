// The API documentation: the page, the Swagger document and the files of
// Swagger UI that the page loads.
#include "handlers/handlers.h"
#include "records/json.h"
#include "swagger/swagger.h"

namespace kestrova {
namespace {

Reply swaggerUiReply(std::string_view name) {
  auto file = swaggerUiFile(name);
  if (!file) return jsonReply(500, toJson(ErrorResponse{file.error()}));
  return {200, std::move(file->contentType), std::move(file->body)};
}

}  // namespace

Reply SwaggerUI(App&, const HttpRequest&) { return {200, "text/html", std::string(swaggerPage())}; }

Reply SwaggerJSON(App& app, const HttpRequest& request) {
  const Config& config = app.config();
  // The server does not start with only one of the two TLS files.
  const bool httpsOnly = !config.TlsCert.empty();
  std::string document =
      request.forOperators
          ? swaggerDocumentForOperators(request.host, config.OperatorPort, httpsOnly)
          : (httpsOnly ? swaggerDocumentHttpsOnly() : swaggerDocument());
  if (!config.ApiToken.empty() || !config.ViewerToken.empty()) {
    document = withBearerAuth(std::move(document));
  }
  return {200, "application/json", std::move(document)};
}

Reply SwaggerUIStyle(App&, const HttpRequest&) { return swaggerUiReply("swagger-ui.css"); }

Reply SwaggerUIBundle(App&, const HttpRequest&) { return swaggerUiReply("swagger-ui-bundle.js"); }

Reply SwaggerUIStandalonePreset(App&, const HttpRequest&) {
  return swaggerUiReply("swagger-ui-standalone-preset.js");
}

}  // namespace kestrova
