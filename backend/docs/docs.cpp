/*
 * Fills the shared docs::SwaggerInfo from the configuration file; one that cannot be read or
 * parsed is logged and changes nothing.
 */
#include "docs.h"

#include "config.h"
#include "log.h"
#include "../../docs/docs.h"

namespace kestrova {

void InitSwaggerInfo() {
  auto text = readWholeFile(kConfigFileName);
  if (!text) {
    logf("Swagger init: Could not read config.yaml: {}", text.error());
    return;
  }
  Config config;
  if (auto error = decodeConfig(*text, config)) {
    logf("Swagger init: Could not parse config.yaml: {}", *error);
    return;
  }
  if (config.Host.empty() || config.Port == 0) return;

  std::string host = config.Host == "0.0.0.0" ? "localhost" : config.Host;
  std::string address = fmt::format("{}:{}", host, config.Port);
  auto& info = docs::SwaggerInfo;
  info.Host = address;
  info.BasePath = "/";
  // 11 is the marker's length; searching resumes past the inserted address, so that text is never
  // rescanned.
  for (std::size_t at = info.Description.find("{HOST:PORT}"); at != std::string::npos;
       at = info.Description.find("{HOST:PORT}", at + address.size())) {
    info.Description.replace(at, 11, address);
  }
  info.Description = "Tamsor Parking API - " + info.Description;
  logf("Swagger Host updated to: {} {}", info.Host, info.BasePath);
}

}  // namespace kestrova
