#pragma once

namespace kestrova {

// Adapts the API description to config.yaml (host, base path, description).
// Runs once, before the start-up sequence.
void InitSwaggerInfo();

}  // namespace kestrova
