// The transfer's protocol core driven directly: bytes and times in, what to
// send, tell and wait for out. No socket, no event loop, no file system.
#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "CaseName.h"
#include "MemoryBlockFile.h"
#include "Packets.h"
#include "src/TransferCore.h"

namespace {

using kestrin::core::Ending;
using kestrin::core::Step;
using kestrin::core::TransferCore;
using kestrin::test::Ack;
using kestrin::test::Bytes;
using kestrin::test::Data;
using kestrin::test::Error;
using kestrin::test::MemoryBlockFile;
using kestrin::test::PrintTo;  // gtest prints each row as its name
using kestrin::test::Sent;

// One transfer's core with its file and a clock of its own.
class CoreDriver {
  public:
    // The content is moved into file, so its size is read back from file.content and not from
    // strContent. This works because file is declared before core and so is built first.
    CoreDriver(bool bRead, std::string strContent, bool bNetascii = false)
        : file(std::move(strContent)),
          core(bRead, bNetascii, static_cast<std::uint32_t>(file.content.size())) {}

    Step Start() { return core.Start(file, now); }
    // Hands over the clock as it stands. Time does not pass between calls unless a test adds to
    // now, so by default each answer arrives in the second its packet was sent.
    Step Receive(const Bytes& datagram) {
        return core.OnDatagram(file, datagram.data(), datagram.size(), now);
    }
    Step Expire() { return core.OnTimeout(now); }

    MemoryBlockFile file;
    TransferCore core;
    std::time_t now = 1'000'000'000;
};

TEST(TransferCore, DownloadSendsEachBlockAfterItsAckAndEndsAtTheLastAck) {
    // 1000 bytes make one full block of 512 and a last one of 488. The short block is what tells
    // the client that the file ends there.
    CoreDriver driver(true, std::string(1000, 'q'));
    Step step = driver.Start();
    EXPECT_EQ(Sent(step), Data(1, std::string(512, 'q')));
    ASSERT_TRUE(step.note.has_value());
    EXPECT_TRUE(step.note->bSent);
    EXPECT_EQ(step.note->dwTotal, 512U);
    EXPECT_EQ(step.note->dwRemaining, 488U);
    EXPECT_EQ(step.oRearmMs, 3000U);  // the first packet of every transfer waits 3 s
    EXPECT_FALSE(step.oEnd.has_value());

    step = driver.Receive(Ack(1));
    EXPECT_EQ(Sent(step), Data(2, std::string(488, 'q')));
    EXPECT_EQ(step.note->dwRemaining, 0U);

    // The ACK of the short block ends the transfer by itself: nothing is left to send, to report
    // or to wait for, so only oEnd is set.
    step = driver.Receive(Ack(2));
    EXPECT_TRUE(step.send.empty());
    EXPECT_FALSE(step.note.has_value());
    EXPECT_FALSE(step.oRearmMs.has_value());
    EXPECT_EQ(step.oEnd, Ending::Success);
}

TEST(TransferCore, AFileOfWholeBlocksEndsWithAnEmptyBlock) {
    // A block of exactly 512 bytes cannot mark the end, so the ACK of block 1 must bring an empty
    // block 2. Its note keeps the total at 512, and success waits for its ACK too.
    CoreDriver driver(true, std::string(512, 'z'));
    EXPECT_EQ(Sent(driver.Start()), Data(1, std::string(512, 'z')));
    const Step step = driver.Receive(Ack(1));
    EXPECT_EQ(Sent(step), Data(2, ""));
    EXPECT_EQ(step.note->wBlock, 2U);
    EXPECT_EQ(step.note->dwTotal, 512U);
    EXPECT_EQ(driver.Receive(Ack(2)).oEnd, Ending::Success);
}

TEST(TransferCore, NetasciiDownloadCountsNoRemainingBytes) {
    CoreDriver driver(true, "abc", true);
    const Step step = driver.Start();
    EXPECT_EQ(step.note->dwTotal, 3U);
    EXPECT_EQ(step.note->dwRemaining, 0U);
}

// Datagrams that change nothing: no packet, no note, and the timer that is
// running goes on running.
struct IgnoredCase {
    const char* name;
    Bytes datagram;
};

class IgnoredDatagram : public ::testing::TestWithParam<IgnoredCase> {};

TEST_P(IgnoredDatagram, LeavesTheTimerRunning) {
    // 2000 bytes make three full blocks and one of 464, so DATA 3 is still a full block when the
    // test checks that the transfer goes on.
    CoreDriver driver(true, std::string(2000, 'd'));
    driver.Start();
    driver.Receive(Ack(1));  // DATA 2 is out: ACK 1 is now the block before
    const Step step = driver.Receive(GetParam().datagram);
    EXPECT_TRUE(step.send.empty());
    EXPECT_FALSE(step.note.has_value());
    EXPECT_FALSE(step.oRearmMs.has_value());
    EXPECT_FALSE(step.oEnd.has_value());
    // The transfer goes on where it was.
    EXPECT_EQ(Sent(driver.Receive(Ack(2))), Data(3, std::string(512, 'd')));
}

// The first three are too short to hold an opcode and a block number, which take four bytes. The
// repeated ACK is well formed, but answering it with another DATA would double the traffic from
// then on.
INSTANTIATE_TEST_SUITE_P(TransferCore, IgnoredDatagram,
                         ::testing::Values(IgnoredCase{"OneByte", Bytes{0}},
                                           IgnoredCase{"AckWithoutBlock", Bytes{0, 4, 0}},
                                           IgnoredCase{"DataWithoutBlock", Bytes{0, 3}},
                                           IgnoredCase{"RepeatedAckOfTheBlockBefore", Ack(1)}),
                         kestrin::test::CaseName());

// Packets that end a transfer, and how.
struct EndingCase {
    const char* name;
    bool bRead;
    Bytes datagram;
    Ending eEnding;
};

class EndingPacket : public ::testing::TestWithParam<EndingCase> {};

TEST_P(EndingPacket, EndsWithoutAnswer) {
    // After Start a download has DATA 1 out and awaits ACK 1, while an upload has sent ACK 0 and
    // awaits DATA 1. Each row's datagram is judged against that state.
    CoreDriver driver(GetParam().bRead, std::string(2000, 'e'));
    driver.Start();
    const Step step = driver.Receive(GetParam().datagram);
    EXPECT_EQ(step.oEnd, GetParam().eEnding);
    EXPECT_TRUE(step.send.empty());  // a protocol error is not told to the client
    EXPECT_FALSE(step.oRearmMs.has_value());
}

// Block distances are counted modulo 65536: with DATA 1 out, ACK 0 would be the block before, so
// 65535 is two back and 2 is one ahead. The last row shows that an unknown opcode ends the
// transfer even in a datagram too short for a block number.
INSTANTIATE_TEST_SUITE_P(
    TransferCore, EndingPacket,
    ::testing::Values(
        EndingCase{"DownloadGetsData", true, Data(1, "x"), Ending::StateError},
        EndingCase{"DownloadGetsError", true, Error(0, "stop"), Ending::StateError},
        EndingCase{"DownloadGetsRequest", true, kestrin::test::Rrq("f"), Ending::StateError},
        EndingCase{"DownloadGetsAckFromTwoBlocksBack", true, Ack(65535), Ending::SyncError},
        EndingCase{"DownloadGetsAckAhead", true, Ack(2), Ending::SyncError},
        EndingCase{"UploadGetsAck", false, Ack(0), Ending::StateError},
        EndingCase{"UploadGetsError", false, Error(3, "full"), Ending::StateError},
        EndingCase{"UploadGetsDataAhead", false, Data(3, "x"), Ending::SyncError},
        EndingCase{"ShortUnknownOpcode", false, Bytes{0, 9}, Ending::StateError}),
    kestrin::test::CaseName());

TEST(TransferCore, UploadAcknowledgesEachBlockOnceWrittenAndARepeatWithoutWriting) {
    // ACK 0 is the answer to the write request itself and invites DATA 1.
    CoreDriver driver(false, "");
    EXPECT_EQ(Sent(driver.Start()), Ack(0));

    Step step = driver.Receive(Data(1, std::string(512, 'u')));
    EXPECT_EQ(Sent(step), Ack(1));
    ASSERT_TRUE(step.note.has_value());
    EXPECT_FALSE(step.note->bSent);
    EXPECT_EQ(step.note->dwTotal, 512U);

    // A repeated DATA means that the client may not have seen the ACK, so it is acknowledged again
    // or the client would be stuck. The check of the written bytes at the end proves that block 1
    // went into the file once.
    step = driver.Receive(Data(1, std::string(512, 'u')));
    EXPECT_EQ(Sent(step), Ack(1));
    EXPECT_FALSE(step.note.has_value());  // a repeat is not news

    // 100 bytes are fewer than 512, so this block is the last. Its ACK and the ending come in the
    // same step, with the file already committed.
    step = driver.Receive(Data(2, std::string(100, 'v')));
    EXPECT_EQ(Sent(step), Ack(2));
    EXPECT_EQ(step.oEnd, Ending::Success);
    EXPECT_EQ(driver.file.written, std::string(512, 'u') + std::string(100, 'v'));
    EXPECT_TRUE(driver.file.bCommitted);
}

TEST(TransferCore, AnOversizedDataBlockIsAcknowledgedAndNotWritten) {
    CoreDriver driver(false, "");
    driver.Start();
    // 513 is one byte over the block size. The ACK does not move the transfer on: the DATA 1 that
    // follows is still taken as the awaited block and written, not treated as a repeat.
    const Step step = driver.Receive(Data(1, std::string(513, 'o')));
    EXPECT_EQ(Sent(step), Ack(1));
    EXPECT_FALSE(step.note.has_value());
    EXPECT_TRUE(driver.file.written.empty());
    EXPECT_EQ(Sent(driver.Receive(Data(1, "ok"))), Ack(1));
    EXPECT_EQ(driver.file.written, "ok");
}

// Block numbers wrap: after 65535 comes 0, and an ACK of 65535 while DATA 0
// is out is a repeat of the block before.
TEST(TransferCore, BlockNumbersWrapAfter65535) {
    // 65537 blocks carry the numbers 1 to 65535, then 0, then 1 again, so the file reaches one
    // full block beyond the wrap.
    CoreDriver driver(true, std::string(std::size_t{65537} * 512, 'w'));
    driver.Start();
    // The counter is wider than the block field on purpose: a 16-bit one could never exceed 65535
    // and the loop would not end. ACK n brings DATA n + 1, so the loop leaves DATA 0, the 65536th
    // block, unanswered.
    for (unsigned nBlock = 1; nBlock <= 65535; ++nBlock) {
        ASSERT_FALSE(driver.Receive(Ack(static_cast<std::uint16_t>(nBlock))).oEnd) << nBlock;
    }
    const Step repeat = driver.Receive(Ack(65535));
    EXPECT_FALSE(repeat.oRearmMs.has_value());
    EXPECT_FALSE(repeat.oEnd.has_value());
    // This ACK is for the 65536th block and brings the 65537th, numbered 1. The total must keep
    // counting past the wrap instead of following the block number.
    const Step step = driver.Receive(Ack(0));
    EXPECT_EQ(kestrin::test::Block(Sent(step)), 1U);
    EXPECT_EQ(step.note->dwTotal, 65537U * 512U);
}

// The schedule of an unanswered packet: resent after 3, 6 and 24 seconds,
// abandoned 192 seconds after the third resend.
TEST(TransferCore, AnUnansweredPacketIsResentThreeTimesThenGivenUp) {
    CoreDriver driver(true, "short");
    // Kept to compare with each resend, which must repeat the packet byte for byte.
    const Bytes first = Sent(driver.Start());
    std::vector<unsigned> waits;
    for (int i = 0; i < 3; ++i) {
        const Step step = driver.Expire();
        EXPECT_EQ(Sent(step), first);
        EXPECT_FALSE(step.note.has_value());  // a resend is not news
        ASSERT_TRUE(step.oRearmMs.has_value());
        waits.push_back(*step.oRearmMs);
    }
    // These are the waits set by the three resends; the 3000 set by Start is not collected.
    // Together they give 3 + 6 + 24 + 192 = 225 seconds from the first sending to giving up.
    EXPECT_EQ(waits, (std::vector<unsigned>{6000, 24000, 192000}));
    const Step last = driver.Expire();
    EXPECT_EQ(last.oEnd, Ending::Timeout);
    EXPECT_TRUE(last.send.empty());
}

// The estimator is fed the time the caller gives: a client that answers
// within the same second brings the timeout down to its floor of 2 s.
TEST(TransferCore, TheTimeoutFollowsTheTimesItIsGiven) {
    // Four full blocks keep ACKs 1 to 3 each bringing another DATA, so every one of these steps
    // sets a timer and oRearmMs can be read without a check.
    CoreDriver driver(true, std::string(std::size_t{4} * 512, 'r'));
    std::vector<unsigned> waits{*driver.Start().oRearmMs};
    for (std::uint16_t nBlock = 1; nBlock <= 3; ++nBlock) {
        waits.push_back(*driver.Receive(Ack(nBlock)).oRearmMs);
    }
    EXPECT_EQ(waits, (std::vector<unsigned>{3000, 2000, 2000, 2000}));

    CoreDriver slow(true, std::string(std::size_t{4} * 512, 'r'));
    waits = {*slow.Start().oRearmMs};
    for (std::uint16_t nBlock = 1; nBlock <= 3; ++nBlock) {
        // The clock moves before the ACK, and the next DATA goes out at that same new time, so
        // each of the three round trips measures 2 seconds. The timeout then settles at 4 seconds,
        // above the floor.
        slow.now += 2;
        waits.push_back(*slow.Receive(Ack(nBlock)).oRearmMs);
    }
    EXPECT_EQ(waits, (std::vector<unsigned>{3000, 4000, 4000, 4000}));
}

// File failures are the one ending told to the client, with an ERROR.
struct FileFailureCase {
    const char* name;
    bool bRead;
    // Counts reads from 0, so 1 fails the second read; -1 lets them all succeed. The two fields
    // after it hold an errno value, with 0 for no failure.
    int nFailReadAt;
    int nWriteError;
    int nCommitError;
    Bytes error;
};

class FileFailure : public ::testing::TestWithParam<FileFailureCase> {};

TEST_P(FileFailure, SendsAnErrorAndEnds) {
    const FileFailureCase& row = GetParam();
    // 600 bytes need two reads, 512 and 88 bytes, so a download can fail on either one.
    CoreDriver driver(row.bRead, std::string(600, 'f'));
    driver.file.nFailReadAt = row.nFailReadAt;
    driver.file.nWriteError = row.nWriteError;
    driver.file.nCommitError = row.nCommitError;
    Step step = driver.Start();
    // A failing first read ends the transfer within Start, leaving nothing to receive. Otherwise
    // ACK 1 asks for the second block, or a short DATA 1 makes the core both write and commit.
    if (!step.oEnd) {
        step = driver.Receive(row.bRead ? Ack(1) : Data(1, "last"));
    }
    EXPECT_EQ(step.oEnd, Ending::FileError);
    EXPECT_EQ(Sent(step), row.error);
    EXPECT_FALSE(step.note.has_value());
    EXPECT_FALSE(driver.file.bCommitted);
}

const Bytes kOperationError = Error(0, "File Operation Error");
const Bytes kDiskFull = Error(3, "Disk full or allocation exceeded");

// A full disk and an exceeded quota give the client the same code 3, and any other errno code 0. A
// full disk noticed only at the commit is reported just as one noticed at the write.
INSTANTIATE_TEST_SUITE_P(
    TransferCore, FileFailure,
    ::testing::Values(FileFailureCase{"FirstRead", true, 0, 0, 0, kOperationError},
                      FileFailureCase{"SecondRead", true, 1, 0, 0, kOperationError},
                      FileFailureCase{"WriteOnAFullDisk", false, -1, ENOSPC, 0, kDiskFull},
                      FileFailureCase{"WriteOverQuota", false, -1, EDQUOT, 0, kDiskFull},
                      FileFailureCase{"WriteOtherwise", false, -1, EIO, 0, kOperationError},
                      FileFailureCase{"CommitOnAFullDisk", false, -1, 0, ENOSPC, kDiskFull}),
    kestrin::test::CaseName());

}  // namespace
