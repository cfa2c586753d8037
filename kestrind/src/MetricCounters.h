#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "host/TransferOutcomes.h"
#include "kestrin/KestrinBroker.h"
#include "kestrin/ServerPolicy.h"
#include "kestrin/TransferFacts.h"

namespace kestrin::host {

// The upper bounds, in seconds, of the transfer-duration histogram's
// buckets: from a small configuration file on a LAN to a large image over a
// slow WAN link.
inline constexpr std::array<double, 10> kDurationBounds = {0.05, 0.1, 0.25, 0.5, 1,
                                                           2.5,  5,   10,   30,  120};

// The counters of one serving process. Only the process's event-loop thread
// writes them, once per transfer or refusal, never per packet; other
// threads (the metrics server) and other processes (the first process of
// --workers, through a shared mapping) read them at any time. The atomics are
// lock-free, so they hold in memory shared between processes too.
struct MetricCounters {
    static constexpr std::size_t kDirections = 2;  // download, upload
    // Indexed by eClientFinishStatus; 0 holds any value outside it.
    static constexpr std::size_t kOutcomes = kFinishStatusNames.size() + 1;
    static constexpr std::size_t kRefusals = kRefusalNames.size();

    using Counter = std::atomic<std::uint64_t>;
    static_assert(Counter::is_always_lock_free);

    std::array<Counter, kDirections> started{};
    std::array<std::array<Counter, kOutcomes>, kDirections> ended{};
    Counter bytesSent{};
    Counter bytesReceived{};
    Counter retransmissions{};
    Counter timeouts{};
    std::array<Counter, kRefusals> refused{};
    // Transfers by duration, one count per bucket (not cumulative); the
    // last is past every bound.
    std::array<Counter, kDurationBounds.size() + 1> durations{};
    Counter durationMsSum{};
    // The process these are of, for its descriptor count; 0 while none.
    std::atomic<pid_t> pid{};
    // The bytes the windows of the process's live downloads have reserved,
    // as of its last transfer start or end.
    Counter windowMemory{};

    void CountStart(const TransferFacts& facts);
    void CountEnd(const TransferFacts& facts, CKestrinBroker::eClientFinishStatus eStatus);
    void CountRefusal(ServerPolicy::Refusal eWhy);
    void SetWindowMemory(std::uint64_t nBytes);
};

// What the counters of every serving process add up to, read at one moment.
struct MetricTotals {
    std::array<std::uint64_t, MetricCounters::kDirections> started{};
    std::array<std::array<std::uint64_t, MetricCounters::kOutcomes>, MetricCounters::kDirections>
        ended{};
    std::uint64_t bytesSent = 0;
    std::uint64_t bytesReceived = 0;
    std::uint64_t retransmissions = 0;
    std::uint64_t timeouts = 0;
    std::array<std::uint64_t, MetricCounters::kRefusals> refused{};
    std::array<std::uint64_t, kDurationBounds.size() + 1> durations{};
    std::uint64_t durationMsSum = 0;
    std::uint64_t live = 0;
    std::uint64_t windowMemory = 0;
    // Open descriptors of the serving processes; -1 when they cannot be read.
    long openFds = -1;
};

// Adds up the processes' counters. A transfer's end is read before its
// start, so the live count never goes below zero while transfers run.
MetricTotals Sum(std::span<const MetricCounters> counters);

// The open descriptors of a process, or -1 if they cannot be counted.
long CountOpenDescriptors(pid_t pid);

}  // namespace kestrin::host
