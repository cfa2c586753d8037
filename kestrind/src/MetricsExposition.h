#pragma once

#include <string>

#include "MetricCounters.h"

namespace kestrin::host {

// The Prometheus text exposition (format 0.0.4) of the totals.
std::string RenderMetrics(const MetricTotals& totals);

}  // namespace kestrin::host
