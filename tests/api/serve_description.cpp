// Serves the API on 127.0.0.1 at a free port, with the API description
// adapted to the config.yaml of the working directory, as the program does at
// start. Prints the port, then serves until standard input closes.
#include "program/settings.h"
#include "support/loopback_server.h"
#include "swagger/swagger.h"

int main() {
  const kestrova::SwaggerInfoRecord description = kestrova::readSwaggerInfo();
  // The service settings too (a token changes the document), as start-up reads them.
  const kestrova::Config config = kestrova::readServiceConfig().config;
  kestrova::testing::ServedComponents components(nullptr,
                                                 kestrova::documentSettings(config, description));
  auto server =
      kestrova::testing::startOnLoopback(components.services, kestrova::serverSettings(config));
  kestrova::testing::announcePortAndServe(*server);
  return 0;
}
