// Requests with options against the in-process engine, the answer checked as
// bytes on the wire: with the option policy an OACK for what was granted,
// without it the base protocol's first packet as if no option had been asked;
// the policy's patience with a client that never answers, and the window of
// a transfer on the shared service port.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "CaseName.h"
#include "EngineFixture.h"
#include "Packets.h"

namespace {

using namespace kestrin::test;

// "a.txt" holds three lines: 14 bytes on disk, 17 as netascii sends them.
const std::string kText = "one\ntwo\nthree\n";

struct WireCase {
    const char* name;
    bool bPolicy;
    Bytes request;
    Bytes first;  // the transfer's first packet
};

void PrintTo(const WireCase& row, std::ostream* pOut) {
    *pOut << row.name;
}

class OptionsOnTheWire : public EngineFixture, public ::testing::WithParamInterface<WireCase> {
  protected:
    void SetUp() override {
        EngineFixture::SetUp();
        kestrin::ServerPolicy policy;
        policy.bOptions = GetParam().bPolicy;
        m_pBroker->SetPolicy(policy);
        m_root.Write("a.txt", kText);
    }
};

TEST_P(OptionsOnTheWire, FirstPacket) {
    LoopbackPeer peer;
    peer.SendTo(m_nPort, GetParam().request);
    const std::optional<Bytes> first = peer.Receive();
    ASSERT_TRUE(first.has_value());
    EXPECT_NE(peer.LastFromPort(), m_nPort);  // from the transfer's own port
    EXPECT_EQ(*first, GetParam().first);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, OptionsOnTheWire,
    ::testing::Values(
        WireCase{"OctetTsize", true, WithOptions(Rrq("a.txt"), OptionFields({"tsize", "0"})),
                 Oack(OptionFields({"tsize", "14"}))},
        WireCase{"NetasciiTsizeCountsTheLineEnds", true,
                 WithOptions(Rrq("a.txt", "netascii"), OptionFields({"TSize", "0"})),
                 Oack(OptionFields({"tsize", "17"}))},
        WireCase{"BlksizeOnLoopbackIsTheLargest", true,
                 WithOptions(Rrq("a.txt"), OptionFields({"blksize", "65535"})),
                 Oack(OptionFields({"blksize", "65464"}))},
        WireCase{"UploadTsizeEchoed", true,
                 WithOptions(Wrq("new"), OptionFields({"tsize", "4096"})),
                 Oack(OptionFields({"tsize", "4096"}))},
        WireCase{"NothingGrantedIsNoOack", true,
                 WithOptions(Rrq("a.txt"), OptionFields({"blksize", "2", "colour", "blue"})),
                 Data(1, kText)},
        WireCase{"NoOptionsAskedIsNoOack", true, Wrq("new"), Ack(0)},
        WireCase{"WithoutThePolicyOptionsChangeNothing", false,
                 WithOptions(Rrq("a.txt"), OptionFields({"tsize", "0", "blksize", "1428"})),
                 Data(1, kText)},
        WireCase{"WithoutThePolicyAnUploadStartsWithAck0", false,
                 WithOptions(Wrq("new"), OptionFields({"tsize", "4096"})), Ack(0)}),
    kestrin::test::CaseName());

// With the policy a packet out of place is told to the client; without it
// the transfer ends silently, as the base protocol has it.
TEST_F(EngineFixture, ProtocolEndingsAreToldOnlyUnderThePolicy) {
    m_root.Write("f", std::string(2000, 'f'));
    for (const bool bPolicy : {false, true}) {
        kestrin::ServerPolicy policy;
        policy.bOptions = bPolicy;
        m_pBroker->SetPolicy(policy);
        LoopbackPeer peer;
        peer.SendTo(m_nPort, Rrq("f"));
        ASSERT_TRUE(peer.Receive().has_value());
        peer.Reply(Data(1, "not from a downloading client"));
        const std::optional<Bytes> answer = peer.Receive();
        if (bPolicy) {
            EXPECT_EQ(answer, Error(4, "Illegal TFTP operation"));
        } else {
            EXPECT_FALSE(answer.has_value());
        }
        EXPECT_EQ(m_pBroker->m_eLastStatus, CKestrinBroker::eFinishStateError);
    }
}

// A whole download with a large block and a window, through the shell's
// sockets: every block arrives, the monitor hears of each once.
TEST_F(EngineFixture, AWindowedDownloadArrivesWhole) {
    kestrin::ServerPolicy policy;
    policy.bOptions = true;
    m_pBroker->SetPolicy(policy);
    std::string content;
    for (int i = 0; content.size() < 50000; ++i) {
        content += "row " + std::to_string(i) + "\n";
    }
    m_root.Write("w", content);
    LoopbackPeer peer;
    peer.SendTo(m_nPort,
                WithOptions(Rrq("w"), OptionFields({"blksize", "4000", "windowsize", "4"})));
    ASSERT_EQ(peer.Receive(), Oack(OptionFields({"blksize", "4000", "windowsize", "4"})));
    peer.Reply(Ack(0));
    std::string received;
    std::uint16_t nBlock = 0;
    bool bLast = false;
    for (int i = 0; i < 100 && !bLast; ++i) {
        const std::optional<Bytes> packet = peer.Receive();
        ASSERT_TRUE(packet.has_value()) << "after block " << nBlock;
        ASSERT_EQ(Block(*packet), nBlock + 1);
        nBlock = Block(*packet);
        received += Payload(*packet);
        bLast = Payload(*packet).size() < 4000;
        if (nBlock % 4 == 0 || bLast) {
            peer.Reply(Ack(nBlock));
        }
    }
    EXPECT_FALSE(peer.Receive().has_value());  // the last ACK ends it: nothing more comes
    EXPECT_EQ(received, content);
    EXPECT_EQ(m_pBroker->m_eLastStatus, CKestrinBroker::eFinishSuccess);
}

// A client that never answers, as the policy bounds it: every send of its
// first packet counted, and when the engine gives up.
struct UnansweredCase {
    const char* name;
    unsigned nSendsMax;
    unsigned nGiveUpMs;
    Bytes request;
    unsigned nSends;       // within 16 s
    long long nEndedAtMs;  // -1: still waiting at 16 s
};

void PrintTo(const UnansweredCase& row, std::ostream* pOut) {
    *pOut << row.name;
}

class UnansweredRequest : public EngineFixture,
                          public ::testing::WithParamInterface<UnansweredCase> {};

TEST_P(UnansweredRequest, IsGivenItsSendsThenDropped) {
    const UnansweredCase& row = GetParam();
    kestrin::ServerPolicy policy;
    policy.bOptions = true;
    policy.nUnansweredSendsMax = row.nSendsMax;
    policy.nUnansweredGiveUpMs = row.nGiveUpMs;
    m_pBroker->SetPolicy(policy);
    m_root.Write("f", std::string(3000, 'f'));
    LoopbackPeer peer;
    peer.SendTo(m_nPort, row.request);
    unsigned nSends = 0;
    long long nEndedAtMs = -1;
    for (int nStep = 0; nStep < 160; ++nStep) {
        while (peer.Receive().has_value()) {
            ++nSends;
        }
        if (nEndedAtMs < 0 && m_pBroker->m_nDone > 0) {
            nEndedAtMs = static_cast<long long>(m_time.NowMs());
            EXPECT_EQ(m_pBroker->m_eLastStatus, CKestrinBroker::eFinishTimeout);
        }
        m_time.AdvanceBy(0.1);
    }
    EXPECT_EQ(nSends, row.nSends);
    EXPECT_EQ(nEndedAtMs, row.nEndedAtMs);
}

INSTANTIATE_TEST_SUITE_P(
    Policy, UnansweredRequest,
    ::testing::Values(UnansweredCase{"UnboundedAsBefore", 0, 0, Rrq("f"), 5, -1},
                      UnansweredCase{"ThreeSendsOfData1", 3, 15000, Rrq("f"), 3, 15000},
                      UnansweredCase{"ThreeOacksAtTimeout1", 3, 15000,
                                     WithOptions(Rrq("f"), OptionFields({"timeout", "1"})), 3,
                                     15000},
                      UnansweredCase{"TheTimeBound", 0, 5000, Rrq("f"), 3, 5000}),
    kestrin::test::CaseName());

// A download with a window after one ACK 0, which anyone may send blind to
// a transfer on the shared service port: on a port of its own the whole
// window goes out, on the service port one block, and the window opens only
// as the blocks are acknowledged.
struct OpeningCase {
    const char* name;
    bool bSinglePort;
    std::vector<unsigned> rounds;  // blocks that arrive after each ACK
};

void PrintTo(const OpeningCase& row, std::ostream* pOut) {
    *pOut << row.name;
}

class WindowOpening : public EngineFixture, public ::testing::WithParamInterface<OpeningCase> {};

TEST_P(WindowOpening, AfterAnAck) {
    const OpeningCase& row = GetParam();
    kestrin::ServerPolicy policy;
    policy.bOptions = true;
    m_pBroker->SetPolicy(policy);
    kestrin::NetworkPolicy network;
    network.bSinglePort = row.bSinglePort;
    m_pBroker->SetNetworkPolicy(network);
    m_root.Write("w", std::string(std::size_t{64} * 512, 'w'));
    LoopbackPeer peer;
    peer.SendTo(m_nPort, WithOptions(Rrq("w"), OptionFields({"windowsize", "8"})));
    ASSERT_EQ(peer.Receive(), Oack(OptionFields({"windowsize", "8"})));
    EXPECT_EQ(peer.LastFromPort() == m_nPort, row.bSinglePort);
    std::uint16_t nLast = 0;
    std::vector<unsigned> rounds;
    for (std::size_t i = 0; i < row.rounds.size(); ++i) {
        peer.Reply(Ack(nLast));
        unsigned nBlocks = 0;
        while (const std::optional<Bytes> packet = peer.Receive()) {
            ASSERT_EQ(Opcode(*packet), 3);
            ASSERT_EQ(Block(*packet), nLast + 1);
            nLast = Block(*packet);
            ++nBlocks;
        }
        rounds.push_back(nBlocks);
    }
    EXPECT_EQ(rounds, row.rounds);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, WindowOpening,
    ::testing::Values(OpeningCase{"OwnPortSendsWholeWindows", false, {8, 8, 8, 8, 8}},
                      OpeningCase{"ServicePortOpensAsAcksCome", true, {1, 2, 4, 8, 8}}),
    kestrin::test::CaseName());

}  // namespace
