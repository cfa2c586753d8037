#pragma once

#include "Serve.h"

// Serves with nWorkers processes, each a single-threaded engine of its own
// bound to the shared service port. The kernel keeps every client address
// and port on one worker, so a repeated request still reaches the transfer
// it repeats; flock keeps a file being written from being read or written
// by the other workers. This process only starts, watches and stops them.
// Returns the exit status.
int RunWorkers(const ServeOptions& options, int nWorkers);
