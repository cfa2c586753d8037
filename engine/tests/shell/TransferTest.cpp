/*
 * Plays the client side of TFTP transfers against the engine's broker and checks the packets that
 * come back, the files left in the root, the finish status and, in some tests, the exact order of
 * the logged callbacks. A test sends its request to the listening port through Begin, then trades
 * packets one at a time through Exchange, which talks to the transfer itself. Files have to be
 * written and monitors added before the request that needs them. Time is the fixture's own clock,
 * which moves when a test advances it, so a wait of minutes costs nothing.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>
#include "CaseName.h"

#include <csignal>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "Packets.h"

namespace {

using namespace kestrin::test;
using kestrin::test::PrintTo;  // gtest prints each row as its name

class TransferTest : public EngineFixture {
  protected:
    // Sends the request and returns the transfer's first packet.
    Bytes Begin(const Bytes& request) {
        // The request alone goes to m_nPort. The transfer answers from a port of its own, and the
        // packets that follow go to that one.
        m_peer.SendTo(m_nPort, request);
        std::optional<Bytes> first = m_peer.Receive();
        EXPECT_TRUE(first.has_value());
        // An empty packet stands in for a missing one, so the caller's comparison fails instead of
        // reading an empty optional.
        return first.value_or(Bytes{});
    }

    // The peer's next packet to the transfer, and what the transfer answers.
    std::optional<Bytes> Exchange(const Bytes& packet) {
        // An empty result says only that no packet came. An ignored packet and a finished transfer
        // look alike here, so tests that care also check m_nDone or m_eLastStatus.
        m_peer.Reply(packet);
        return m_peer.Receive();
    }

    std::string Last() const { return m_log.empty() ? std::string() : m_log.back(); }

    EnginePeer m_peer;
};

TEST_F(TransferTest, EmptyFileIsOneEmptyDataBlock) {
    m_root.Write("empty", "");
    // The two flags are netascii and read: false, true is an octet download; an upload passes
    // false for the second.
    RecordingMonitor monitor(m_log, "127.0.0.1", false, true, PathOf("empty"));
    ASSERT_EQ(m_pBroker->AddClientMonitor(&monitor), CKestrinBroker::eMonitorAdded);

    // A block shorter than 512 bytes ends a transfer, so even an empty file takes one DATA packet,
    // with no payload.
    EXPECT_EQ(Begin(Rrq("empty")), Data(1, ""));
    EXPECT_FALSE(Exchange(Ack(1)).has_value());
    EXPECT_EQ(m_log,
              (CallLog{"OnNewClientRequest 127.0.0.1 octet read " + PathOf("empty") + " 0",
                       "OnStart", "OnSendBlock 1 0 0", "OnStop 1",
                       "OnClientDone 127.0.0.1 octet read " + PathOf("empty") + " 1 monitor"}));
    EXPECT_TRUE(LiveTransfers().empty());
}

TEST_F(TransferTest, FileOfOneBlockEndsWithAnEmptyBlock) {
    const std::string content(512, 'z');
    m_root.Write("f", content);
    RecordingMonitor monitor(m_log, "127.0.0.1", false, true, PathOf("f"));
    m_pBroker->AddClientMonitor(&monitor);

    EXPECT_EQ(Begin(Rrq("f")), Data(1, content));
    // The file fills block 1 exactly, so only a second, empty block can tell the client that it is
    // complete. The log below shows it as block 2 with the total still at 512.
    EXPECT_EQ(Exchange(Ack(1)), Data(2, ""));
    EXPECT_FALSE(Exchange(Ack(2)).has_value());
    EXPECT_EQ(m_log, (CallLog{"OnNewClientRequest 127.0.0.1 octet read " + PathOf("f") + " 512",
                              "OnStart", "OnSendBlock 1 512 0", "OnSendBlock 2 512 0", "OnStop 1",
                              "OnClientDone 127.0.0.1 octet read " + PathOf("f") + " 1 monitor"}));
}

TEST_F(TransferTest, ReadCountsRemainingBytesInOctetMode) {
    m_root.Write("f", std::string(1000, 'q'));
    RecordingMonitor monitor(m_log, "127.0.0.1", false, true, PathOf("f"));
    m_pBroker->AddClientMonitor(&monitor);

    EXPECT_EQ(Payload(Begin(Rrq("f"))).size(), 512U);
    EXPECT_EQ(Exchange(Ack(1)), Data(2, std::string(488, 'q')));
    EXPECT_FALSE(Exchange(Ack(2)).has_value());
    // The numbers are the block, the bytes sent so far and the bytes left: 1000 - 512 = 488 after
    // block 1, then 1000 and 0. Entries 0 and 1 of the log are the request and OnStart.
    EXPECT_EQ(m_log[2], "OnSendBlock 1 512 488");
    EXPECT_EQ(m_log[3], "OnSendBlock 2 1000 0");
    EXPECT_EQ(m_pBroker->m_eLastStatus, CKestrinBroker::eFinishSuccess);
}

TEST_F(TransferTest, NetasciiReadCountsTranslatedBytesAndNoRemainder) {
    m_root.Write("f", "a\nb");
    RecordingMonitor monitor(m_log, "127.0.0.1", true, true, PathOf("f"));
    m_pBroker->AddClientMonitor(&monitor);
    // Netascii sends a newline as CR LF, so the 3 bytes on disk become 4 on the wire, and the log
    // below counts the 4.
    EXPECT_EQ(Begin(Rrq("f", "netascii")), Data(1, "a\r\nb"));
    EXPECT_FALSE(Exchange(Ack(1)).has_value());
    EXPECT_EQ(m_log[2], "OnSendBlock 1 4 0");
}

TEST_F(TransferTest, RepeatedAckIsIgnoredAndAnOlderOneIsASyncError) {
    m_root.Write("f", std::string(2000, 'x'));
    Begin(Rrq("f"));
    ASSERT_EQ(Block(*Exchange(Ack(1))), 2);
    // DATA 2 is outstanding, so ACK 1 is one block behind and is dropped without ending the
    // transfer. ACK 0, sent next, is two behind, which is out of sequence.
    EXPECT_FALSE(Exchange(Ack(1)).has_value());
    EXPECT_EQ(m_pBroker->m_nDone, 0);
    EXPECT_FALSE(Exchange(Ack(0)).has_value());
    EXPECT_EQ(m_pBroker->m_eLastStatus, CKestrinBroker::eFinishSyncError);
}

TEST_F(TransferTest, WriteAcknowledgesEachBlockOnceWritten) {
    RecordingMonitor monitor(m_log, "127.0.0.1", false, false, PathOf("up"));
    m_pBroker->AddClientMonitor(&monitor);

    EXPECT_EQ(Begin(Wrq("up")), Ack(0));
    EXPECT_EQ(Exchange(Data(1, std::string(512, 'a'))), Ack(1));
    // The same block again, as after a lost ACK. It is acknowledged once more but neither written
    // nor reported: the log holds one entry for block 1, and the total ends at 512 + 100 = 612.
    EXPECT_EQ(Exchange(Data(1, std::string(512, 'a'))), Ack(1));
    EXPECT_EQ(Exchange(Data(2, std::string(100, 'b'))), Ack(2));
    EXPECT_TRUE(m_peer.NothingArrives());
    EXPECT_EQ(m_root.Read("up"), std::string(512, 'a') + std::string(100, 'b'));
    EXPECT_EQ(m_log,
              (CallLog{"OnNewClientRequest 127.0.0.1 octet write " + PathOf("up") + " 0", "OnStart",
                       "OnRecvBlock 1 512", "OnRecvBlock 2 612", "OnStop 1",
                       "OnClientDone 127.0.0.1 octet write " + PathOf("up") + " 1 monitor"}));
}

TEST_F(TransferTest, WriteOfAnExistingFileReportsSizeZero) {
    m_root.Write("up", "previous");
    Begin(Wrq("up"));
    // The 8 bytes of the old file are not reported; for an upload the size field is 0. This entry
    // is logged without any monitor added.
    EXPECT_EQ(m_log[0], "OnNewClientRequest 127.0.0.1 octet write " + PathOf("up") + " 0");
}

TEST_F(TransferTest, WriteOutOfSequenceIsASyncErrorWithoutAck) {
    m_root.Write("up", "old");
    Begin(Wrq("up"));
    // Block 1 is expected, so block 3 cannot be a repeat or the next one.
    EXPECT_FALSE(Exchange(Data(3, "x")).has_value());
    EXPECT_EQ(m_pBroker->m_eLastStatus, CKestrinBroker::eFinishSyncError);
    EXPECT_EQ(m_root.Read("up"), "old");
    // The entry count would also show a temporary file left by the broken upload.
    EXPECT_EQ(m_root.EntryCount(), 1U);
}

TEST_F(TransferTest, OversizedDataIsAcknowledgedButNotWritten) {
    Begin(Wrq("up"));
    EXPECT_EQ(Exchange(Data(1, std::string(513, 'x'))), Ack(1));
    // The ACK above did not advance the transfer: block 1 is still the one expected, so this DATA
    // 1 counts as new data and, being short, completes the file.
    EXPECT_EQ(Exchange(Data(1, "short")), Ack(1));
    EXPECT_EQ(m_root.Read("up"), "short");
}

// A packet that has no place in the transfer's current direction; bRead picks whether the transfer
// is a download or an upload.
struct StateErrorCase {
    const char* name;
    bool bRead;
    Bytes packet;
};

class TransferStateError : public TransferTest,
                           public ::testing::WithParamInterface<StateErrorCase> {};

TEST_P(TransferStateError, EndsTheTransferSilently) {
    // 600 bytes keep a download under way after DATA 1, and for an upload they are the old content
    // that must survive.
    m_root.Write("f", std::string(600, 'f'));
    Begin(GetParam().bRead ? Rrq("f") : Wrq("f"));
    // The transfer ends without sending an ERROR packet, so silence is the expected answer even
    // though it has failed.
    EXPECT_FALSE(Exchange(GetParam().packet).has_value());
    EXPECT_EQ(m_pBroker->m_eLastStatus, CKestrinBroker::eFinishStateError);
    EXPECT_TRUE(LiveTransfers().empty());
    EXPECT_EQ(m_root.Read("f"), std::string(600, 'f'));
}

INSTANTIATE_TEST_SUITE_P(
    Packets, TransferStateError,
    ::testing::Values(StateErrorCase{"DataWhileSending", true, Data(1, "x")},
                      StateErrorCase{"AckWhileReceiving", false, Ack(0)},
                      StateErrorCase{"ErrorWhileSending", true, Error(0, "stop")},
                      StateErrorCase{"ErrorWhileReceiving", false, Error(3, "full")},
                      StateErrorCase{"ShortErrorPacket", true, Bytes{0, 5}},
                      StateErrorCase{"RrqOnTransferPort", true, Rrq("f")},
                      StateErrorCase{"UnknownOpcode", false, Bytes{0, 9, 0, 1}}),
    kestrin::test::CaseName());

TEST_F(TransferTest, StrangersAndShortDatagramsAreIgnored) {
    m_root.Write("f", std::string(600, 'f'));
    Begin(Rrq("f"));
    // The stranger must aim at the transfer's own port; at the listening port its packet would be
    // handled as a request.
    const std::uint16_t nTransferPort = m_peer.LastFromPort();
    const long long nTimerBefore = m_time.MillisecondsToNext();

    EnginePeer stranger;
    stranger.SendTo(nTransferPort, Ack(1));
    EXPECT_TRUE(stranger.NothingArrives());
    m_peer.Reply(Bytes{0, 4, 0});  // an ACK without its whole block number
    m_peer.Reply(Bytes{0});
    EXPECT_TRUE(m_peer.NothingArrives());
    // An ignored datagram must not move the deadline, or a stream of junk could hold off the
    // resend.
    EXPECT_EQ(m_time.MillisecondsToNext(), nTimerBefore);

    // The transfer still waits for ACK 1 and goes on with the remaining 600 - 512 = 88 bytes.
    EXPECT_EQ(Exchange(Ack(1)), Data(2, std::string(88, 'f')));
    EXPECT_EQ(m_pBroker->m_nDone, 0);
}

TEST_F(TransferTest, SilentClientGetsThreeResendsThenTimesOutAfter225Seconds) {
    m_root.Write("f", "data");
    const Bytes first = Begin(Rrq("f"));
    // Each wait is a growing multiple of the one before: 3, then 3 * 2 = 6, 6 * 4 = 24 and 24 * 8
    // = 192. The first three end in a resend, the last in giving up, and 3 + 6 + 24 + 192 = 225
    // seconds.
    for (const double dWait : {3.0, 6.0, 24.0}) {
        // Stopping half a second early shows that the resend does not come too soon; the next half
        // second reaches the deadline.
        m_time.AdvanceBy(dWait - 0.5);
        EXPECT_TRUE(m_peer.NothingArrives()) << dWait;
        m_time.AdvanceBy(0.5);
        EXPECT_EQ(m_peer.Receive(), first) << dWait;
    }
    m_time.AdvanceBy(191.5);
    EXPECT_EQ(m_pBroker->m_nDone, 0);
    m_time.AdvanceBy(0.5);
    EXPECT_EQ(m_pBroker->m_eLastStatus, CKestrinBroker::eFinishTimeout);
    EXPECT_EQ(m_time.NowMs(), 225'000U);
    EXPECT_TRUE(m_peer.NothingArrives());
    // A timer that outlived its transfer would still be pending here.
    EXPECT_EQ(m_time.PendingTimers(), 0U);
}

TEST_F(TransferTest, AnAnswerAfterResendsResetsTheGiveUpCount) {
    m_root.Write("f", std::string(1024, 'r'));
    Begin(Rrq("f"));
    m_time.AdvanceBy(3 + 6 + 24);  // three resends
    // The single advance ran through three deadlines, so three copies of DATA 1 are queued. They
    // must be read off first, or Exchange would return one of them instead of DATA 2.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(m_peer.Receive().has_value());
    }
    EXPECT_EQ(Block(*Exchange(Ack(1))), 2);
    // DATA 2 starts from the backed-off 192 seconds; three resends, no give-up.
    m_time.AdvanceBy(192 + 384 + 1536);
    // The three waits are 192, 192 * 2 = 384 and 384 * 4 = 1536 seconds. Had the count of resends
    // carried over from DATA 1, the first of these deadlines would have ended the transfer.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(m_peer.Receive(), Data(2, std::string(512, 'r')));
    }
    EXPECT_EQ(m_pBroker->m_nDone, 0);
    EXPECT_EQ(Exchange(Ack(2)), Data(3, ""));
}

// A client that repeats its ACK more often than the server's timeout would
// otherwise hold off the resend of a DATA that was lost for good.
TEST_F(TransferTest, RepeatedAcksLeaveTheResendOfALostDataOnTime) {
    m_root.Write("f", std::string(1024, 'r'));
    Begin(Rrq("f"));
    const Bytes second = *Exchange(Ack(1));  // DATA 2 is lost on its way
    // Reads the wait now in force from the clock. With 3 seconds, for example, the repeated ACKs
    // fall at 0.75, 1.5 and 2.25, and the last quarter lands on the original deadline.
    const double dTimeout = static_cast<double>(m_time.MillisecondsToNext()) / 1000.0;
    for (int i = 0; i < 3; ++i) {
        m_time.AdvanceBy(dTimeout / 4);
        EXPECT_FALSE(Exchange(Ack(1)).has_value()) << i;
    }
    m_time.AdvanceBy(dTimeout / 4);
    EXPECT_EQ(m_peer.Receive(), second) << "resent one timeout after it was first sent";
    EXPECT_EQ(Exchange(Ack(2)), Data(3, ""));
    EXPECT_EQ(m_pBroker->m_nDone, 0);
}

TEST_F(TransferTest, WriteRetransmitsItsLastAck) {
    Begin(Wrq("up"));
    EXPECT_EQ(Exchange(Data(1, std::string(512, 'u'))), Ack(1));
    // If the ACK was lost, the client has nothing new to send, so the server repeats it after the
    // first timeout.
    m_time.AdvanceBy(3);
    EXPECT_EQ(m_peer.Receive(), Ack(1));
}

TEST_F(TransferTest, RepeatedRequestFromTheSamePortIsAbsorbed) {
    m_root.Write("f", std::string(600, 'f'));
    const Bytes first = Begin(Rrq("f"));
    m_peer.SendTo(m_nPort, Rrq("f"));
    // The request matches a transfer already running for this client port. Answering it would
    // start a second transfer of the same file.
    EXPECT_TRUE(m_peer.NothingArrives());
    EXPECT_EQ(LiveTransfers().size(), 1U);
}

TEST_F(TransferTest, SeveralClientsReadOneFileAtOnce) {
    m_root.Write("image", std::string(1500, 'i'));
    EnginePeer second;
    Begin(Rrq("image"));
    second.SendTo(m_nPort, Rrq("image"));
    EXPECT_EQ(second.Receive(), Data(1, std::string(512, 'i')));
    // Both downloads have only DATA 1 out of three blocks, so the file is still in use when the
    // writer asks for it.
    EXPECT_EQ(LiveTransfers().size(), 2U);

    // A writer is refused while they read, and a reader while one writes.
    EnginePeer writer;
    m_root.Write("other", "x");
    writer.SendTo(m_nPort, Wrq("image"));
    EXPECT_EQ(writer.Receive(), Error(2, "File cannot be created"));
    writer.SendTo(m_nPort, Wrq("other"));
    EXPECT_EQ(writer.Receive(), Ack(0));
    EnginePeer reader;
    reader.SendTo(m_nPort, Rrq("other"));
    // The old content of this file is still in place, yet the reader gets the same answer as for a
    // missing file while the upload is open.
    EXPECT_EQ(reader.Receive(), Error(1, "File not found"));
}

TEST_F(TransferTest, FailedUploadLeavesTheOldFile) {
    m_root.Write("up", "old image");
    Begin(Wrq("up"));
    // One whole block has been accepted before the client cancels, so the checks below show that
    // received data does not touch the old file.
    EXPECT_EQ(Exchange(Data(1, std::string(512, 'n'))), Ack(1));
    EXPECT_FALSE(Exchange(Error(0, "cancelled")).has_value());
    EXPECT_EQ(m_root.Read("up"), "old image");
    EXPECT_EQ(m_root.EntryCount(), 1U);
}

TEST_F(TransferTest, ReadErrorIsToldToTheClientAndIsNoSuccess) {
    // Reading this process's memory at offset 0 fails with EIO. A link to it
    // would lead out of the root, so the root is the process's own folder.
    m_pBroker->SetRoot("/proc/self");
    // The file opens, and it is the first read that fails, so the ERROR arrives where DATA 1
    // would.
    EXPECT_EQ(Begin(Rrq("mem")), Error(0, "File Operation Error"));
    EXPECT_EQ(m_pBroker->m_eLastStatus, CKestrinBroker::eFinishFileError);
    EXPECT_TRUE(LiveTransfers().empty());
}

TEST_F(TransferTest, WriteErrorIsToldToTheClientAndKeepsTheOldFile) {
    m_root.Write("up", "old");
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // Writing past the limit raises SIGXFSZ, which by default kills the process. With the signal
    // ignored, the write call fails instead and the engine can report it.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Room for 39 full blocks (19968 bytes) but not for 40. Only the soft limit is lowered, so it
    // can be raised again afterwards.
    limited.rlim_cur = 20000;
    ::setrlimit(RLIMIT_FSIZE, &limited);

    Begin(Wrq("up"));
    std::optional<Bytes> reply;
    std::uint16_t nBlock = 1;
    // Runs until something other than an ACK comes back; the bound of 200 stops the loop if the
    // limit never takes effect.
    for (; nBlock < 200; ++nBlock) {
        reply = Exchange(Data(nBlock, std::string(512, 'w')));
        if (!reply || Opcode(*reply) != kOpAck) {
            break;
        }
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    // The limit and the signal handler belong to the whole process, so both are restored before
    // this assertion, which may leave the test early.
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, Error(0, "File Operation Error"));
    EXPECT_LT(nBlock, 200);
    EXPECT_EQ(m_pBroker->m_eLastStatus, CKestrinBroker::eFinishFileError);
    EXPECT_EQ(m_root.Read("up"), "old");
    EXPECT_EQ(m_root.EntryCount(), 1U);
}

class BlockWrapTest : public TransferTest {
  protected:
    // Block numbers have 16 bits: after 65535 comes block 65536 as number 0, then block 65537 as
    // number 1.
    static constexpr std::size_t kBlocks = 65537;  // the last one is block 1 again
};

TEST_F(BlockWrapTest, DownloadPastBlock65535IgnoresTheDuplicateAckBeforeBlockZero) {
    const std::string strPath = PathOf("big");
    {
        std::ofstream(strPath, std::ios::binary).close();
        // Extends the empty file with zero bytes without writing them one by one. The 100 bytes
        // taken off leave a last block of 412, which ends the transfer.
        std::filesystem::resize_file(strPath, kBlocks * 512 - 100);
    }
    Bytes packet = Begin(Rrq("big"));
    std::size_t nReceived = 1;
    // The second condition stops a transfer that never sends a short block.
    while (Payload(packet).size() == 512 && nReceived < kBlocks + 1) {
        const std::uint16_t nBlock = Block(packet);
        if (nBlock == 0) {
            // The ACK of 65535 again, while DATA 0 is out: a duplicate.
            m_peer.Reply(Ack(65535));
            ASSERT_TRUE(m_peer.NothingArrives());
        }
        std::optional<Bytes> next = Exchange(Ack(nBlock));
        ASSERT_TRUE(next.has_value()) << "after block " << nBlock;
        packet = *next;
        ++nReceived;
    }
    EXPECT_EQ(nReceived, kBlocks);
    EXPECT_EQ(Block(packet), 1);
    EXPECT_EQ(Payload(packet).size(), 412U);
    EXPECT_FALSE(Exchange(Ack(1)).has_value());
    EXPECT_EQ(m_pBroker->m_eLastStatus, CKestrinBroker::eFinishSuccess);
}

TEST_F(BlockWrapTest, UploadPastBlock65535AbsorbsTheRepeatedDataBeforeBlockZero) {
    Begin(Wrq("big"));
    const std::string block(512, 'b');
    for (std::size_t i = 1; i < kBlocks; ++i) {
        const auto nBlock = static_cast<std::uint16_t>(i);
        if (nBlock == 0) {
            // Across the wrap, 65535 is still the block just before 0, so its repeat gets its ACK
            // again instead of a sync error.
            ASSERT_EQ(Exchange(Data(65535, block)), Ack(65535));
        }
        ASSERT_EQ(Exchange(Data(nBlock, block)), Ack(nBlock)) << i;
    }
    EXPECT_EQ(Exchange(Data(1, "end")), Ack(1));
    EXPECT_EQ(m_pBroker->m_eLastStatus, CKestrinBroker::eFinishSuccess);
    // 65536 full blocks and the 3 bytes of "end". A repeated block written twice would make the
    // file 512 bytes longer.
    EXPECT_EQ(std::filesystem::file_size(PathOf("big")), (kBlocks - 1) * 512 + 3);
}

}  // namespace
