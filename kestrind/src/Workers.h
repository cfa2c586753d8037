#pragma once

#include "ServeOptions.h"
#include "ServiceManager.h"
#include "SharedMetricCounters.h"
#include "host/MetricsEndpoint.h"

// Serves with nWorkers processes, each a single-threaded engine of its own
// bound to the shared service port. The kernel keeps every client address
// and port on one worker, so a repeated request still reaches the transfer
// it repeats; flock keeps a file being written from being read or written
// by the other workers. This process only starts, watches and stops them.
// With counters, worker i counts into slot i (a worker started in the place
// of one that ended takes its slot over); with a notifier, this process
// tells the service manager once every worker serves, and then how many
// transfers they run. With a metrics endpoint, a process of its own serves
// the counters' sum there, so that this one, which forks the workers, never
// runs threads. A service socket in the options is served by every worker:
// each inherits the one socket.
// Returns the exit status (2: the metrics endpoint could not be served).
int RunWorkers(const ServeOptions& options, int nWorkers,
               const kestrin::host::SharedMetricCounters* pCounters = nullptr,
               ServiceNotifier* pNotifier = nullptr,
               const kestrin::host::MetricsEndpoint* pMetrics = nullptr);
