#pragma once
// config.yaml read into the settings each component is handed. The file is
// read three times, each read on its own terms and with its own lines: the
// API description's (its "Swagger init:" lines), the window's (its warning
// says "using defaults") and the service's; merging them would change which
// warnings a broken file writes.
#include <string>

#include "api/server.h"
#include "app/app.h"
#include "app/config.h"
#include "handlers/handlers.h"
#include "webrtc/webrtc.h"

namespace kestrova {

// One read of config.yaml and the warning it writes (empty: none).
struct ConfigRead {
  Config config;
  std::string warning;
  // The service's read only: why the access settings cannot be used as
  // written (empty: they can), which stops the program.
  std::string accessFault;
};

// The window's read: the window defaults when the file cannot be read.
ConfigRead readWindowConfig();
// The service's read: the service defaults when the file cannot be read, and
// the access settings checked.
ConfigRead readServiceConfig();
// Writes the service read's lines: its warning, the fatal line for unusable
// access settings (which ends the process), then "Config loaded: ...".
void logServiceConfig(const ConfigRead& service);

AppSettings appSettings(const Config& config);
ServerSettings serverSettings(const Config& config);
StreamingSettings streamingSettings(const Config& config);
// `info` is the API description's own read of config.yaml.
DocumentSettings documentSettings(const Config& config,
                                  SwaggerInfoRecord info = defaultSwaggerInfo());

}  // namespace kestrova
