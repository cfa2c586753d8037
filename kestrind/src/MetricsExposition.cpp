/*
 * Turns a MetricTotals into the text a Prometheus scrape reads. RenderMetrics goes through the
 * totals in a fixed order and hands headers and samples to an Exposition, which gathers them in
 * one string and gives it up at the end. The samples of a family have to follow its header with no
 * other family between them, so a new metric calls Family once and then Sample for its values.
 * Nothing but the totals passed in is read, so a scrape shows a single set of figures.
 */
#include "MetricsExposition.h"

#include <charconv>

#include "host/TransferOutcomes.h"

namespace kestrin::host {

namespace {

// The order must match DirectionIndex in MetricCounters.cpp, which puts reads at 0.
constexpr std::array<const char*, MetricCounters::kDirections> kDirectionNames = {"download",
                                                                                  "upload"};

std::string Number(std::uint64_t n) {
    return std::to_string(n);
}

// Bounds as Prometheus writes them: the shortest text that reads back.
std::string Bound(double d) {
    // The shortest form of a double takes at most 24 characters, so the conversion cannot run out
    // of room.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
    return std::string(buffer, result.ptr);
}

// Text goes in as given, with no escaping: help and labels must hold no line break, and label
// values no bare quote or backslash.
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
    // Moves the text out, so it is the last call on the object.
    std::string Take() { return std::move(m_str); }

  private:
    std::string m_str;
};

}  // namespace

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
            // Takes the outcomes from 1 upwards and slot 0 last: with four slots the order is 1,
            // 2, 3, 0.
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
    out.Family("kestrin_window_memory_bytes", "gauge",
               "Memory the windows of the running downloads have reserved, the most they can "
               "hold.");
    out.Sample("kestrin_window_memory_bytes", "", Number(totals.windowMemory));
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
    // The index is cast back to the reason, the reverse of the cast in CountRefusal, so the two
    // agree on which slot is whose.
    for (std::size_t r = 0; r < MetricCounters::kRefusals; ++r) {
        out.Sample(
            "kestrin_requests_refused_total",
            std::string("reason=\"") + RefusalName(static_cast<ServerPolicy::Refusal>(r)) + "\"",
            Number(totals.refused[r]));
    }
    out.Family("kestrin_transfer_duration_seconds", "histogram",
               "Durations of the transfers that have ended.");
    // The counters hold each bucket by itself, but the format wants every bucket to include the
    // ones below it: counts of 2, 0, 3 are written as 2, 2, 5. The slot past the last bound
    // becomes +Inf.
    std::uint64_t nCumulative = 0;
    for (std::size_t b = 0; b < totals.durations.size(); ++b) {
        nCumulative += totals.durations[b];
        out.Sample(
            "kestrin_transfer_duration_seconds_bucket",
            "le=\"" + (b < kDurationBounds.size() ? Bound(kDurationBounds[b]) : "+Inf") + "\"",
            Number(nCumulative));
    }
    // Kept in milliseconds, written in seconds: 1250 gives 1.25.
    out.Sample("kestrin_transfer_duration_seconds_sum", "",
               Bound(static_cast<double>(totals.durationMsSum) / 1000.0));
    // Taken from the buckets and not from the ended counters, so it equals the +Inf bucket even if
    // a transfer ended while the counters were being read.
    out.Sample("kestrin_transfer_duration_seconds_count", "", Number(nCumulative));
    // A count that could not be had leaves the whole family out, as -1 would read as a real value.
    if (totals.openFds >= 0) {
        out.Family("process_open_fds", "gauge", "Open file descriptors of the serving processes.");
        out.Sample("process_open_fds", "", std::to_string(totals.openFds));
    }
    return out.Take();
}

}  // namespace kestrin::host
