/*
 * Checks the counting and rendering of metrics inside the test process, without a running server.
 * Made-up transfers go into MetricCounters by CountStart and CountEnd, Sum adds one or more
 * counters into totals, and RenderMetrics writes those as text, which MetricSamples reads back by
 * name. Some tests stop at the totals, others compare the text. The rest cover the parsing of the
 * endpoint's address, the count of open descriptors, and counters that a forked process shares
 * with its parent.
 */
#include "MetricCounters.h"
#include "MetricsExposition.h"
#include "SharedMetricCounters.h"
#include "host/MetricsEndpoint.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "MetricSamples.h"

namespace {

using kestrin::ServerPolicy;
using kestrin::TransferFacts;
using kestrin::host::MetricCounters;
using kestrin::test::MetricSamples;

TransferFacts Facts(bool bRead, std::uint64_t nBytes, unsigned nRetransmissions, unsigned nTimeouts,
                    std::int64_t nMs) {
    TransferFacts facts;
    facts.bRead = bRead;
    facts.nBytes = nBytes;
    facts.nRetransmissions = nRetransmissions;
    facts.nTimeouts = nTimeouts;
    // The start is arbitrary, since a duration is the end minus the start: 40 ms runs from 1000 to
    // 1040.
    facts.nStartedMs = 1000;
    facts.nEndedMs = 1000 + nMs;
    return facts;
}

TEST(Metrics, AKnownSetOfTransfersAndRefusalsIsCountedAndRendered) {
    MetricCounters counters;
    struct Ended {
        TransferFacts facts;
        CKestrinBroker::eClientFinishStatus eStatus;
    };
    // Reads add up to 1000 + 512 + 0 + 2048 = 3560 bytes sent, writes to 4096 + 100 = 4196
    // received, whatever the outcome. The durations make 362243 ms, rendered as 362.243 seconds.
    const std::vector<Ended> transfers = {
        {Facts(true, 1000, 1, 1, 40), CKestrinBroker::eFinishSuccess},
        {Facts(true, 512, 0, 0, 700), CKestrinBroker::eFinishSuccess},
        {Facts(true, 0, 0, 0, 3), CKestrinBroker::eFinishSizeQuery},
        {Facts(true, 2048, 5, 5, 60000), CKestrinBroker::eFinishTimeout},
        {Facts(false, 4096, 2, 1, 1500), CKestrinBroker::eFinishSuccess},
        {Facts(false, 100, 0, 0, 300000), CKestrinBroker::eFinishAborted},
    };
    for (const Ended& t : transfers) {
        counters.CountStart(t.facts);
        counters.CountEnd(t.facts, t.eStatus);
    }
    // A start without an end: it makes the fifth download started and the one live transfer, but
    // adds no duration.
    counters.CountStart(Facts(true, 0, 0, 0, 0));  // still running
    counters.SetWindowMemory(std::uint64_t{16} * 1432);
    counters.CountRefusal(ServerPolicy::Refusal::NotFound);
    counters.CountRefusal(ServerPolicy::Refusal::NotFound);
    counters.CountRefusal(ServerPolicy::Refusal::WritesOff);

    kestrin::host::MetricTotals totals = kestrin::host::Sum({&counters, 1});
    // Set by hand, so that the rendered value does not depend on what this process has open.
    totals.openFds = 17;
    const auto samples = MetricSamples(kestrin::host::RenderMetrics(totals));
    // Rendered buckets are cumulative: 3 and 40 ms lie within 0.05 s, 700 ms makes three by 1 s,
    // 1500 ms four by 2.5 s, 60 s five by 120 s, and only +Inf takes in the 300 s one. Names that
    // were never counted must still appear, with 0.
    const std::map<std::string, std::string> expected = {
        {R"(kestrin_transfers_started_total{direction="download"})", "5"},
        {R"(kestrin_transfers_started_total{direction="upload"})", "2"},
        {R"(kestrin_transfers_ended_total{direction="download",outcome="success"})", "2"},
        {R"(kestrin_transfers_ended_total{direction="download",outcome="size_query"})", "1"},
        {R"(kestrin_transfers_ended_total{direction="download",outcome="timeout"})", "1"},
        {R"(kestrin_transfers_ended_total{direction="download",outcome="aborted"})", "0"},
        {R"(kestrin_transfers_ended_total{direction="upload",outcome="success"})", "1"},
        {R"(kestrin_transfers_ended_total{direction="upload",outcome="aborted"})", "1"},
        {R"(kestrin_transfers_ended_total{direction="upload",outcome="file_error"})", "0"},
        {"kestrin_transfers_live", "1"},
        {"kestrin_window_memory_bytes", "22912"},
        {"kestrin_sent_bytes_total", "3560"},
        {"kestrin_received_bytes_total", "4196"},
        {"kestrin_retransmissions_total", "8"},
        {"kestrin_timeouts_total", "7"},
        {R"(kestrin_requests_refused_total{reason="not_found"})", "2"},
        {R"(kestrin_requests_refused_total{reason="writes_off"})", "1"},
        {R"(kestrin_requests_refused_total{reason="too_large"})", "0"},
        {R"(kestrin_transfer_duration_seconds_bucket{le="0.05"})", "2"},
        {R"(kestrin_transfer_duration_seconds_bucket{le="1"})", "3"},
        {R"(kestrin_transfer_duration_seconds_bucket{le="2.5"})", "4"},
        {R"(kestrin_transfer_duration_seconds_bucket{le="120"})", "5"},
        {R"(kestrin_transfer_duration_seconds_bucket{le="+Inf"})", "6"},
        {"kestrin_transfer_duration_seconds_count", "6"},
        {"kestrin_transfer_duration_seconds_sum", "362.243"},
        {"process_open_fds", "17"},
    };
    for (const auto& [strKey, strValue] : expected) {
        const auto it = samples.find(strKey);
        ASSERT_NE(it, samples.end()) << strKey;
        EXPECT_EQ(it->second, strValue) << strKey;
    }
    // The engine's outcomes only: no unknown one when none occurred.
    for (const auto& [strKey, strValue] : samples) {
        EXPECT_EQ(strKey.find("unknown"), std::string::npos) << strKey;
    }
}

// A bucket's bound is its upper end, taken in.
TEST(Metrics, DurationsFallIntoTheBucketTheirBoundCloses) {
    // Stands for the bucket after the last bound; no real bound is negative.
    constexpr double kPastEvery = -1;
    struct Case {
        std::int64_t nMs;
        double dBound;
    };
    // The pairs sit on either side of a bound: 50 ms still belongs to 0.05, 51 ms goes to 0.1.
    // 120001 ms is past the last bound.
    for (const Case& c : {Case{0, 0.05}, Case{50, 0.05}, Case{51, 0.1}, Case{1000, 1},
                          Case{1001, 2.5}, Case{120000, 120}, Case{120001, kPastEvery}}) {
        // Fresh counters for each case, so the first bucket that is not zero is the one this
        // duration fell into.
        MetricCounters counters;
        counters.CountEnd(Facts(true, 0, 0, 0, c.nMs), CKestrinBroker::eFinishSuccess);
        const auto durations = kestrin::host::Sum({&counters, 1}).durations;
        std::size_t nBucket = 0;
        while (nBucket < durations.size() && durations[nBucket] == 0) {
            ++nBucket;
        }
        ASSERT_LT(nBucket, durations.size());
        EXPECT_EQ(durations[nBucket], 1U);
        // durations has an entry beyond the bounds, so the index must be checked before it is used
        // on kDurationBounds.
        const double dBound = nBucket < kestrin::host::kDurationBounds.size()
                                  ? kestrin::host::kDurationBounds[nBucket]
                                  : kPastEvery;
        EXPECT_EQ(dBound, c.dBound) << c.nMs << " ms";
    }
}

TEST(Metrics, TheWorkersCountersAddUp) {
    std::vector<MetricCounters> workers(3);
    for (std::size_t i = 0; i < workers.size(); ++i) {
        // Worker i starts i + 1 transfers and ends one: 1 + 2 + 3 = 6 started, 3 ended, 3 live.
        // Uneven numbers would show a worker skipped or read twice.
        for (std::size_t n = 0; n <= i; ++n) {
            workers[i].CountStart(Facts(true, 10, 1, 0, 5));
        }
        workers[i].CountEnd(Facts(true, 10, 1, 0, 5), CKestrinBroker::eFinishSuccess);
        workers[i].CountRefusal(ServerPolicy::Refusal::InUse);
        workers[i].SetWindowMemory(1000 * (i + 1));
    }
    const kestrin::host::MetricTotals totals = kestrin::host::Sum(workers);
    EXPECT_EQ(totals.windowMemory, 6000U);
    // Index 0 is downloads, index 1 uploads.
    EXPECT_EQ(totals.started[0], 6U);
    EXPECT_EQ(totals.ended[0][CKestrinBroker::eFinishSuccess], 3U);
    EXPECT_EQ(totals.live, 3U);
    // Bytes and retransmissions are taken in at the end of a transfer: three ends of 10 bytes make
    // 30, though six transfers started with the same facts.
    EXPECT_EQ(totals.bytesSent, 30U);
    EXPECT_EQ(totals.retransmissions, 3U);
    EXPECT_EQ(totals.refused[static_cast<std::size_t>(ServerPolicy::Refusal::InUse)], 3U);
}

// A host may hand on any status value; one the engine does not have is
// counted, as unknown, rather than lost or written past the table.
TEST(Metrics, AStatusOutsideTheEnumerationIsCountedAsUnknown) {
    MetricCounters counters;
    // Values below, between and far beyond the known outcomes; 0 is not an outcome either. All
    // four must land in the same unknown sample.
    for (const int eStatus : {0, -1, 8, 1000}) {
        counters.CountEnd(Facts(false, 1, 0, 0, 1),
                          static_cast<CKestrinBroker::eClientFinishStatus>(eStatus));
    }
    const auto samples =
        MetricSamples(kestrin::host::RenderMetrics(kestrin::host::Sum({&counters, 1})));
    const auto it =
        samples.find(R"(kestrin_transfers_ended_total{direction="upload",outcome="unknown"})");
    ASSERT_NE(it, samples.end());
    EXPECT_EQ(it->second, "4");
}

TEST(Metrics, EveryRefusalHasANameOfItsOwn) {
    std::set<std::string> names;
    for (std::size_t r = 0; r < MetricCounters::kRefusals; ++r) {
        // A set drops duplicates, so two reasons sharing a name would leave it smaller than
        // kRefusals. The cast relies on the reasons being numbered from 0 without gaps.
        names.insert(kestrin::host::RefusalName(static_cast<ServerPolicy::Refusal>(r)));
    }
    EXPECT_EQ(names.size(), MetricCounters::kRefusals);
    EXPECT_EQ(names.count("unknown"), 0U);
    // The last reason fills the table: a new one must grow it.
    EXPECT_EQ(static_cast<std::size_t>(ServerPolicy::Refusal::RemapRefused) + 1,
              MetricCounters::kRefusals);
}

TEST(Metrics, OpenDescriptorsAreCountedWithoutTheCountsOwn) {
    // Only differences are compared, as the test cannot know how many descriptors the process
    // already holds.
    const long nBefore = kestrin::host::CountOpenDescriptors(::getpid());
    ASSERT_GT(nBefore, 0);
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(kestrin::host::CountOpenDescriptors(::getpid()), nBefore + 1);
    ::close(fd);
    EXPECT_EQ(kestrin::host::CountOpenDescriptors(::getpid()), nBefore);
    EXPECT_EQ(kestrin::host::CountOpenDescriptors(0), -1);  // no such process
}

}  // namespace

namespace {

// A text given for the endpoint and the form it must have once parsed.
struct EndpointCase {
    const char* pszText;
    const char* pszEndpoint;  // nullptr: refused
};

// A host must be a numeric address, and IPv6 needs brackets, since in ::1:9100 the port could not
// be told from the address. 65536 is one past the highest port. A list of endpoints is refused as
// a whole.
TEST(MetricsEndpoint, ABarePortIsLoopbackAndOnlyAddressesAndPortsAreTaken) {
    for (const EndpointCase& c : {
             EndpointCase{"9100", "127.0.0.1:9100"},
             EndpointCase{"0", "127.0.0.1:0"},
             EndpointCase{"127.0.0.1:9100", "127.0.0.1:9100"},
             EndpointCase{"0.0.0.0:9100", "0.0.0.0:9100"},
             EndpointCase{"192.0.2.7:80", "192.0.2.7:80"},
             EndpointCase{"[::1]:9100", "[::1]:9100"},
             EndpointCase{"[2001:db8::7]:9100", "[2001:db8::7]:9100"},
             EndpointCase{"", nullptr},
             EndpointCase{":9100", nullptr},
             EndpointCase{"127.0.0.1:", nullptr},
             EndpointCase{"127.0.0.1:65536", nullptr},
             EndpointCase{"127.0.0.1:-1", nullptr},
             EndpointCase{"127.0.0.1:91x", nullptr},
             EndpointCase{"localhost:9100", nullptr},
             EndpointCase{"::1:9100", nullptr},
             EndpointCase{"[127.0.0.1]:9100", nullptr},
             EndpointCase{"127.0.0.1:9100,0.0.0.0:80", nullptr},
         }) {
        const auto endpoint = kestrin::host::ParseMetricsEndpoint(c.pszText);
        if (c.pszEndpoint == nullptr) {
            EXPECT_FALSE(endpoint.has_value()) << c.pszText;
        } else {
            // Has to end the test on failure, because the next line reads the optional's value.
            ASSERT_TRUE(endpoint.has_value()) << c.pszText;
            EXPECT_EQ(endpoint->Text(), c.pszEndpoint);
        }
    }
}

// What a forked worker counts in its slot, the first process reads.
TEST(SharedMetricCounters, AForkedProcessesCountsReachTheFirst) {
    // Made before the fork, so that parent and child work on the same counters and not on copies.
    kestrin::host::SharedMetricCounters shared(2);
    ASSERT_EQ(shared.Slots().size(), 2U);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        MetricCounters& slot = shared.Slots()[1];
        // Ties the slot to the child's process, which has ended by the time the totals are read.
        slot.pid = ::getpid();
        slot.CountStart(Facts(false, 7, 0, 0, 1));
        slot.CountEnd(Facts(false, 7, 0, 0, 1), CKestrinBroker::eFinishSuccess);
        slot.CountRefusal(ServerPolicy::Refusal::Exists);
        // Leaves without destructors, exit handlers or buffered output; returning instead would
        // let the child run on through the rest of the tests as a second gtest.
        std::_Exit(0);
    }
    int nStatus = 0;
    // Waiting first makes sure that the child has finished counting and is gone before Read looks.
    ASSERT_EQ(::waitpid(pid, &nStatus, 0), pid);
    // The parent counts in its own slot and never ends this transfer, so the one live is its own:
    // the child's upload started and ended.
    shared.Slots()[0].CountStart(Facts(true, 0, 0, 0, 0));
    const kestrin::host::MetricTotals totals = shared.Read();
    EXPECT_EQ(totals.started[0], 1U);
    EXPECT_EQ(totals.started[1], 1U);
    EXPECT_EQ(totals.bytesReceived, 7U);
    EXPECT_EQ(totals.live, 1U);
    EXPECT_EQ(totals.refused[static_cast<std::size_t>(ServerPolicy::Refusal::Exists)], 1U);
    // The ended worker's descriptors are gone; this process's are counted.
    EXPECT_EQ(totals.openFds, kestrin::host::CountOpenDescriptors(::getpid()));
}

}  // namespace
