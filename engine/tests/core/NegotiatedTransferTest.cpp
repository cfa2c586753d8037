// The option policy's transfer core driven directly, with a stepped clock in
// milliseconds: the OACK, windows of blocks, losses, duplicates, the
// millisecond timer and the endings told to the client.
#include <gtest/gtest.h>

#include <cstdint>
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
using kestrin::core::Step;
using kestrin::test::Ack;
using kestrin::test::Bytes;
using kestrin::test::Data;
using kestrin::test::Error;
using kestrin::test::MemoryBlockFile;
using kestrin::test::PrintTo;  // gtest prints each row as its name
using kestrin::test::Sent;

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
    Driver(bool bRead, std::string strContent, const Negotiation& negotiation)
        : file(std::move(strContent)), core(bRead, false, file.content.size(), negotiation) {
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
                blocks.push_back(kestrin::test::Block(
                    Bytes(core.WindowPacket(n).begin(), core.WindowPacket(n).end())));
            }
        }
        return blocks;
    }

    MemoryBlockFile file;
    NegotiatedTransfer core;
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
    EXPECT_EQ(driver.core.WindowPacket(11).size(), 4U + 40U);
    EXPECT_EQ(driver.Receive(Ack(11)).oEnd, Ending::Success);
}

TEST(NegotiatedTransfer, AnAckInsideTheWindowSendsAgainFromTheBlockAfterIt) {
    Driver driver(true, std::string(2000, 'w'), With(100, 4));
    driver.Start();
    driver.Receive(Ack(0));                    // 1..4 out
    const Step step = driver.Receive(Ack(2));  // 3 and 4 were lost
    EXPECT_EQ(driver.BurstBlocks(step), (std::vector<unsigned>{3, 4, 5, 6}));
    EXPECT_EQ(step.burst->nFirstNew, 5U);  // only 5 and 6 are news to the monitor
}

TEST(NegotiatedTransfer, DuplicateAndLateAcksChangeNothing) {
    Driver driver(true, std::string(2000, 'w'), With(100, 4));
    driver.Start();
    driver.Receive(Ack(0));
    driver.Receive(Ack(4));  // 5..8 out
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
    const Step step = driver.Receive(Ack(9));
    EXPECT_EQ(step.oEnd, Ending::SyncError);
    EXPECT_EQ(Sent(step), Error(4, "Illegal TFTP operation"));
}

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
    for (int i = 0; i < 100; ++i) {
        driver.now += *step.oRearmMs;
        nSilence += *step.oRearmMs;
        step = driver.Expire();
        if (step.oEnd) {
            break;
        }
        EXPECT_EQ(driver.BurstBlocks(step), (std::vector<unsigned>{3, 4, 5, 6}));
        EXPECT_EQ(step.burst->nFirstNew, 7U);  // nothing new
        waits.push_back(*step.oRearmMs);
    }
    EXPECT_EQ(step.oEnd, Ending::Timeout);
    EXPECT_GE(nSilence, 60000U);
    ASSERT_GE(waits.size(), 6U);
    EXPECT_EQ(std::vector<unsigned>(waits.begin(), waits.begin() + 6),
              (std::vector<unsigned>{500, 1000, 2000, 4000, 5000, 5000}));
    // A fresh answer brings the timeout back to the estimate.
    Driver again(true, std::string(2000, 'w'), With(100, 4));
    again.Start();
    const unsigned nEstimate = *again.Receive(Ack(0)).oRearmMs;
    EXPECT_EQ(again.Expire().oRearmMs, 2 * nEstimate);
    EXPECT_EQ(again.Receive(Ack(4)).oRearmMs, nEstimate);
}

TEST(NegotiatedTransfer, ANegotiatedTimeoutFixesTheTimer) {
    Negotiation negotiation = With(std::nullopt, std::nullopt);
    negotiation.granted.timeout = 3;
    Driver driver(true, std::string(2000, 't'), negotiation);
    EXPECT_EQ(driver.Start().oRearmMs, 3000U);
    EXPECT_EQ(driver.Expire().oRearmMs, 3000U);
}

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
    EXPECT_EQ(driver.core.WindowPacket(1).size(), 516U);
    // A late duplicate is passed over instead of ending the transfer.
    driver.Receive(Ack(1));
    EXPECT_FALSE(driver.Receive(Ack(0)).oEnd.has_value());
    // A packet out of place is told to the client.
    const Step wrong = driver.Receive(Data(1, "x"));
    EXPECT_EQ(wrong.oEnd, Ending::StateError);
    EXPECT_EQ(Sent(wrong), Error(4, "Illegal TFTP operation"));
}

TEST(NegotiatedTransfer, UploadAcknowledgesEveryWindowAndTheLastBlock) {
    Driver driver(false, "", With(8, 3));
    EXPECT_EQ(kestrin::test::Opcode(Sent(driver.Start())), 6);  // the OACK, answered by DATA 1
    std::vector<int> acks;
    for (std::uint16_t nBlock = 1; nBlock <= 7; ++nBlock) {
        const Step step = driver.Receive(Data(nBlock, nBlock < 7 ? "12345678" : "end"));
        ASSERT_TRUE(step.note.has_value());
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
    EXPECT_TRUE(step.send.empty());
    // A repeat of the last block in order: its ACK may have been lost.
    EXPECT_EQ(Sent(driver.Receive(Data(2, "bbbbbbbb"))), Ack(2));
    // An older one changes nothing.
    step = driver.Receive(Data(1, "aaaaaaaa"));
    EXPECT_TRUE(step.send.empty());
    EXPECT_FALSE(step.oEnd.has_value());
    // One from far ahead of the window is an error.
    step = driver.Receive(Data(40, "zz"));
    EXPECT_EQ(step.oEnd, Ending::SyncError);
    EXPECT_EQ(Sent(step), Error(4, "Illegal TFTP operation"));
    EXPECT_EQ(driver.file.written, "aaaaaaaabbbbbbbb");
    EXPECT_FALSE(driver.file.bCommitted);
}

TEST(NegotiatedTransfer, AnUploadThatEndsAtAnotherSizeThanItsTsizeIsNotCommitted) {
    Driver driver(false, "", With(std::nullopt, std::nullopt, 511));
    driver.Start();
    const Step step = driver.Receive(Data(1, ""));
    EXPECT_EQ(step.oEnd, Ending::StateError);
    EXPECT_EQ(kestrin::test::Opcode(Sent(step)), 5);
    EXPECT_FALSE(driver.file.bCommitted);
}

TEST(NegotiatedTransfer, WindowsWrapPast65535) {
    Driver driver(true, std::string(std::size_t{70000} * 8, 'x'), With(8, 16));
    driver.Start();
    Step step = driver.Receive(Ack(0));
    std::uint64_t nAcked = 0;
    while (!step.oEnd && nAcked < 80000) {
        nAcked = step.burst->nFirst + step.burst->nCount - 1;
        step = driver.Receive(Ack(static_cast<std::uint16_t>(nAcked)));
    }
    EXPECT_EQ(step.oEnd, Ending::Success);
    EXPECT_EQ(nAcked, 70001U);  // the empty block after the last full one
}

}  // namespace
