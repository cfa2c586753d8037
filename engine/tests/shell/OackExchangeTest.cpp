// Requests with options against the in-process engine, the answer checked as
// bytes on the wire: with the option policy an OACK for what was granted,
// without it the base protocol's first packet as if no option had been asked.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CaseName.h"
#include "EngineFixture.h"
#include "Packets.h"

namespace {

using namespace kestrin::test;
using kestrin::test::PrintTo;  // gtest prints each row as its name

// "a.txt" holds three lines: 14 bytes on disk, 17 as netascii sends them.
const std::string kText = "one\ntwo\nthree\n";

struct WireCase {
    const char* name;
    bool bPolicy;
    Bytes request;
    Bytes first;                            // the transfer's first packet
    std::vector<std::string> refused = {};  // the policy's refused options
};

class OackExchange : public EngineFixture, public ::testing::WithParamInterface<WireCase> {
  protected:
    void SetUp() override {
        EngineFixture::SetUp();
        kestrin::ServerPolicy policy;
        policy.bOptions = GetParam().bPolicy;
        policy.vecRefusedOptions = GetParam().refused;
        m_pBroker->SetPolicy(policy);
        m_root.Write("a.txt", kText);
    }
};

TEST_P(OackExchange, FirstPacket) {
    EnginePeer peer;
    peer.SendTo(m_nPort, GetParam().request);
    const std::optional<Bytes> first = peer.Receive();
    ASSERT_TRUE(first.has_value());
    EXPECT_NE(peer.LastFromPort(), m_nPort);  // from the transfer's own port
    EXPECT_EQ(*first, GetParam().first);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, OackExchange,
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
                 WithOptions(Wrq("new"), OptionFields({"tsize", "4096"})), Ack(0)},
        // A refused option is left out as if it had not been asked for.
        WireCase{"RefusedOptionIsLeftOut",
                 true,
                 WithOptions(Rrq("a.txt"), OptionFields({"blksize", "1428", "tsize", "0"})),
                 Oack(OptionFields({"tsize", "14"})),
                 {"BlkSize"}},
        WireCase{"EveryAskedOptionRefusedIsNoOack",
                 true,
                 WithOptions(Rrq("a.txt"), OptionFields({"tsize", "0", "timeout", "3"})),
                 Data(1, kText),
                 {"tsize", "timeout"}},
        WireCase{"RefusingAnotherOptionChangesNothing",
                 true,
                 WithOptions(Rrq("a.txt"), OptionFields({"tsize", "0"})),
                 Oack(OptionFields({"tsize", "14"})),
                 {"windowsize"}}),
    kestrin::test::CaseName());

// Whole transfers through the shell's sockets, with the option policy on or
// off.
class OptionPolicyOverSockets : public EngineFixture {};

// With the policy a packet out of place is told to the client; without it
// the transfer ends silently, as the base protocol has it.
TEST_F(OptionPolicyOverSockets, ProtocolEndingsAreToldOnlyUnderThePolicy) {
    m_root.Write("f", std::string(2000, 'f'));
    for (const bool bPolicy : {false, true}) {
        kestrin::ServerPolicy policy;
        policy.bOptions = bPolicy;
        m_pBroker->SetPolicy(policy);
        EnginePeer peer;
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
TEST_F(OptionPolicyOverSockets, AWindowedDownloadArrivesWhole) {
    kestrin::ServerPolicy policy;
    policy.bOptions = true;
    m_pBroker->SetPolicy(policy);
    std::string content;
    for (int i = 0; content.size() < 50000; ++i) {
        content += "row " + std::to_string(i) + "\n";
    }
    m_root.Write("w", content);
    EnginePeer peer;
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

}  // namespace
