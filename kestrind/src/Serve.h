#pragma once

#include <cstdint>
#include <functional>

#include "ServeOptions.h"

// Opens the service port, reports, and serves until SIGINT or SIGTERM.
// Returns the process's exit status.
int Serve(const ServeOptions& options, const SetupReport& report);
