// The API documentation: the page, the Swagger document and the files of
// Swagger UI that the page loads.
#include "handlers/handlers.h"
#include "handlers/page_policy.h"
#include "records/json.h"
#include "swagger/swagger.h"

namespace kestrova {
namespace {

// Swagger UI's files are scripts and a stylesheet, never documents.
Reply swaggerUiReply(std::string_view name) {
  auto file = swaggerUiFile(name);
  if (!file) return jsonReply(500, toJson(ErrorResponse{file.error()}));
  return {200, std::move(file->contentType), std::move(file->body),
          pageHeaders("default-src 'none'; frame-ancestors 'none'")};
}

}  // namespace

// The page runs Swagger UI from the display itself and "Try it out" sends
// to the display that served it; Swagger UI's stylesheet draws its icons
// from data: addresses. Swagger UI sets inline styles of its own as it
// renders (their text varies with the document and the replies), so styles
// may be inline; scripts may not.
Reply SwaggerUI(const Services&, const HttpRequest&) {
  static const std::string policy = "default-src 'none'; script-src 'self' " +
                                    inlineHashes(swaggerPage(), "script") +
                                    "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
                                    "font-src 'self' data:; connect-src 'self'; base-uri 'none'; "
                                    "form-action 'none'; frame-ancestors 'none'";
  return {200, "text/html", std::string(swaggerPage()), pageHeaders(policy)};
}

Reply SwaggerJSON(const Services& services, const HttpRequest& request) {
  const DocumentSettings& settings = services.documents;
  std::string document =
      request.forOperators ? swaggerDocumentForOperators(settings.info, request.host,
                                                         settings.operatorPort, settings.httpsOnly)
                           : (settings.httpsOnly ? swaggerDocumentHttpsOnly(settings.info)
                                                 : fillTemplate(settings.info));
  if (settings.bearerAuth) document = withBearerAuth(std::move(document));
  return {200, "application/json", std::move(document)};
}

Reply SwaggerUIStyle(const Services&, const HttpRequest&) {
  return swaggerUiReply("swagger-ui.css");
}

Reply SwaggerUIBundle(const Services&, const HttpRequest&) {
  return swaggerUiReply("swagger-ui-bundle.js");
}

Reply SwaggerUIStandalonePreset(const Services&, const HttpRequest&) {
  return swaggerUiReply("swagger-ui-standalone-preset.js");
}

}  // namespace kestrova
