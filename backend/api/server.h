#pragma once
#include <memory>

#include "api/api_server.h"

namespace kestrova {

// Starts serving the controller API on "host:port" (IPv4) and, when set, the
// operator port, with the start-up lines. When the listener cannot be opened
// it writes the fatal line, which ends the process with exit status 1.
std::unique_ptr<ApiServer> StartAPIServer(const Services& services, const ServerSettings& settings);

}  // namespace kestrova
