/*
 * Reads config.yaml and derives each component's settings from it. The window's and the service's
 * reads each open the file anew and leave their warnings in the ConfigRead; logServiceConfig
 * writes the service's later, and must run before the server starts because it also enforces the
 * access check. The remaining functions build settings from a Config already read.
 */
#include "program/settings.h"

#include <fmt/format.h>

#include "app/kept_config.h"
#include "log/log.h"

namespace kestrova {

ConfigRead readWindowConfig() {
  ConfigRead read;
  if (auto text = readWholeFile(kConfigFileName); !text) {
    read.warning =
        fmt::format("Warning: Could not read config.yaml: {}, using defaults", text.error());
    // Defaults stand in for an unreadable file; after a parse error the config is whatever
    // decodeConfig left in it.
    read.config = windowDefaults();
  } else if (auto decoded = decodeConfig(*text, read.config); !decoded) {
    read.warning = fmt::format("Warning: Could not parse config.yaml: {}", decoded.error());
  }
  return read;
}

ConfigRead readServiceConfig() {
  ConfigRead read;
  auto text = readWholeFile(kConfigFileName);
  if (!text) {
    read.warning = fmt::format("Warning: Could not read config.yaml: {}", text.error());
    read.config = serviceDefaults();
    // Returns before the access check, which needs the file's text.
    return read;
  }
  // A parse error does not return: the access check below works on the text itself and must run
  // even then.
  if (auto decoded = decodeConfig(*text, read.config); !decoded) {
    read.warning = fmt::format("Warning: Could not parse config.yaml: {}", decoded.error());
  }
  // A gate whose access settings cannot be read as written must not start
  // open, nor in plain HTTP.
  if (auto access = checkAccessSettings(*text); !access) read.accessFault = access.error();
  return read;
}

void logServiceConfig(const ConfigRead& service) {
  // Written first, as fatalf ends the process and the warning would be lost.
  if (!service.warning.empty()) logLine(service.warning);
  if (!service.accessFault.empty()) {
    fatalf(
        "Access settings: config.yaml: {}: the display does not start without the access "
        "control it was given",
        service.accessFault);
  }
  const Config& config = service.config;
  // The tokens and the TURN password are not among the values written; keep them out when adding
  // one.
  logf("Config loaded: Host={}, Port={}, AdminURL={}, Interface={}", config.Host, config.Port,
       config.AdminURL, config.Interface);
}

AppSettings appSettings(const Config& config) {
  return {.adminURL = config.AdminURL,
          .keptConfigDirectory = config.KeepConfig ? stateDirectory() : std::string()};
}

ServerSettings serverSettings(const Config& config) {
  // Designated initialisers must follow the order in which ServerSettings declares its fields.
  return {.host = config.Host,
          .port = config.Port,
          .operatorPort = config.OperatorPort,
          .apiToken = config.ApiToken,
          .viewerToken = config.ViewerToken,
          .allowedClients = config.AllowedClients,
          .tlsCert = config.TlsCert,
          .tlsKey = config.TlsKey};
}

StreamingSettings streamingSettings(const Config& config) {
  return {.turnURL = config.TurnURL,
          .turnUsername = config.TurnUsername,
          .turnPassword = config.TurnPassword,
          .maxViewers = config.MaxViewers};
}

// Either token alone sets bearerAuth. Pass the same Config that serverSettings gets, or the
// documents would describe another port and access than the server's.
DocumentSettings documentSettings(const Config& config, SwaggerInfoRecord info) {
  // The server does not start with only one of the two TLS files.
  return {.info = std::move(info),
          .operatorPort = config.OperatorPort,
          .httpsOnly = !config.TlsCert.empty(),
          .bearerAuth = !config.ApiToken.empty() || !config.ViewerToken.empty()};
}

}  // namespace kestrova
