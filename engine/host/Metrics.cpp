/*
 * Counts transfers and refused requests, and turns the counts into the text a Prometheus server
 * scrapes. Counters live in slots of memory shared between processes: the Count methods add to one
 * slot as transfers start, end or are refused, Sum adds the slots together, and Read puts the open
 * descriptors of the serving processes on top. RenderMetrics then writes those totals out. No lock
 * is taken, so correctness rests on one writer for a slot and on an end being published after
 * everything that belongs to it.
 */
#include "Metrics.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <new>
#include <set>

namespace kestrin::host {

namespace {

// Indexed by DirectionIndex, so the order must match it: a transfer the client reads is a
// download, at 0.
constexpr std::array<const char*, MetricCounters::kDirections> kDirectionNames = {"download",
                                                                                  "upload"};

// Makes single loads and stores whole but orders nothing between counters; that order comes from
// the release in CountEnd and the acquire in Sum.
constexpr auto kRelaxed = std::memory_order_relaxed;

// Two writers on one counter would lose counts: both could load 5 and both store 6.
void Bump(MetricCounters::Counter& counter, std::uint64_t nBy = 1) {
    // One writer: a load and a store need no locked instruction.
    counter.store(counter.load(kRelaxed) + nBy, kRelaxed);
}

std::size_t DirectionIndex(bool bRead) {
    return bRead ? 0 : 1;
}

// Zero, negative and too large statuses share slot 0, the unknown outcome, so the result is always
// a valid index.
std::size_t OutcomeIndex(int eStatus) {
    return eStatus > 0 && static_cast<std::size_t>(eStatus) < MetricCounters::kOutcomes
               ? static_cast<std::size_t>(eStatus)
               : 0;
}

std::string Number(std::uint64_t n) {
    return std::to_string(n);
}

// Bounds as Prometheus writes them: the shortest text that reads back.
std::string Bound(double d) {
    // The shortest form of a double takes at most 24 characters, so the conversion cannot run out
    // of room. It writes no terminating zero, hence the length taken from the returned pointer.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
    return std::string(buffer, result.ptr);
}

// Gathers the exposition text. A family's header has to come before its samples, and labels go in
// exactly as given, without escaping, so callers pass plain text. Take moves the text out and ends
// the object's use.
class Exposition {
  public:
    void Family(const char* pszName, const char* pszType, const char* pszHelp) {
        m_str += std::string("# HELP ") + pszName + " " + pszHelp + "\n# TYPE " + pszName + " " +
                 pszType + "\n";
    }
    void Sample(const std::string& strName, const std::string& strLabels,
                const std::string& strValue) {
        m_str += strName;
        if (!strLabels.empty()) {
            m_str += "{" + strLabels + "}";
        }
        m_str += " " + strValue + "\n";
    }
    std::string Take() { return std::move(m_str); }

  private:
    std::string m_str;
};

}  // namespace

// Takes a plain int because RenderMetrics passes array indexes. The names become label values, so
// changing one starts a new time series for whoever collects them.
const char* OutcomeName(int eStatus) {
    switch (eStatus) {
        case CKestrinBroker::eFinishSuccess:
            return "success";
        case CKestrinBroker::eFinishStateError:
            return "state_error";
        case CKestrinBroker::eFinishSyncError:
            return "sync_error";
        case CKestrinBroker::eFinishTimeout:
            return "timeout";
        case CKestrinBroker::eFinishAborted:
            return "aborted";
        case CKestrinBroker::eFinishFileError:
            return "file_error";
        case CKestrinBroker::eFinishSizeQuery:
            return "size_query";
        default:
            return "unknown";
    }
}

// The switch has no default, which lets a compiler warn when an enumerator is added without a
// name. RenderMetrics casts each index below kRefusals to this type, so the enumerators' values
// double as positions in the refused array.
const char* RefusalName(ServerPolicy::Refusal eWhy) {
    using enum ServerPolicy::Refusal;
    switch (eWhy) {
        case OutsideRoot:
            return "outside_root";
        case NotRegularFile:
            return "not_regular_file";
        case NotFound:
            return "not_found";
        case WritesOff:
            return "writes_off";
        case Exists:
            return "exists";
        case InUse:
            return "in_use";
        case CannotCreate:
            return "cannot_create";
        case TooLarge:
            return "too_large";
        case AccessDenied:
            return "access_denied";
        case TooManyTransfers:
            return "too_many_transfers";
        case TooManyFromClient:
            return "too_many_from_client";
        case PortsBusy:
            return "ports_busy";
    }
    return "unknown";
}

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
    // An end not later than its start counts as 0 ms, which also keeps the cast to unsigned below
    // from wrapping.
    const std::int64_t nMs =
        facts.nEndedMs > facts.nStartedMs ? facts.nEndedMs - facts.nStartedMs : 0;
    // Finds the first bound the duration does not exceed. Bounds are inclusive, as Prometheus
    // expects of "le": against a bound of 0.5, 500 ms stays and 501 ms moves on. Past the last
    // bound the index equals the number of bounds, so durations needs one slot more than there are
    // bounds.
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

// A reason outside the array is dropped, whereas CountEnd files a strange status under unknown.
void MetricCounters::CountRefusal(ServerPolicy::Refusal eWhy) {
    const auto nIndex = static_cast<std::size_t>(eWhy);
    if (nIndex < refused.size()) {
        Bump(refused[nIndex]);
    }
}

MetricTotals Sum(std::span<const MetricCounters> counters) {
    MetricTotals totals;
    std::uint64_t nStarted = 0;
    std::uint64_t nEnded = 0;
    for (const MetricCounters& c : counters) {
        for (std::size_t d = 0; d < MetricCounters::kDirections; ++d) {
            for (std::size_t o = 0; o < MetricCounters::kOutcomes; ++o) {
                // Ends are read before starts. The acquire pairs with the release in CountEnd, so
                // an end seen here brings its start with it. Read the other way round, a transfer
                // that began and finished between the two loads would show as ended but never
                // started.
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
    }
    // The subtraction is unsigned, so ends without matching starts must give 0 rather than wrap to
    // a huge number. With 5 started and 3 ended, 2 are live.
    totals.live = nStarted >= nEnded ? nStarted - nEnded : 0;
    return totals;
}

// Counts the names under the process's fd directory in /proc, leaving out "." and "..". Returns -1
// when the directory cannot be opened, for instance because the process is gone. For the calling
// process 7 names give 6.
long CountOpenDescriptors(pid_t pid) {
    const std::string strDir = "/proc/" + std::to_string(pid) + "/fd";
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(strDir.c_str()), &::closedir);
    if (!dir) {
        return -1;
    }
    long n = 0;
    while (const dirent* pEntry = ::readdir(dir.get())) {
        if (pEntry->d_name[0] != '.') {
            ++n;
        }
    }
    // The directory read from is the counting process's own descriptor.
    return pid == ::getpid() ? n - 1 : n;
}

std::string RenderMetrics(const MetricTotals& totals) {
    Exposition out;
    out.Family("kestrin_transfers_started_total", "counter", "Transfers started.");
    for (std::size_t d = 0; d < MetricCounters::kDirections; ++d) {
        out.Sample("kestrin_transfers_started_total",
                   std::string("direction=\"") + kDirectionNames[d] + "\"",
                   Number(totals.started[d]));
    }
    out.Family("kestrin_transfers_ended_total", "counter", "Transfers ended, by outcome.");
    for (std::size_t d = 0; d < MetricCounters::kDirections; ++d) {
        // The unknown outcome only when one occurred: the engine has none.
        for (std::size_t o = 1; o <= MetricCounters::kOutcomes; ++o) {
            // Moves the unknown outcome from first to last: the loop runs from 1, and its final
            // step, kOutcomes itself, wraps to 0.
            const std::size_t nIndex = o % MetricCounters::kOutcomes;
            if (nIndex == 0 && totals.ended[d][0] == 0) {
                continue;
            }
            out.Sample("kestrin_transfers_ended_total",
                       std::string("direction=\"") + kDirectionNames[d] + "\",outcome=\"" +
                           OutcomeName(static_cast<int>(nIndex)) + "\"",
                       Number(totals.ended[d][nIndex]));
        }
    }
    out.Family("kestrin_transfers_live", "gauge", "Transfers running now.");
    out.Sample("kestrin_transfers_live", "", Number(totals.live));
    out.Family("kestrin_sent_bytes_total", "counter",
               "Data bytes of the downloads that have ended.");
    out.Sample("kestrin_sent_bytes_total", "", Number(totals.bytesSent));
    out.Family("kestrin_received_bytes_total", "counter",
               "Data bytes of the uploads that have ended.");
    out.Sample("kestrin_received_bytes_total", "", Number(totals.bytesReceived));
    out.Family("kestrin_retransmissions_total", "counter", "Packets sent again.");
    out.Sample("kestrin_retransmissions_total", "", Number(totals.retransmissions));
    out.Family("kestrin_timeouts_total", "counter", "Retransmission timer expiries.");
    out.Sample("kestrin_timeouts_total", "", Number(totals.timeouts));
    out.Family("kestrin_requests_refused_total", "counter", "Requests refused, by reason.");
    for (std::size_t r = 0; r < MetricCounters::kRefusals; ++r) {
        out.Sample(
            "kestrin_requests_refused_total",
            std::string("reason=\"") + RefusalName(static_cast<ServerPolicy::Refusal>(r)) + "\"",
            Number(totals.refused[r]));
    }
    out.Family("kestrin_transfer_duration_seconds", "histogram",
               "Durations of the transfers that have ended.");
    // Each bucket is stored on its own, but the format wants running totals: stored counts of 2, 3
    // and 1 are written as 2, 5 and 6.
    std::uint64_t nCumulative = 0;
    for (std::size_t b = 0; b < totals.durations.size(); ++b) {
        nCumulative += totals.durations[b];
        out.Sample(
            "kestrin_transfer_duration_seconds_bucket",
            "le=\"" + (b < kDurationBounds.size() ? Bound(kDurationBounds[b]) : "+Inf") + "\"",
            Number(nCumulative));
    }
    out.Sample("kestrin_transfer_duration_seconds_sum", "",
               Bound(static_cast<double>(totals.durationMsSum) / 1000.0));
    // Taken from the buckets, not from the ended counters, so it equals the "+Inf" bucket even if
    // a transfer ended while the totals were being read.
    out.Sample("kestrin_transfer_duration_seconds_count", "", Number(nCumulative));
    // A negative count means none was taken, and the whole family is left out.
    if (totals.openFds >= 0) {
        out.Family("process_open_fds", "gauge", "Open file descriptors of the serving processes.");
        out.Sample("process_open_fds", "", std::to_string(totals.openFds));
    }
    return out.Take();
}

std::string MetricsEndpoint::Text() const {
    return (bIpv6 ? "[" + strAddress + "]" : strAddress) + ":" + std::to_string(nPort);
}

std::optional<MetricsEndpoint> ParseMetricsEndpoint(std::string_view strText) {
    MetricsEndpoint endpoint{"127.0.0.1", false, 0};
    std::string_view strPort = strText;
    if (const std::size_t nColon = strText.rfind(':'); nColon != std::string_view::npos) {
        std::string_view strAddress = strText.substr(0, nColon);
        strPort = strText.substr(nColon + 1);
        if (strAddress.size() >= 2 && strAddress.front() == '[' && strAddress.back() == ']') {
            strAddress = strAddress.substr(1, strAddress.size() - 2);
            endpoint.bIpv6 = true;
        }
        endpoint.strAddress = std::string(strAddress);
        // Large enough for either family; only whether the address parses matters, and the bytes
        // are discarded.
        unsigned char probe[sizeof(in6_addr)];
        if (::inet_pton(endpoint.bIpv6 ? AF_INET6 : AF_INET, endpoint.strAddress.c_str(), probe) !=
            1) {
            return std::nullopt;
        }
    }
    unsigned nPort = 0;
    // The number must use up the whole text, so "91x" fails, as does a sign or a space. Parsing
    // into a type wider than 16 bits lets 70000 be refused instead of cut short. Port 0 passes.
    const auto result = std::from_chars(strPort.data(), strPort.data() + strPort.size(), nPort);
    if (strPort.empty() || result.ec != std::errc() ||
        result.ptr != strPort.data() + strPort.size() || nPort > 65535) {
        return std::nullopt;
    }
    endpoint.nPort = static_cast<std::uint16_t>(nPort);
    return endpoint;
}

// The mapping is shared with processes forked after this point, so construct it before forking the
// workers. If the mapping fails, or no processes are asked for, the slots stay empty and nothing
// is thrown.
SharedMetricCounters::SharedMetricCounters(std::size_t nProcesses) {
    const std::size_t nBytes = nProcesses * sizeof(MetricCounters);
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
    // A set, so a reader that also owns a slot is counted once: process 100 reading slots of 100
    // and 101 counts two processes. Slots whose pid is not positive are passed over.
    std::set<pid_t> pids = {::getpid()};
    for (const MetricCounters& slot : m_slots) {
        if (const pid_t pid = slot.pid.load(kRelaxed); pid > 0) {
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
