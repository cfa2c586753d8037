#pragma once

#include <cstddef>
#include <span>

#include "MetricCounters.h"

namespace kestrin::host {

// Counters for nProcesses processes in one anonymous shared mapping: made
// before the processes are forked, each writes its own slot and the first
// process reads them all.
class SharedMetricCounters {
  public:
    explicit SharedMetricCounters(std::size_t nProcesses);
    ~SharedMetricCounters();
    SharedMetricCounters(const SharedMetricCounters&) = delete;
    SharedMetricCounters& operator=(const SharedMetricCounters&) = delete;

    // Empty if the mapping could not be made.
    std::span<MetricCounters> Slots() const { return m_slots; }

    // The totals, with the open descriptors of every process that has a
    // slot and of this one.
    MetricTotals Read() const;

  private:
    std::span<MetricCounters> m_slots;
};

}  // namespace kestrin::host
