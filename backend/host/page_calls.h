#pragma once
#include "app/app.h"
#include "host/host.h"

namespace kestrova {

// The application object's operations, callable from the page by name with
// JSON arguments: the eight emit operations, GetActiveConfig,
// SetActiveConfig and OpenAdminWindow.
PageCallHandler bindAppOperations(App& app);

}  // namespace kestrova
