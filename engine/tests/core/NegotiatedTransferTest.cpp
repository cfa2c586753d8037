// The option policy's transfer core driven directly, with a stepped clock in
// milliseconds: the OACK, windows of blocks, losses, duplicates, the
// millisecond timer, the patience with a client that never answers, a window
// that opens as ACKs come, and the endings told to the client.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CaseName.h"
#include "MemoryBlockFile.h"
#include "Packets.h"
#include "src/NegotiatedTransfer.h"

namespace {

using kestrin::core::Ending;
using kestrin::core::NegotiatedTransfer;
using kestrin::core::Negotiation;
using kestrin::core::RoundTrip;
using kestrin::core::Step;
using kestrin::core::WindowMemory;
using kestrin::test::Ack;
using kestrin::test::Bytes;
using kestrin::test::Data;
using kestrin::test::Error;
using kestrin::test::Joined;
using kestrin::test::MemoryBlockFile;
using kestrin::test::PrintTo;  // gtest prints each row as its name
using kestrin::test::Sent;

// Builds a negotiation by hand, so the tests reach the core without parsing a request. An option
// passed as `nullopt` counts as not granted, and fields not named here, such as `timeout`, keep
// their defaults until a test sets them.
Negotiation With(std::optional<std::uint16_t> blksize, std::optional<std::uint16_t> windowsize,
                 std::optional<std::uint64_t> tsize = std::nullopt) {
    Negotiation negotiation;
    negotiation.granted.blksize = blksize;
    negotiation.granted.windowsize = windowsize;
    negotiation.granted.tsize = tsize;
    return negotiation;
}

class Driver {
  public:
    // nToldSize: the file's size as its open found it, if the file has
    // grown since (the content's size otherwise).
    Driver(bool bRead, std::string strContent, const Negotiation& negotiation,
           std::optional<std::uint64_t> nToldSize = std::nullopt)
        : file(std::move(strContent)),
          core(bRead, false, nToldSize.value_or(file.content.size()), negotiation) {
        file.nBlockSize = core.BlockSize();
    }

    Step Start() { return core.Start(file, now); }
    Step Receive(const Bytes& datagram) {
        return core.OnDatagram(file, datagram.data(), datagram.size(), now);
    }
    Step Expire() { return core.OnTimeout(now); }

    // The blocks a step's burst sends, by wire block number.
    std::vector<unsigned> BurstBlocks(const Step& step) const {
        std::vector<unsigned> blocks;
        if (step.burst) {
            for (std::uint64_t n = step.burst->nFirst; n < step.burst->nFirst + step.burst->nCount;
                 ++n) {
                blocks.push_back(kestrin::test::Block(Joined(core.WindowPacket(n))));
            }
        }
        return blocks;
    }

    MemoryBlockFile file;
    NegotiatedTransfer core;
    // In milliseconds, the unit of `oRearmMs`, so a test can add a wait straight to the clock.
    std::uint64_t now = 5'000'000;
};

TEST(NegotiatedTransfer, DownloadSendsTheOackThenWindowsOfBlocks) {
    Driver driver(true, std::string(1040, 'w'), With(100, 4));
    const Step start = driver.Start();
    EXPECT_EQ(Sent(start),
              (Bytes{0,   6,   'b', 'l', 'k', 's', 'i', 'z', 'e', 0,   '1', '0', '0', 0,
                     'w', 'i', 'n', 'd', 'o', 'w', 's', 'i', 'z', 'e', 0,   '4', 0}));
    EXPECT_EQ(start.oRearmMs, 1000U);  // RFC 6298's first timeout

    Step step = driver.Receive(Ack(0));
    EXPECT_EQ(driver.BurstBlocks(step), (std::vector<unsigned>{1, 2, 3, 4}));
    EXPECT_EQ(step.burst->nFirstNew, 1U);
    EXPECT_EQ(driver.core.NoteFor(4).dwTotal, 400U);
    EXPECT_EQ(driver.core.NoteFor(4).dwRemaining, 640U);

    step = driver.Receive(Ack(4));
    EXPECT_EQ(driver.BurstBlocks(step), (std::vector<unsigned>{5, 6, 7, 8}));
    step = driver.Receive(Ack(8));
    EXPECT_EQ(driver.BurstBlocks(step), (std::vector<unsigned>{9, 10, 11}));
    EXPECT_EQ(driver.core.WindowPacket(11).Size(), 4U + 40U);
    EXPECT_EQ(driver.Receive(Ack(11)).oEnd, Ending::Success);
}

// Once the first window has made its slots, each window's new blocks are
// asked of the file in one call, which a file reads in one system call:
// the blocks a window has room for, the file's end stopping the last.
struct BatchedReadCase {
    const char* name;
    std::size_t nSize;
    std::vector<unsigned> acks;                 // after ACK 0
    std::vector<std::size_t> batches;           // buffers asked for in each call
    std::vector<std::vector<unsigned>> bursts;  // what each ACK sends
};

void PrintTo(const BatchedReadCase& row, std::ostream* pOut) {
    *pOut << row.name;
}

class BatchedRead : public ::testing::TestWithParam<BatchedReadCase> {};

TEST_P(BatchedRead, AsksForAWindowsNewBlocksAtOnce) {
    const BatchedReadCase& row = GetParam();
    Driver driver(true, std::string(row.nSize, 'r'), With(100, 4));
    driver.Start();
    EXPECT_EQ(driver.BurstBlocks(driver.Receive(Ack(0))), (std::vector<unsigned>{1, 2, 3, 4}));
    EXPECT_TRUE(driver.file.batches.empty());  // the first window makes its slots
    std::vector<std::vector<unsigned>> bursts;
    for (const unsigned nAck : row.acks) {
        bursts.push_back(driver.BurstBlocks(driver.Receive(Ack(static_cast<std::uint16_t>(nAck)))));
    }
    EXPECT_EQ(bursts, row.bursts);
    EXPECT_EQ(driver.file.batches, row.batches);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, BatchedRead,
    ::testing::Values(
        BatchedReadCase{
            "WholeWindows", 1250, {4, 8, 12}, {4, 4, 4}, {{5, 6, 7, 8}, {9, 10, 11, 12}, {13}}},
        BatchedReadCase{"AMultipleOfTheBlockSize",
                        1200,
                        {4, 8, 12},
                        {4, 4, 4},
                        {{5, 6, 7, 8}, {9, 10, 11, 12}, {13}}},
        // Two blocks acknowledged make room for two; one leaves one, which
        // goes the way a single block always went.
        BatchedReadCase{"PartWindows", 1250, {2, 3}, {2}, {{3, 4, 5, 6}, {4, 5, 6, 7}}}),
    kestrin::test::CaseName());

TEST(NegotiatedTransfer, AnAckInsideTheWindowSendsAgainFromTheBlockAfterIt) {
    Driver driver(true, std::string(2000, 'w'), With(100, 4));
    driver.Start();
    driver.Receive(Ack(0));                    // 1..4 out
    const Step step = driver.Receive(Ack(2));  // 3 and 4 were lost
    // ACK 2 confirms 1 and 2, so the window slides to start at 3 and is filled up to four blocks
    // again: 3 and 4 for the second time, 5 and 6 for the first.
    EXPECT_EQ(driver.BurstBlocks(step), (std::vector<unsigned>{3, 4, 5, 6}));
    EXPECT_EQ(step.burst->nFirstNew, 5U);  // only 5 and 6 are news to the monitor
}

TEST(NegotiatedTransfer, DuplicateAndLateAcksChangeNothing) {
    Driver driver(true, std::string(2000, 'w'), With(100, 4));
    driver.Start();
    driver.Receive(Ack(0));
    driver.Receive(Ack(4));  // 5..8 out
    // With 5 to 8 out, ACK 4 is the block just before the window and the others are older still.
    // Answering any of them would send the window twice for one loss, and each extra copy could
    // draw further ACKs.
    for (const std::uint16_t nBlock : {4, 3, 1, 0}) {
        const Step step = driver.Receive(Ack(nBlock));
        EXPECT_TRUE(step.send.empty()) << nBlock;
        EXPECT_FALSE(step.burst.has_value()) << nBlock;
        EXPECT_FALSE(step.oRearmMs.has_value()) << nBlock;  // the timer runs on
        EXPECT_FALSE(step.oEnd.has_value()) << nBlock;
    }
}

TEST(NegotiatedTransfer, AnAckOfABlockNeverSentEndsWithError4) {
    Driver driver(true, std::string(2000, 'w'), With(100, 4));
    driver.Start();
    driver.Receive(Ack(0));
    // Only 1 to 4 are out, so 9 can't confirm anything that was sent. Unlike a late ACK, it ends
    // the transfer.
    const Step step = driver.Receive(Ack(9));
    EXPECT_EQ(step.oEnd, Ending::SyncError);
    EXPECT_EQ(Sent(step), Error(4, "Illegal TFTP operation"));
}

// The clock moves by exactly the wait the core asked for, and each expiry must repeat the same
// window. Waits start at the 250 ms floor, double with every expiry and stop growing at 5000 ms.
TEST(NegotiatedTransfer, ATimeoutResendsTheWholeWindowAndBacksOffUntilTheSilenceIsTooLong) {
    Driver driver(true, std::string(2000, 'w'), With(100, 4));
    driver.Start();
    driver.now += 40;
    driver.Receive(Ack(0));
    driver.now += 40;
    Step step = driver.Receive(Ack(2));
    const unsigned nFirst = *step.oRearmMs;
    EXPECT_EQ(nFirst, 250U);  // 40 ms round trips: the floor
    std::vector<unsigned> waits;
    std::uint64_t nSilence = 0;
    // The bound keeps a core that never gives up from hanging the test; the check on
    // `Ending::Timeout` below then fails instead.
    for (int i = 0; i < 100; ++i) {
        driver.now += *step.oRearmMs;
        nSilence += *step.oRearmMs;
        step = driver.Expire();
        if (step.oEnd) {
            break;
        }
        EXPECT_EQ(driver.BurstBlocks(step), (std::vector<unsigned>{3, 4, 5, 6}));
        // One past the last block of the burst, 3 + 4 = 7, which is how a burst says that all of
        // its blocks were sent before.
        EXPECT_EQ(step.burst->nFirstNew, 7U);  // nothing new
        waits.push_back(*step.oRearmMs);
    }
    EXPECT_EQ(step.oEnd, Ending::Timeout);
    // The waits 250, 500, 1000, 2000 and 4000 add up to 7750 ms. With 5000 ms for each wait after
    // that, the eleventh one brings the silence to 62750 and is the first to pass 60000.
    EXPECT_GE(nSilence, 60000U);
    // An ASSERT, because the next check reads six elements and would run past the end of a shorter
    // vector.
    ASSERT_GE(waits.size(), 6U);
    EXPECT_EQ(std::vector<unsigned>(waits.begin(), waits.begin() + 6),
              (std::vector<unsigned>{500, 1000, 2000, 4000, 5000, 5000}));
    // A fresh answer brings the timeout back to the estimate.
    Driver again(true, std::string(2000, 'w'), With(100, 4));
    again.Start();
    // The clock stands still in this second run: the doubling comes from the expiry itself and not
    // from the time that has passed. ACK 4 confirms the whole window and so drops the doubled
    // wait.
    const unsigned nEstimate = *again.Receive(Ack(0)).oRearmMs;
    EXPECT_EQ(again.Expire().oRearmMs, 2 * nEstimate);
    EXPECT_EQ(again.Receive(Ack(4)).oRearmMs, nEstimate);
}

// How a download answers a loss, step by step: each step waits nAfterMs
// (kArmed: the wait the last step armed), then takes an ACK or the timer's
// expiry, and sends the burst's blocks and arms the timer (kNone: leaves it
// running) as the row says. Every row starts with the OACK's ACK, its
// round trip the row's.
constexpr unsigned kArmed = ~0U;
constexpr unsigned kNone = ~0U;
constexpr int kExpiry = -1;

struct LossStep {
    unsigned nAfterMs;
    int nAck;  // kExpiry: the timer fires
    std::vector<unsigned> burst;
    unsigned nRearmMs;
};

struct LossCase {
    const char* name;
    std::optional<std::uint16_t> windowsize;
    bool bResendLostOnly;
    unsigned nRtoLinkFloorMs;
    unsigned nFirstRoundTripMs;  // of the OACK
    std::vector<LossStep> steps;
};

void PrintTo(const LossCase& row, std::ostream* pOut) {
    *pOut << row.name;
}

const LossCase kLossCases[] = {
    {"TodayATimeoutResendsTheWindow",
     4,
     false,
     0,
     40,
     {{kArmed, kExpiry, {1, 2, 3, 4}, 500}, {40, 4, {5, 6, 7, 8}, 250}}},
    {"ATimeoutResendsTheFirstBlockOnly",
     4,
     true,
     0,
     40,
     // The client held the window, its ACK was lost: block 1 brings it again.
     {{kArmed, kExpiry, {1}, 500}, {40, 4, {5, 6, 7, 8}, 250}}},
    {"AClientLackingTheFirstBlockTakesItThenAsksOn",
     4,
     true,
     0,
     40,
     {{kArmed, kExpiry, {1}, 500}, {40, 1, {2, 3, 4, 5}, 250}}},
    {"TodayARepeatedAckIsPassedOver",
     4,
     false,
     0,
     40,
     {{40, 4, {5, 6, 7, 8}, 250}, {40, 4, {}, kNone}, {kArmed, kExpiry, {5, 6, 7, 8}, 500}}},
    {"ARepeatedAckResendsAtOnceOnceUntilFreshBlocksAreAcknowledged",
     4,
     true,
     0,
     40,
     {{40, 4, {5, 6, 7, 8}, 250},
      {40, 4, {5, 6, 7, 8}, 250},  // a gap right after 4
      {1, 4, {}, kNone},           // the same gap told again
      {40, 8, {9, 10, 11, 12}, 250},
      {40, 8, {}, kNone},  // 5..8 were resent: no resend yet
      {kArmed, kExpiry, {9}, 500},
      {40, 12, {13, 14, 15, 16}, 250},  // 9 was resent
      {40, 16, {17, 18, 19, 20}, 250},  // 13..16 went once
      {40, 16, {17, 18, 19, 20}, 250}}},
    {"InLockStepADuplicatedAckDoublesOneBlockNotEveryOne",
     std::nullopt,
     true,
     0,
     40,
     {{40, 0, {1}, 250},  // the client's timer: DATA 1 was lost
      {40, 1, {2}, 250},
      {1, 1, {}, kNone},  // its answer to the resent DATA 1, twice
      {40, 2, {3}, 250},
      {40, 2, {3}, 250}}},  // 3 went once: its loss is answered at once
    {"ARepeatedAckDropsTheBackoff",
     4,
     true,
     0,
     40,
     {{kArmed, kExpiry, {1}, 500},
      {kArmed, kExpiry, {1}, 1000},
      {kArmed, kExpiry, {1}, 2000},
      {700, 0, {1, 2, 3, 4}, 250},  // the client hears us: what it lacks was lost
      {kArmed, kExpiry, {1}, 500}}},
    {"TodayTheFloorHoldsOnAFastLink",
     std::nullopt,
     false,
     0,
     2,
     {{2, 1, {2}, 250}, {kArmed, kExpiry, {2}, 500}}},
    {"AMeasuredFastLinkLowersTheFloor",
     std::nullopt,
     false,
     50,
     2,
     {{2, 1, {2}, 50}, {2, 2, {3}, 50}, {kArmed, kExpiry, {3}, 100}, {2, 3, {4}, 50}}},
    {"TheLinkFloorIsTwiceTheRoundTrip",
     std::nullopt,
     false,
     20,
     30,
     {{30, 1, {2}, 75}, {30, 2, {3}, 63}, {30, 3, {4}, 60}, {30, 4, {5}, 60}}},
    {"TheLinkFloorIsNeverAboveTheFloor",
     std::nullopt,
     false,
     20,
     200,
     {{200, 1, {2}, 500},
      {200, 2, {3}, 425},
      {200, 3, {4}, 368},
      {200, 4, {5}, 326},
      {200, 5, {6}, 294},
      {200, 6, {7}, 271},
      {200, 7, {8}, 253},
      {200, 8, {9}, 250}}},
};

class LossRecovery : public ::testing::TestWithParam<LossCase> {};

TEST_P(LossRecovery, ResendsWhatWasLost) {
    const LossCase& row = GetParam();
    Negotiation negotiation = With(100, row.windowsize);
    negotiation.bResendLostOnly = row.bResendLostOnly;
    negotiation.nRtoLinkFloorMs = row.nRtoLinkFloorMs;
    Driver driver(true, std::string(3000, 'l'), negotiation);
    driver.Start();
    driver.now += row.nFirstRoundTripMs;
    unsigned nArmedMs = *driver.Receive(Ack(0)).oRearmMs;
    int nStep = 0;
    for (const LossStep& s : row.steps) {
        SCOPED_TRACE(++nStep);
        driver.now += s.nAfterMs == kArmed ? nArmedMs : s.nAfterMs;
        const Step step = s.nAck == kExpiry
                              ? driver.Expire()
                              : driver.Receive(Ack(static_cast<std::uint16_t>(s.nAck)));
        EXPECT_EQ(driver.BurstBlocks(step), s.burst);
        EXPECT_FALSE(step.oEnd.has_value());
        if (s.nRearmMs == kNone) {
            EXPECT_FALSE(step.oRearmMs.has_value());
        } else {
            ASSERT_TRUE(step.oRearmMs.has_value());
            EXPECT_EQ(*step.oRearmMs, s.nRearmMs);
            nArmedMs = *step.oRearmMs;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(NegotiatedTransfer, LossRecovery, ::testing::ValuesIn(kLossCases),
                         kestrin::test::CaseName());

// A client that never answers: how often its first packet goes out, and
// when the transfer gives up, with and without the bounds.
struct SilentCase {
    const char* name;
    bool bRead;
    Negotiation negotiation;
    unsigned nSendsMax;
    unsigned nGiveUpMs;
    std::uint16_t nFirstOpcode;      // what goes out: OACK, DATA or ACK
    std::vector<unsigned> sentAtMs;  // each send, from the first
    std::uint64_t nGaveUpAtMs;
};

void PrintTo(const SilentCase& row, std::ostream* pOut) {
    *pOut << row.name;
}

Negotiation WithTimeout(std::uint8_t nSeconds) {
    Negotiation negotiation;
    negotiation.granted.timeout = nSeconds;
    return negotiation;
}

// Sends 0 ms, 1, 3, 7, 12, 17 ... 57 s apart: RFC 6298's first second,
// doubled on each expiry up to 5 s, until 60 s of silence.
std::vector<unsigned> TodaysSchedule() {
    std::vector<unsigned> sent = {0, 1000, 3000, 7000};
    for (unsigned n = 12000; n < 60000; n += 5000) {
        sent.push_back(n);
    }
    return sent;
}

std::vector<unsigned> EverySecond(unsigned nCount) {
    std::vector<unsigned> sent;
    for (unsigned i = 0; i < nCount; ++i) {
        sent.push_back(1000 * i);
    }
    return sent;
}

// The bounded rows wait out the time bound in silence after their last send.
const SilentCase kSilentCases[] = {
    {"NoBoundIsTheTimersPatience", true, Negotiation{}, 0, 0, 3, TodaysSchedule(), 62000},
    {"NoBoundWithTimeout1SendsEverySecond", true, WithTimeout(1), 0, 0, 6, EverySecond(60), 60000},
    {"PlainDownloadStopsAtItsSends",
     true,
     Negotiation{},
     4,
     15000,
     3,
     {0, 1000, 3000, 7000},
     15000},
    {"TheOackStopsAtItsSends", true, With(1468, 16), 4, 15000, 6, {0, 1000, 3000, 7000}, 15000},
    {"Timeout1SetsTheIntervalNotTheCount", true, WithTimeout(1), 4, 15000, 6, EverySecond(4),
     15000},
    {"ALongTimeoutStretchesTheTimeToItsSendsAndOneMore",
     true,
     WithTimeout(10),
     4,
     15000,
     6,
     {0, 10000, 20000, 30000},
     50000},
    {"TheTimeAloneCutsALongTimeout", true, WithTimeout(10), 0, 15000, 6, {0, 10000}, 15000},
    // Stretched past what 32 bits of milliseconds hold: the silence ends it.
    {"AHugeSendCountStretchesTheTimeWithoutWrapping", true, WithTimeout(1), 4294967, 15000, 6,
     EverySecond(60), 60000},
    {"TheTimeAloneCutsTheLastWait", true, Negotiation{}, 0, 10000, 3, {0, 1000, 3000, 7000}, 10000},
    {"TheSendsAloneGiveUpOneTimeoutAfterTheLast", true, Negotiation{}, 2, 0, 3, {0, 1000}, 3000},
    {"UploadAck0StopsAtItsSends", false, Negotiation{}, 3, 15000, 4, {0, 1000, 3000}, 15000},
    {"UploadOackStopsAtItsSends", false, With(1024, 4), 3, 15000, 6, {0, 1000, 3000}, 15000},
};

class SilentClient : public ::testing::TestWithParam<SilentCase> {};

TEST_P(SilentClient, SendsThenGivesUp) {
    const SilentCase& row = GetParam();
    Negotiation negotiation = row.negotiation;
    negotiation.nUnansweredSendsMax = row.nSendsMax;
    negotiation.nUnansweredGiveUpMs = row.nGiveUpMs;
    Driver driver(row.bRead, std::string(5000, 's'), negotiation);
    const std::uint64_t nStart = driver.now;
    Step step = driver.Start();
    std::vector<unsigned> sentAt;
    for (int i = 0; i < 200 && !step.oEnd; ++i) {
        const Bytes packet =
            step.burst ? Joined(driver.core.WindowPacket(step.burst->nFirst)) : Sent(step);
        if (!packet.empty()) {
            EXPECT_EQ(kestrin::test::Opcode(packet), row.nFirstOpcode);
            sentAt.push_back(static_cast<unsigned>(driver.now - nStart));
        }
        ASSERT_TRUE(step.oRearmMs.has_value());
        driver.now += *step.oRearmMs;
        step = driver.Expire();
    }
    EXPECT_EQ(sentAt, row.sentAtMs);
    EXPECT_EQ(step.oEnd, Ending::Timeout);
    EXPECT_EQ(driver.now - nStart, row.nGaveUpAtMs);
}

INSTANTIATE_TEST_SUITE_P(NegotiatedTransfer, SilentClient, ::testing::ValuesIn(kSilentCases),
                         kestrin::test::CaseName());

// The bounds hold only until the client's first answer. Each row: after how
// many expiries the client answers the OACK (never: -1) and how long after
// the last OACK; then it goes silent. A silent client gets four OACKs and is
// given up 15 s after the first; one that answered, the third OACK or, on
// its own 5 s resend, in the quiet after the fourth, has the timer's full
// patience.
TEST(NegotiatedTransfer, TheBoundsOnASilentClientEndAtItsFirstAnswer) {
    struct Row {
        const char* name;
        int nAnswerAfter;
        unsigned nDelayMs;
    };
    for (const Row& row : {Row{"silent", -1, 0}, Row{"answers the third OACK", 2, 500},
                           Row{"answers in the quiet after the fourth", 3, 5000}}) {
        SCOPED_TRACE(row.name);
        Negotiation negotiation = With(100, 4);
        negotiation.nUnansweredSendsMax = 4;
        negotiation.nUnansweredGiveUpMs = 15000;
        Driver driver(true, std::string(2000, 'a'), negotiation);
        const std::uint64_t nStart = driver.now;
        Step step = driver.Start();
        int nOacks = 1;
        for (int i = 0; i < 100 && !step.oEnd && i != row.nAnswerAfter; ++i) {
            driver.now += *step.oRearmMs;
            step = driver.Expire();
            nOacks += step.send.empty() ? 0 : 1;
        }
        if (row.nAnswerAfter < 0) {
            EXPECT_EQ(step.oEnd, Ending::Timeout);
            EXPECT_EQ(nOacks, 4);
            EXPECT_EQ(driver.now - nStart, 15000U);
            continue;
        }
        ASSERT_FALSE(step.oEnd.has_value());
        ASSERT_GT(*step.oRearmMs, row.nDelayMs);
        driver.now += row.nDelayMs;
        step = driver.Receive(Ack(0));
        EXPECT_EQ(driver.BurstBlocks(step), (std::vector<unsigned>{1, 2, 3, 4}));
        const std::uint64_t nAnsweredAt = driver.now;
        int nResends = 0;
        for (int i = 0; i < 100 && !step.oEnd; ++i) {
            driver.now += *step.oRearmMs;
            step = driver.Expire();
            nResends += step.burst ? 1 : 0;
        }
        EXPECT_EQ(step.oEnd, Ending::Timeout);
        EXPECT_GE(driver.now - nAnsweredAt, 60000U);
        EXPECT_GT(nResends, 4);
    }
}

// On the shared service port an ACK of the OACK may be forged blind: the
// bounds hold on until the first ACK of a DATA block. Each row: whether the
// window opens by ACKs, whether DATA 1 is acknowledged, and how often the
// last packet out is resent before the transfer gives up.
TEST(NegotiatedTransfer, OnTheServicePortTheFirstAnswerIsAnAckOfData) {
    struct Row {
        bool bOpenByAcks;
        bool bAckData1;
        int nResends;  // -1: the timer's full patience, 60 s of silence
    };
    for (const Row& row : {Row{false, false, -1}, Row{true, false, 2}, Row{true, true, -1}}) {
        SCOPED_TRACE(testing::Message() << row.bOpenByAcks << row.bAckData1);
        Negotiation negotiation = With(100, 4);
        negotiation.nUnansweredSendsMax = 4;
        negotiation.nUnansweredGiveUpMs = 15000;
        negotiation.bOpenWindowByAcks = row.bOpenByAcks;
        Driver driver(true, std::string(2000, 'p'), negotiation);
        driver.Start();
        driver.now += 10;
        Step step = driver.Receive(Ack(0));
        if (row.bAckData1) {
            driver.now += 10;
            step = driver.Receive(Ack(1));
        }
        const std::uint64_t nSilentFrom = driver.now;
        int nResends = 0;
        for (int i = 0; i < 100 && !step.oEnd; ++i) {
            driver.now += *step.oRearmMs;
            step = driver.Expire();
            nResends += step.send.empty() && !step.burst ? 0 : 1;
        }
        EXPECT_EQ(step.oEnd, Ending::Timeout);
        if (row.nResends < 0) {
            EXPECT_GE(driver.now - nSilentFrom, 60000U);
        } else {
            EXPECT_EQ(nResends, row.nResends);
        }
    }
}

// A window that opens as ACKs come: one block until the first ACK of a
// DATA block, then one more for each block acknowledged, up to the granted
// window; a timeout resends what is out and opens nothing.
struct OpeningStep {
    int nAck;  // -1: the timer fires
    std::vector<unsigned> burst;
    std::uint64_t nFirstNew;
};

TEST(NegotiatedTransfer, AWindowOpenedByAcksGrowsOnlyAsBlocksAreAcknowledged) {
    Negotiation negotiation = With(100, 8);
    negotiation.bOpenWindowByAcks = true;
    Driver driver(true, std::string(4000, 'o'), negotiation);
    driver.Start();
    const OpeningStep steps[] = {
        {0, {1}, 1},                                 // a blind ACK of the OACK: one block
        {-1, {1}, 2},                                // resent alone
        {0, {}, 0},                                  // a repeated ACK 0 changes nothing
        {1, {2, 3}, 2},                              // 1 acknowledged: room for two
        {3, {4, 5, 6, 7}, 4},                        // 2 more: room for four
        {5, {6, 7, 8, 9, 10, 11}, 8},                // 2 of the 4, the rest lost: six
        {11, {12, 13, 14, 15, 16, 17, 18, 19}, 12},  // the granted 8 at most
        {19, {20, 21, 22, 23, 24, 25, 26, 27}, 20},
    };
    for (const OpeningStep& row : steps) {
        SCOPED_TRACE(row.nAck);
        const Step step = row.nAck < 0 ? driver.Expire()
                                       : driver.Receive(Ack(static_cast<std::uint16_t>(row.nAck)));
        EXPECT_EQ(driver.BurstBlocks(step), row.burst);
        if (step.burst) {
            EXPECT_EQ(step.burst->nFirstNew, row.nFirstNew);
        }
    }
}

// A granted timeout of 3 seconds becomes 3000 ms and replaces both the estimate and the doubling:
// the wait after an expiry is the same as the first.
TEST(NegotiatedTransfer, ANegotiatedTimeoutFixesTheTimer) {
    Negotiation negotiation = With(std::nullopt, std::nullopt);
    negotiation.granted.timeout = 3;
    Driver driver(true, std::string(2000, 't'), negotiation);
    EXPECT_EQ(driver.Start().oRearmMs, 3000U);
    EXPECT_EQ(driver.Expire().oRearmMs, 3000U);
}

// A round trip an earlier transfer to the client measured sets the first
// wait: never below the floor, never above the first value for a path not
// measured; the transfer's own first sample starts its estimate afresh.
struct RememberedRoundTripCase {
    const char* name;
    std::optional<RoundTrip> remembered;
    std::optional<unsigned> timeoutS;
    unsigned nRtoLinkFloorMs;
    unsigned nFirstWaitMs;
    unsigned nWaitAfterAck0At2Ms;
};

void PrintTo(const RememberedRoundTripCase& row, std::ostream* pOut) {
    *pOut << row.name;
}

const RememberedRoundTripCase kRememberedRoundTrips[] = {
    {"NothingRememberedWaitsOneSecond", std::nullopt, std::nullopt, 50, 1000, 50},
    {"ALanStartsAtTheFloor", RoundTrip{2, 1}, std::nullopt, 50, 250, 50},
    {"ALanWithoutALinkFloorStaysAtTheFloor", RoundTrip{2, 1}, std::nullopt, 0, 250, 250},
    {"ASlowPathStartsAboveTheFloor", RoundTrip{400, 100}, std::nullopt, 50, 800, 50},
    {"AVerySlowPathStartsNoLaterThanAnUnmeasuredOne", RoundTrip{3000, 2000}, std::nullopt, 50, 1000,
     50},
    {"ANegotiatedTimeoutStillFixesIt", RoundTrip{2, 1}, 3, 50, 3000, 3000},
};

class RememberedRoundTrip : public ::testing::TestWithParam<RememberedRoundTripCase> {};

TEST_P(RememberedRoundTrip, StartsTheTimer) {
    const RememberedRoundTripCase& row = GetParam();
    Negotiation negotiation = With(100, 4);
    negotiation.granted.timeout = row.timeoutS;
    negotiation.nRtoLinkFloorMs = row.nRtoLinkFloorMs;
    negotiation.oRoundTrip = row.remembered;
    Driver driver(true, std::string(3000, 'r'), negotiation);
    EXPECT_EQ(driver.Start().oRearmMs, row.nFirstWaitMs);
    EXPECT_FALSE(driver.core.MeasuredRoundTrip().has_value()) << "a remembered one is not new";
    driver.now += 2;
    EXPECT_EQ(driver.Receive(Ack(0)).oRearmMs, row.nWaitAfterAck0At2Ms);
    ASSERT_TRUE(driver.core.MeasuredRoundTrip().has_value());
}

INSTANTIATE_TEST_SUITE_P(NegotiatedTransfer, RememberedRoundTrip,
                         ::testing::ValuesIn(kRememberedRoundTrips), kestrin::test::CaseName());

// A client may ask for `tsize` only to learn the file's size and then stop with an ERROR. While
// the OACK is still unanswered this counts as an ending of its own, not as the `StateError` of a
// broken transfer.
TEST(NegotiatedTransfer, AnErrorAnsweringTheOackIsASizeQuery) {
    Driver driver(true, std::string(2000, 'q'), With(std::nullopt, std::nullopt, 2000));
    driver.Start();
    const Step step = driver.Receive(Error(8, "size only"));
    EXPECT_EQ(step.oEnd, Ending::SizeQuery);
    EXPECT_TRUE(step.send.empty());  // an ERROR is never answered
}

// A client's ERROR in place of an ACK: delivered once it has been sent the
// whole file (PXELINUX closes with ERROR 0 on holding its tsize bytes of a
// file whose size is a multiple of its block), a failure before.
struct ClientErrorCase {
    const char* name;
    std::size_t nSize;
    Negotiation negotiation;
    std::vector<std::uint16_t> acks;  // the client's ACKs before its ERROR
    Bytes error;
    Ending eEnding;
};

class NegotiatedTransferClientError : public ::testing::TestWithParam<ClientErrorCase> {};

TEST_P(NegotiatedTransferClientError, EndsTheTransfer) {
    const ClientErrorCase& row = GetParam();
    Driver driver(true, std::string(row.nSize, 'c'), row.negotiation);
    driver.Start();
    for (const std::uint16_t nBlock : row.acks) {
        ASSERT_FALSE(driver.Receive(Ack(nBlock)).oEnd.has_value()) << nBlock;
    }
    const Step step = driver.Receive(row.error);
    EXPECT_EQ(step.oEnd, row.eEnding);
    EXPECT_TRUE(step.send.empty());  // an ERROR is never answered
}

const Bytes kFileClose = Error(0, "No error, file close");

INSTANTIATE_TEST_SUITE_P(Endings, NegotiatedTransferClientError,
                         ::testing::Values(ClientErrorCase{"PxelinuxHoldingItsTsizeBytes",
                                                           1024,
                                                           With(std::nullopt, std::nullopt, 1024),
                                                           {0, 1},
                                                           kFileClose,
                                                           Ending::Success},
                                           ClientErrorCase{"AfterTheShortLastBlock",
                                                           600,
                                                           With(std::nullopt, std::nullopt),
                                                           {0, 1},
                                                           kFileClose,
                                                           Ending::Success},
                                           ClientErrorCase{"WindowHoldingTheWholeFile",
                                                           1024,
                                                           With(512, 4),
                                                           {0},
                                                           kFileClose,
                                                           Ending::Success},
                                           ClientErrorCase{"BeforeTheWholeFile",
                                                           2000,
                                                           With(std::nullopt, std::nullopt, 2000),
                                                           {0, 1},
                                                           kFileClose,
                                                           Ending::StateError},
                                           ClientErrorCase{"AnotherCodeAfterTheWholeFile",
                                                           1024,
                                                           With(std::nullopt, std::nullopt, 1024),
                                                           {0, 1},
                                                           Error(3, "Disk full"),
                                                           Ending::StateError},
                                           ClientErrorCase{"WithoutItsCode",
                                                           1024,
                                                           With(std::nullopt, std::nullopt, 1024),
                                                           {0, 1},
                                                           Bytes{0, 5, 0},
                                                           Ending::StateError}),
                         kestrin::test::CaseName());

TEST(NegotiatedTransfer, WithoutOptionsTheTransferStartsAsTheBaseProtocolDoes) {
    Driver driver(true, std::string(600, 'p'), Negotiation{});
    const Step step = driver.Start();
    EXPECT_TRUE(step.send.empty());
    EXPECT_EQ(driver.BurstBlocks(step), (std::vector<unsigned>{1}));
    EXPECT_EQ(driver.core.WindowPacket(1).Size(), 516U);
    // A late duplicate is passed over instead of ending the transfer.
    driver.Receive(Ack(1));
    EXPECT_FALSE(driver.Receive(Ack(0)).oEnd.has_value());
    // A packet out of place is told to the client.
    const Step wrong = driver.Receive(Data(1, "x"));
    EXPECT_EQ(wrong.oEnd, Ending::StateError);
    EXPECT_EQ(Sent(wrong), Error(4, "Illegal TFTP operation"));
}

// With a window of 3, ACKs are due at blocks 3 and 6. Block 7 carries 3 bytes instead of 8, which
// makes it the last, and it is acknowledged at once although its window isn't full.
TEST(NegotiatedTransfer, UploadAcknowledgesEveryWindowAndTheLastBlock) {
    Driver driver(false, "", With(8, 3));
    EXPECT_EQ(kestrin::test::Opcode(Sent(driver.Start())), 6);  // the OACK, answered by DATA 1
    std::vector<int> acks;
    for (std::uint16_t nBlock = 1; nBlock <= 7; ++nBlock) {
        const Step step = driver.Receive(Data(nBlock, nBlock < 7 ? "12345678" : "end"));
        ASSERT_TRUE(step.note.has_value());
        // A step with nothing to send is recorded as -1, so the list shows the silent blocks as
        // well as the acknowledged ones.
        acks.push_back(step.send.empty() ? -1 : kestrin::test::Block(Sent(step)));
        if (nBlock == 7) {
            EXPECT_EQ(step.oEnd, Ending::Success);
        }
    }
    EXPECT_EQ(acks, (std::vector<int>{-1, -1, 3, -1, -1, 6, 7}));
    std::string expected;
    for (int i = 0; i < 6; ++i) {
        expected += "12345678";
    }
    EXPECT_EQ(driver.file.written, expected + "end");
}

TEST(NegotiatedTransfer, UploadGapsAreAcknowledgedOnceAndDuplicatesPassedOver) {
    Driver driver(false, "", With(8, 4));
    driver.Start();
    driver.Receive(Data(1, "aaaaaaaa"));
    driver.Receive(Data(2, "bbbbbbbb"));
    // Block 3 is lost: 4 shows the gap, and the last block in order is
    // acknowledged once, not for every later block of the window.
    Step step = driver.Receive(Data(4, "dddddddd"));
    EXPECT_EQ(Sent(step), Ack(2));
    step = driver.Receive(Data(5, "eeeeeeee"));
    // Block 5 is just as out of order as 4, but the client already has ACK 2 for this gap. A
    // second one would make it resend the window twice.
    EXPECT_TRUE(step.send.empty());
    // A repeat of the last block in order: its ACK may have been lost.
    EXPECT_EQ(Sent(driver.Receive(Data(2, "bbbbbbbb"))), Ack(2));
    // An older one changes nothing.
    step = driver.Receive(Data(1, "aaaaaaaa"));
    EXPECT_TRUE(step.send.empty());
    EXPECT_FALSE(step.oEnd.has_value());
    // One from far ahead of the window is an error.
    step = driver.Receive(Data(40, "zz"));
    // Blocks 3 to 6 could be on their way after ACK 2. Block 40 can't belong to that window, so it
    // is no sign of loss and ends the upload.
    EXPECT_EQ(step.oEnd, Ending::SyncError);
    EXPECT_EQ(Sent(step), Error(4, "Illegal TFTP operation"));
    // Blocks 4 and 5 were discarded, not kept for later: only blocks in order reach the file, so
    // the client has to send everything after block 2 again.
    EXPECT_EQ(driver.file.written, "aaaaaaaabbbbbbbb");
    EXPECT_FALSE(driver.file.bCommitted);
}

// No block size was granted, so blocks are 512 bytes and an empty DATA 1 is already the last. The
// upload then holds 0 bytes where `tsize` announced 511, and the client gets an ERROR (opcode 5)
// in place of the final ACK.
TEST(NegotiatedTransfer, AnUploadThatEndsAtAnotherSizeThanItsTsizeIsNotCommitted) {
    Driver driver(false, "", With(std::nullopt, std::nullopt, 511));
    driver.Start();
    const Step step = driver.Receive(Data(1, ""));
    EXPECT_EQ(step.oEnd, Ending::StateError);
    EXPECT_EQ(kestrin::test::Opcode(Sent(step)), 5);
    EXPECT_FALSE(driver.file.bCommitted);
}

TEST(NegotiatedTransfer, WindowsWrapPast65535) {
    // 70000 full blocks of 8 bytes leave no short one, so an empty block 70001 has to mark the
    // end. On the wire it is number 70001 - 65536 = 4465, which the core must map back to the
    // right place in the file.
    Driver driver(true, std::string(std::size_t{70000} * 8, 'x'), With(8, 16));
    driver.Start();
    Step step = driver.Receive(Ack(0));
    std::uint64_t nAcked = 0;
    while (!step.oEnd && nAcked < 80000) {
        // Each burst is answered with the ACK of its last block, in the 64-bit count. The cast
        // below cuts it to 16 bits as the packet format does. The limit of 80000 stops the loop if
        // the end is never recognised.
        nAcked = step.burst->nFirst + step.burst->nCount - 1;
        step = driver.Receive(Ack(static_cast<std::uint16_t>(nAcked)));
    }
    EXPECT_EQ(step.oEnd, Ending::Success);
    EXPECT_EQ(nAcked, 70001U);  // the empty block after the last full one
}

// What a download's window holds: nothing until its blocks go out, then
// each slot no more than its first block needed; what it reserved when it
// was negotiated: the window's slots of blksize + 4 bytes, never more slots
// than the file has blocks. Both go back when the transfer does.
struct WindowMemoryCase {
    const char* name;
    bool bRead;
    std::size_t nFileSize;
    std::uint16_t nBlksize;
    std::uint16_t nWindow;
    std::uint64_t nReserved;
    std::uint64_t nHeldAfterFirstBurst;
};

void PrintTo(const WindowMemoryCase& row, std::ostream* pOut) {
    *pOut << row.name;
}

// A slot of a 100-byte block.
constexpr std::uint64_t kSlot100 = 104;

class WindowMemoryOfADownload : public ::testing::TestWithParam<WindowMemoryCase> {};

TEST_P(WindowMemoryOfADownload, IsReservedWhenNegotiatedAndHeldAsBlocksGoOut) {
    const WindowMemoryCase& row = GetParam();
    WindowMemory memory;
    Negotiation negotiation = With(row.nBlksize, row.nWindow);
    negotiation.pWindowMemory = &memory;
    auto pDriver =
        std::make_unique<Driver>(row.bRead, std::string(row.nFileSize, 'm'), negotiation);
    EXPECT_EQ(memory.Reserved(), row.nReserved);
    pDriver->Start();
    EXPECT_EQ(memory.Held(), 0U) << "a request not yet answered holds no window";
    const Step step = pDriver->Receive(row.bRead ? Ack(0) : Data(1, "x"));
    EXPECT_EQ(memory.Held(), row.nHeldAfterFirstBurst);
    EXPECT_LE(memory.Held(), memory.Reserved());
    if (step.burst) {
        // Every packet of the burst is whole, however little its slot holds.
        for (std::uint64_t n = step.burst->nFirst; n < step.burst->nFirst + step.burst->nCount;
             ++n) {
            const Bytes packet = Joined(pDriver->core.WindowPacket(n));
            EXPECT_EQ(packet.size(), 4 + std::min<std::size_t>(
                                             row.nBlksize, row.nFileSize - (n - 1) * row.nBlksize));
            EXPECT_EQ(kestrin::test::Block(packet), n);
        }
    }
    pDriver.reset();
    EXPECT_EQ(memory.Held(), 0U);
    EXPECT_EQ(memory.Reserved(), 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, WindowMemoryOfADownload,
    ::testing::Values(
        // One block of one byte, whatever the window and block size asked.
        WindowMemoryCase{"OneByteLargestWindow", true, 1, 65464, 65535, 65468, 5},
        WindowMemoryCase{"OneByteLockStep", true, 1, 65464, 1, 65468, 5},
        WindowMemoryCase{"EmptyFile", true, 0, 1428, 16, 1432, 4},
        // Three blocks, the last short: three slots, the last one small.
        WindowMemoryCase{"FewerBlocksThanTheWindow", true, 250, 100, 16, 3 * kSlot100,
                         2 * kSlot100 + 54},
        // A multiple of the block size ends with an empty block of its own.
        WindowMemoryCase{"ExactMultipleEndsWithAnEmptyBlock", true, 300, 100, 16, 4 * kSlot100,
                         3 * kSlot100 + 4},
        WindowMemoryCase{"MoreBlocksThanTheWindow", true, 1040, 100, 4, 4 * kSlot100, 4 * kSlot100},
        WindowMemoryCase{"AnUploadHoldsNoWindow", false, 0, 1428, 16, 0, 0}),
    kestrin::test::CaseName());

// Where the host allows it and the file offers a mapping, a download of a
// large file that negotiated a block size or a window sends each block from
// the mapping behind a header of the window's own: the file is never read,
// and the window gives back the memory it reserved. A small file, the base
// protocol's 512-byte lock-step blocks, and a host that does not ask, read
// as before.
struct MappedSendCase {
    const char* name;
    std::size_t nFileSize;
    Negotiation negotiation;
    bool bSentFromMapping;
};

void PrintTo(const MappedSendCase& row, std::ostream* pOut) {
    *pOut << row.name;
}

Negotiation FromMapping(Negotiation negotiation, bool bAllowed = true) {
    negotiation.bSendFromMapping = bAllowed;
    return negotiation;
}

class MappedSend : public ::testing::TestWithParam<MappedSendCase> {};

TEST_P(MappedSend, SendsTheFileWholeFromWhereItLies) {
    const MappedSendCase& row = GetParam();
    std::string content;
    for (int i = 0; content.size() < row.nFileSize; ++i) {
        content += std::to_string(i) + ",";
    }
    content.resize(row.nFileSize);
    WindowMemory memory;
    Negotiation negotiation = row.negotiation;
    negotiation.pWindowMemory = &memory;
    Driver driver(true, content, negotiation);
    driver.file.bMapped = true;
    Step step = driver.Start();
    if (!step.send.empty()) {
        step = driver.Receive(Ack(0));  // the OACK's
    }
    std::string received;
    for (int i = 0; i < 1000 && step.burst; ++i) {
        const std::uint64_t nEnd = step.burst->nFirst + step.burst->nCount;
        for (std::uint64_t n = step.burst->nFirst; n < nEnd; ++n) {
            const kestrin::core::PacketParts packet = driver.core.WindowPacket(n);
            if (row.bSentFromMapping) {
                EXPECT_EQ(packet.head.size(), 4U) << "block " << n << " has a header of its own";
            }
            received += kestrin::test::Payload(Joined(packet));
        }
        if (row.bSentFromMapping) {
            EXPECT_EQ(memory.Reserved() + memory.Held(), 0U);
        }
        step = driver.Receive(Ack(static_cast<std::uint16_t>(nEnd - 1)));
    }
    EXPECT_EQ(step.oEnd, Ending::Success);
    EXPECT_EQ(received, content);
    EXPECT_EQ(driver.core.SendsFromMapping(), row.bSentFromMapping);
    EXPECT_EQ(driver.file.Reads() == 0, row.bSentFromMapping);
}

constexpr std::size_t kLarge = NegotiatedTransfer::kMappedSizeMin;

INSTANTIATE_TEST_SUITE_P(
    Transfers, MappedSend,
    ::testing::Values(
        MappedSendCase{"WindowedBlocks", kLarge + 1250, FromMapping(With(8000, 4)), true},
        // The last block is an empty one of its own.
        MappedSendCase{"AMultipleOfTheBlockSize", std::size_t{40} * 8000,
                       FromMapping(With(8000, 4)), true},
        MappedSendCase{"LargeBlocksInLockStep", kLarge + 2500,
                       FromMapping(With(60000, std::nullopt)), true},
        MappedSendCase{"ASmallFile", kLarge - 1, FromMapping(With(8000, 4)), false},
        MappedSendCase{"BaseProtocolBlocks", kLarge + 1250, FromMapping(Negotiation{}), false},
        MappedSendCase{"NotAllowed", kLarge + 1250, FromMapping(With(8000, 4), false), false}),
    kestrin::test::CaseName());

// A file that grew since it was opened has more blocks than its window
// reserved for: the window grows past the reservation as far as the budget
// lets it, and only as far, and the file still goes out whole and in order,
// as slots are added between those in flight.
TEST(NegotiatedTransfer, AFileThatGrewIsSentWholeWithinTheBudget) {
    const std::string content = [] {
        std::string text;
        for (int i = 0; text.size() < 1500; ++i) {
            text += std::to_string(i) + ",";
        }
        return text;
    }();
    WindowMemory memory;
    memory.SetBudget(2 * kSlot100);
    Negotiation negotiation = With(100, 4);
    negotiation.pWindowMemory = &memory;
    Driver driver(true, content, negotiation, 150);  // two blocks when it was opened
    EXPECT_EQ(memory.Reserved(), 2 * kSlot100);
    std::map<std::uint64_t, std::string> received;
    const auto take = [&](const Step& step) {
        for (std::uint64_t n = step.burst ? step.burst->nFirst : 1;
             step.burst && n < step.burst->nFirst + step.burst->nCount; ++n) {
            const Bytes packet = Joined(driver.core.WindowPacket(n));
            EXPECT_EQ(kestrin::test::Block(packet), n);
            received[n] = std::string(packet.begin() + 4, packet.end());
        }
    };
    driver.Start();
    Step step = driver.Receive(Ack(0));
    take(step);
    EXPECT_EQ(driver.BurstBlocks(step), (std::vector<unsigned>{1, 2}))
        << "the budget has room for no more";
    // Another transfer gave its window back: this one may grow again, with
    // block 2 still in flight, its slot in the middle of the ring.
    memory.SetBudget(10 * kSlot100);
    step = driver.Receive(Ack(1));
    take(step);
    EXPECT_EQ(driver.BurstBlocks(step), (std::vector<unsigned>{2, 3, 4, 5}));
    EXPECT_EQ(memory.Reserved(), 4 * kSlot100);
    for (int i = 0; i < 100 && !step.oEnd; ++i) {
        ASSERT_TRUE(step.burst.has_value());
        // Every other ACK takes one block only, so the ring turns unevenly.
        const std::uint64_t nAck =
            i % 2 == 0 ? step.burst->nFirst : step.burst->nFirst + step.burst->nCount - 1;
        step = driver.Receive(Ack(static_cast<std::uint16_t>(nAck)));
        take(step);
    }
    EXPECT_EQ(step.oEnd, Ending::Success);
    std::string whole;
    for (const auto& [nBlock, strData] : received) {
        whole += strData;
    }
    EXPECT_TRUE(whole == content) << whole.size();
    EXPECT_LE(memory.Held(), memory.Reserved());
}

}  // namespace
