// Serves the API on 127.0.0.1 at a free port, with the API description
// adapted to the config.yaml of the working directory, as the program does at
// start. Prints the port, then serves until standard input closes.
#include <cstdio>
#include <iostream>
#include <string>

#include "api_server.h"
#include "app.h"
#include "docs.h"

int main() {
  kestrova::InitSwaggerInfo();
  kestrova::App app;
  auto server = kestrova::ApiServer::Start(app, "127.0.0.1", 0);
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().c_str());
    return 1;
  }
  std::printf("%u\n", static_cast<unsigned>((*server)->port()));
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
