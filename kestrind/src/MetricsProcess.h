#pragma once

#include <sys/types.h>

#include "ServeOptions.h"
#include "SharedMetricCounters.h"
#include "host/MetricsEndpoint.h"

// The metrics of --workers are served by a process of their own, so that
// the first process, which forks the workers, never runs the HTTP server's
// threads.

// Starts the metrics process and waits for it to serve; false, having said
// why, if it cannot. pid is the process's, or -1.
bool StartMetricsProcess(const ServeOptions& options,
                         const kestrin::host::MetricsEndpoint& endpoint,
                         const kestrin::host::SharedMetricCounters& counters, pid_t& pid);

// Stops the metrics process, if it runs, and waits for it; pid becomes -1.
void StopMetricsProcess(pid_t& pid);
