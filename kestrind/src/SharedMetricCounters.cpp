/*
 * Places one counter slot per process in memory that stays shared across fork, and sums the slots
 * on Read. A failed mapping leaves the span empty, which the destructor and Read both accept.
 */
#include "SharedMetricCounters.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>
#include <set>

namespace kestrin::host {

SharedMetricCounters::SharedMetricCounters(std::size_t nProcesses) {
    const std::size_t nBytes = nProcesses * sizeof(MetricCounters);
    // mmap rejects a length of 0, so zero processes take the failure path directly.
    void* pMapping = nProcesses == 0 ? MAP_FAILED
                                     : ::mmap(nullptr, nBytes, PROT_READ | PROT_WRITE,
                                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (pMapping == MAP_FAILED) {
        return;
    }
    auto* pSlots = static_cast<MetricCounters*>(pMapping);
    for (std::size_t i = 0; i < nProcesses; ++i) {
        std::construct_at(pSlots + i);
    }
    m_slots = {pSlots, nProcesses};
}

SharedMetricCounters::~SharedMetricCounters() {
    if (!m_slots.empty()) {
        std::destroy(m_slots.begin(), m_slots.end());
        ::munmap(m_slots.data(), m_slots.size_bytes());
    }
}

MetricTotals SharedMetricCounters::Read() const {
    MetricTotals totals = Sum(m_slots);
    // A set seeded with this process counts its descriptors once, even when it also holds a slot.
    std::set<pid_t> pids = {::getpid()};
    for (const MetricCounters& slot : m_slots) {
        // Serve stores the pid when it starts, so slots without a positive one are passed over.
        if (const pid_t pid = slot.pid.load(std::memory_order_relaxed); pid > 0) {
            pids.insert(pid);
        }
    }
    totals.openFds = 0;
    for (const pid_t pid : pids) {
        // A worker that has just ended counts for nothing.
        totals.openFds += std::max(CountOpenDescriptors(pid), 0L);
    }
    return totals;
}

}  // namespace kestrin::host
