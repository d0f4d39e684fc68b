#pragma once
#include <cstdint>
#include <string>

#include "app/app.h"

namespace kestrova {

// Serves the controller API on "host:port" (IPv4) for the life of the process.
// When the listener cannot be opened it writes the fatal line, which ends the
// process with exit status 1.
void StartAPIServer(App& app, const std::string& host, std::int64_t port);

}  // namespace kestrova
