// What the engine tells a host of each transfer: the facts reported at its
// start and end, and the ones a monitor reads while it runs, checked against
// what the transfer did on the wire.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "OptionPrinter.h"
#include "Packets.h"

namespace {

using namespace kestrin::test;

// Drives whole transfers from a test peer against the fixture's broker and compares the packets
// exchanged with the facts the broker recorded. A test opens with Begin, which sends to the
// service port, then goes on with Exchange, which replies to the peer that answered. Once the last
// packet is exchanged, Ended gives the closing facts. Timing comes from the fixture's m_time,
// which tests move by hand, so time stamps and timeouts can be checked exactly.
class TransferFactsTest : public EngineFixture {
  protected:
    // No answer turns into empty Bytes, so a comparison with the expected packet fails instead of
    // reading an empty optional.
    Bytes Begin(const Bytes& request) {
        m_peer.SendTo(m_nPort, request);
        return m_peer.Receive().value_or(Bytes{});
    }

    // Keeps the optional, because silence is a result here: tests expect no value after a final
    // ACK or an ERROR.
    std::optional<Bytes> Exchange(const Bytes& packet) {
        m_peer.Reply(packet);
        return m_peer.Receive();
    }

    // Expects exactly one ended transfer, so a test that runs a second one must clear m_ended
    // first. The reference points into that vector and must not be used after the clear.
    const kestrin::TransferFacts& Ended() const {
        EXPECT_EQ(m_pBroker->m_ended.size(), 1U);
        return m_pBroker->m_ended.back();
    }

    EnginePeer m_peer;
};

// A monitor that looks at the facts from inside its notifications.
class FactsMonitor : public CMonitorClient {
  public:
    explicit FactsMonitor(const std::string& strPath)
        : CMonitorClient("127.0.0.1", false, true, strPath.c_str()) {}
    void OnStart() override { m_bFactsAtStart = GetFacts() != nullptr; }
    // One mismatch leaves the flag false for good, so a later correct block cannot hide it.
    void OnSendBlock(unsigned long, unsigned long dwTotal, unsigned long) override {
        m_bBytesCurrent = m_bBytesCurrent && GetFacts() != nullptr && GetFacts()->nBytes == dwTotal;
    }
    void OnStop(CKestrinBroker::eClientFinishStatus) override {
        // Missing facts are stored as 0, which fails the test's check for 700 bytes.
        m_nBytesAtStop = GetFacts() != nullptr ? GetFacts()->nBytes : 0;
    }

    bool m_bFactsAtStart = false;
    bool m_bBytesCurrent = true;
    std::uint64_t m_nBytesAtStop = 0;
};

TEST_F(TransferFactsTest, DownloadReportsWhoWhatAndHowMuch) {
    const std::string content(700, 'k');
    std::filesystem::create_directory(m_root.File("sub"));
    m_root.Write("sub/f", content);
    // Moves the clock off zero, so the start stamp of 5000 ms shows that the time was really
    // taken.
    m_time.AdvanceBy(5);
    FactsMonitor monitor(PathOf("sub/f"));
    ASSERT_EQ(m_pBroker->AddClientMonitor(&monitor), CKestrinBroker::eMonitorAdded);

    EXPECT_EQ(Begin(Rrq("sub\\f")), Data(1, content.substr(0, 512)));
    const std::uint16_t nTransferPort = m_peer.LastFromPort();
    ASSERT_EQ(m_pBroker->m_started.size(), 1U);
    const kestrin::TransferFacts& started = m_pBroker->m_started.front();
    EXPECT_EQ(started.strClientAddress, "127.0.0.1");
    EXPECT_EQ(started.strRequested, "sub\\f");
    EXPECT_EQ(started.strResolved, PathOf("sub/f"));
    EXPECT_EQ(started.nServerPort, nTransferPort);
    EXPECT_EQ(started.strServerAddress, "0.0.0.0");
    EXPECT_TRUE(started.bRead);
    EXPECT_FALSE(started.bNetascii);
    EXPECT_FALSE(started.bOack);
    EXPECT_EQ(started.nBlksize, 512);
    EXPECT_EQ(started.nWindowsize, 1);
    // Both options are listed with their default values although the request named none and no
    // OACK was sent.
    EXPECT_EQ(started.options, (std::vector<kestrin::TransferOption>{{"blksize", 512, true},
                                                                     {"windowsize", 1, true}}));
    EXPECT_EQ(started.nStartedMs, 5000);

    // 700 bytes make one block of 512 and one of 188; the short block is the last.
    EXPECT_EQ(Exchange(Ack(1)), Data(2, content.substr(512)));
    // One more second before the final ACK separates the end stamp, 6000, from the start stamp.
    m_time.AdvanceBy(1);
    EXPECT_FALSE(Exchange(Ack(2)).has_value());

    const kestrin::TransferFacts& ended = Ended();
    EXPECT_EQ(m_pBroker->m_endStatuses.back(), CKestrinBroker::eFinishSuccess);
    EXPECT_NE(ended.nClientPort, 0);
    EXPECT_EQ(ended.nBytes, 700U);
    EXPECT_EQ(ended.nBlocks, 2U);
    EXPECT_EQ(ended.nRetransmissions, 0U);
    EXPECT_EQ(ended.nTimeouts, 0U);
    EXPECT_EQ(ended.nEndedMs, 6000);
    EXPECT_FALSE(ended.oErrorSent.has_value());
    EXPECT_FALSE(ended.oErrorReceived.has_value());

    EXPECT_TRUE(monitor.m_bFactsAtStart);
    EXPECT_TRUE(monitor.m_bBytesCurrent);
    EXPECT_EQ(monitor.m_nBytesAtStop, 700U);
    EXPECT_EQ(monitor.GetFacts(), nullptr);  // the transfer is gone
}

TEST_F(TransferFactsTest, TimeoutsAndRepeatsAreCounted) {
    m_root.Write("f", std::string(600, 'r'));
    // 516 is a 4-byte header and 512 bytes of data; the remaining 88 bytes make the 92-byte packet
    // below.
    EXPECT_EQ(Begin(Rrq("f")).size(), 516U);
    m_time.AdvanceBy(3);  // the first resend of DATA 1
    EXPECT_EQ(m_peer.Receive().value_or(Bytes{}).size(), 516U);
    EXPECT_EQ(Exchange(Ack(1)).value_or(Bytes{}).size(), 92U);
    EXPECT_FALSE(Exchange(Ack(2)).has_value());

    EXPECT_EQ(Ended().nTimeouts, 1U);
    EXPECT_EQ(Ended().nRetransmissions, 1U);
    // The repeated DATA 1 counts as a retransmission but not as a further block.
    EXPECT_EQ(Ended().nBlocks, 2U);
}

TEST_F(TransferFactsTest, UploadCountsReceivedBlocksAndRepeatedAcks) {
    const std::string first(512, 'u');
    EXPECT_EQ(Begin(Wrq("up")), Ack(0));
    EXPECT_EQ(Exchange(Data(1, first)), Ack(1));
    EXPECT_EQ(Exchange(Data(1, first)), Ack(1));  // the client missed the ACK
    EXPECT_EQ(Exchange(Data(2, "tail")), Ack(2));

    const kestrin::TransferFacts& ended = Ended();
    EXPECT_FALSE(ended.bRead);
    // 512 + 4 bytes of file content: the repeated block adds nothing here, and its second ACK is
    // the one retransmission.
    EXPECT_EQ(ended.nBytes, 516U);
    EXPECT_EQ(ended.nBlocks, 2U);
    EXPECT_EQ(ended.nRetransmissions, 1U);
}

TEST_F(TransferFactsTest, ErrorCodesBothWays) {
    m_root.Write("f", std::string(2000, 'e'));
    Begin(Rrq("f"));
    EXPECT_FALSE(Exchange(Error(8, "the client gives up")).has_value());
    EXPECT_EQ(Ended().oErrorReceived, 8);
    EXPECT_FALSE(Ended().oErrorSent.has_value());

    // Ended expects a single entry, so the first transfer's must go before the upload ends.
    m_pBroker->m_ended.clear();
    kestrin::ServerPolicy policy;
    // The request announces no size, so it is still accepted with ACK 0; the first block of 512
    // bytes then exceeds the limit.
    policy.nMaxUpload = 100;
    m_pBroker->SetPolicy(policy);
    EnginePeer uploader;
    uploader.SendTo(m_nPort, Wrq("big"));
    ASSERT_EQ(uploader.Receive(), Ack(0));
    uploader.Reply(Data(1, std::string(512, 'b')));
    const std::optional<Bytes> answer = uploader.Receive();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(Ended().oErrorSent, 3);
}

TEST_F(TransferFactsTest, GrantedOptionsAndWindowedBlocks) {
    kestrin::ServerPolicy policy;
    policy.bOptions = true;
    m_pBroker->SetPolicy(policy);
    m_root.Write("w", std::string(5000, 'w'));

    const Bytes oack = Begin(WithOptions(
        Rrq("w"),
        OptionFields({"blksize", "1024", "windowsize", "4", "tsize", "0", "timeout", "2"})));
    // The options come back in alphabetical order, not in the order requested, and the tsize of 0
    // is answered with the file's size.
    EXPECT_EQ(oack, Oack(OptionFields(
                        {"blksize", "1024", "timeout", "2", "tsize", "5000", "windowsize", "4"})));
    const kestrin::TransferFacts& started = m_pBroker->m_started.front();
    EXPECT_TRUE(started.bOack);
    EXPECT_EQ(started.nBlksize, 1024);
    EXPECT_EQ(started.nWindowsize, 4);
    EXPECT_EQ(started.oTimeoutS, 2U);
    EXPECT_EQ(started.oTsize, 5000U);
    EXPECT_EQ(started.options, (std::vector<kestrin::TransferOption>{{"blksize", 1024, true},
                                                                     {"timeout", 2, false},
                                                                     {"tsize", 5000, false},
                                                                     {"windowsize", 4, true}}));

    // ACK 0 accepts the OACK and releases a window of four blocks. Reply is used because Exchange
    // would already take the first of them from the loop's count.
    m_peer.Reply(Ack(0));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(m_peer.Receive().value_or(Bytes{}).size(), 1028U);
    }
    // ACK 4 covers the whole window, 4 * 1024 = 4096 bytes, which leaves 904 bytes and a header:
    // 908.
    EXPECT_EQ(Exchange(Ack(4)).value_or(Bytes{}).size(), 4U + 5000 - 4096);
    EXPECT_FALSE(Exchange(Ack(5)).has_value());
    EXPECT_EQ(Ended().nBlocks, 5U);
    EXPECT_EQ(Ended().nBytes, 5000U);
    EXPECT_EQ(Ended().nRetransmissions, 0U);
}

}  // namespace
