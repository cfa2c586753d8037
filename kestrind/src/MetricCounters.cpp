/*
 * Counts what the transfers of a serving process do, and adds up the counts of several processes
 * for a reader. The event loop writes through the Count methods and SetWindowMemory, while Sum
 * reads the same atomics without a lock. The two sides meet at the ended counters: CountEnd writes
 * them last with release order and Sum reads them first with acquire order, so an end that is seen
 * brings its start and its bytes along. CountOpenDescriptors stands apart and gets its number from
 * /proc.
 */
#include "MetricCounters.h"

#include <dirent.h>
#include <unistd.h>

#include <memory>

#include "host/TransferOutcomes.h"

namespace kestrin::host {

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// A second thread bumping the same counter could load the same value and lose an addition, so each
// counter must keep its single writer.
void Bump(MetricCounters::Counter& counter, std::uint64_t nBy = 1) {
    // One writer: a load and a store need no locked instruction.
    counter.store(counter.load(kRelaxed) + nBy, kRelaxed);
}

std::size_t DirectionIndex(bool bRead) {
    return bRead ? 0 : 1;
}

std::size_t OutcomeIndex(int eStatus) {
    return eStatus > 0 && static_cast<std::size_t>(eStatus) < MetricCounters::kOutcomes
               ? static_cast<std::size_t>(eStatus)
               : 0;
}

}  // namespace

void MetricCounters::CountStart(const TransferFacts& facts) {
    Bump(started[DirectionIndex(facts.bRead)]);
}

void MetricCounters::CountEnd(const TransferFacts& facts,
                              CKestrinBroker::eClientFinishStatus eStatus) {
    // Everything but the end itself first: a reader that sees the end sees
    // what the transfer carried.
    Bump(facts.bRead ? bytesSent : bytesReceived, facts.nBytes);
    Bump(retransmissions, facts.nRetransmissions);
    Bump(timeouts, facts.nTimeouts);
    // A clock that did not advance counts as 0 ms; a negative difference would become a huge
    // number in the unsigned sum below.
    const std::int64_t nMs =
        facts.nEndedMs > facts.nStartedMs ? facts.nEndedMs - facts.nStartedMs : 0;
    // A bound belongs to its own bucket: 50 ms stays in bucket 0, 51 ms goes to bucket 1, and 130
    // s passes all ten bounds into bucket 10.
    std::size_t nBucket = 0;
    while (nBucket < kDurationBounds.size() &&
           static_cast<double>(nMs) > kDurationBounds[nBucket] * 1000.0) {
        ++nBucket;
    }
    Bump(durations[nBucket]);
    Bump(durationMsSum, static_cast<std::uint64_t>(nMs));
    ended[DirectionIndex(facts.bRead)][OutcomeIndex(eStatus)].fetch_add(1,
                                                                        std::memory_order_release);
}

void MetricCounters::CountRefusal(ServerPolicy::Refusal eWhy) {
    const auto nIndex = static_cast<std::size_t>(eWhy);
    // There is no spare slot for an unknown reason, as there is for outcomes, so one out of range
    // is not counted.
    if (nIndex < refused.size()) {
        Bump(refused[nIndex]);
    }
}

void MetricCounters::SetWindowMemory(std::uint64_t nBytes) {
    windowMemory.store(nBytes, kRelaxed);
}

// openFds keeps its -1 here; filling it in is left to the caller.
MetricTotals Sum(std::span<const MetricCounters> counters) {
    MetricTotals totals;
    std::uint64_t nStarted = 0;
    std::uint64_t nEnded = 0;
    for (const MetricCounters& c : counters) {
        for (std::size_t d = 0; d < MetricCounters::kDirections; ++d) {
            for (std::size_t o = 0; o < MetricCounters::kOutcomes; ++o) {
                const std::uint64_t n = c.ended[d][o].load(std::memory_order_acquire);
                totals.ended[d][o] += n;
                nEnded += n;
            }
        }
        for (std::size_t d = 0; d < MetricCounters::kDirections; ++d) {
            const std::uint64_t n = c.started[d].load(kRelaxed);
            totals.started[d] += n;
            nStarted += n;
        }
        totals.bytesSent += c.bytesSent.load(kRelaxed);
        totals.bytesReceived += c.bytesReceived.load(kRelaxed);
        totals.retransmissions += c.retransmissions.load(kRelaxed);
        totals.timeouts += c.timeouts.load(kRelaxed);
        for (std::size_t r = 0; r < MetricCounters::kRefusals; ++r) {
            totals.refused[r] += c.refused[r].load(kRelaxed);
        }
        for (std::size_t b = 0; b < totals.durations.size(); ++b) {
            totals.durations[b] += c.durations[b].load(kRelaxed);
        }
        totals.durationMsSum += c.durationMsSum.load(kRelaxed);
        totals.windowMemory += c.windowMemory.load(kRelaxed);
    }
    // The numbers are unsigned, so a plain difference would wrap if ends ever outnumbered starts.
    totals.live = nStarted >= nEnded ? nStarted - nEnded : 0;
    return totals;
}

long CountOpenDescriptors(pid_t pid) {
    const std::string strDir = "/proc/" + std::to_string(pid) + "/fd";
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(strDir.c_str()), &::closedir);
    if (!dir) {
        return -1;
    }
    long n = 0;
    while (const dirent* pEntry = ::readdir(dir.get())) {
        // Descriptor entries are named by number, so this skips just "." and "..".
        if (pEntry->d_name[0] != '.') {
            ++n;
        }
    }
    // The directory read from is the counting process's own descriptor.
    return pid == ::getpid() ? n - 1 : n;
}

}  // namespace kestrin::host
