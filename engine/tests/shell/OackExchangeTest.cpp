// Requests with options against the in-process engine, the answer checked as
// bytes on the wire: with the option policy an OACK for what was granted,
// without it the base protocol's first packet as if no option had been asked.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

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
    Bytes first;  // the transfer's first packet
};

class OackExchange : public EngineFixture, public ::testing::WithParamInterface<WireCase> {
  protected:
    void SetUp() override {
        EngineFixture::SetUp();
        kestrin::ServerPolicy policy;
        policy.bOptions = GetParam().bPolicy;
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
                 WithOptions(Wrq("new"), OptionFields({"tsize", "4096"})), Ack(0)}),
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

// Under a window memory budget of 16 blocks of 1000 bytes, with another
// download's window already reserved: a new download gets the window it
// asked for while it fits, a smaller one when only that fits, and ERROR 0
// when not even one block does. A file of one block needs one slot
// whatever its window; an upload holds no window.
struct BudgetCase {
    const char* name;
    std::uint64_t nBudgetSlots;    // 0: no budget
    std::uint16_t nEarlierWindow;  // the live download's window, in blocks
    Bytes request;
    Bytes answer;
};

void PrintTo(const BudgetCase& row, std::ostream* pOut) {
    *pOut << row.name;
}

constexpr std::uint64_t kSlot = 1000 + 4;

class WindowMemoryBudget : public EngineFixture, public ::testing::WithParamInterface<BudgetCase> {
  protected:
    void SetUp() override {
        EngineFixture::SetUp();
        kestrin::ServerPolicy policy;
        policy.bOptions = true;
        policy.nWindowMemoryMax = GetParam().nBudgetSlots * kSlot;
        m_pBroker->SetPolicy(policy);
        m_root.Write("big", std::string(20 * 1000 + 1, 'b'));
        m_root.Write("one", "1");
    }
};

TEST_P(WindowMemoryBudget, GrantsTheWindowThatFits) {
    const BudgetCase& row = GetParam();
    EnginePeer earlier;
    earlier.SendTo(m_nPort,
                   WithOptions(Rrq("big"), OptionFields({"blksize", "1000", "windowsize",
                                                         std::to_string(row.nEarlierWindow)})));
    ASSERT_EQ(
        earlier.Receive(),
        Oack(OptionFields({"blksize", "1000", "windowsize", std::to_string(row.nEarlierWindow)})));
    EXPECT_EQ(m_pBroker->GetWindowMemoryReserved(), row.nEarlierWindow * kSlot);

    EnginePeer peer;
    peer.SendTo(m_nPort, row.request);
    EXPECT_EQ(peer.Receive(), row.answer);
    const bool bRefused = Opcode(row.answer) == 5;
    EXPECT_EQ(
        m_pBroker->GetListener().GetRefusalCount(kestrin::ServerPolicy::Refusal::MemoryBudget),
        bRefused ? 1U : 0U);
    EXPECT_EQ(LiveTransfers().size(), bRefused ? 1U : 2U);
    if (row.nBudgetSlots != 0) {
        EXPECT_LE(m_pBroker->GetWindowMemoryReserved(), row.nBudgetSlots * kSlot);
    }
    // Ended, the transfers give their windows back.
    earlier.Reply(Error(0, "enough"));
    if (!bRefused) {
        peer.Reply(Error(0, "enough"));
    }
    EXPECT_TRUE(peer.NothingArrives());
    EXPECT_EQ(LiveTransfers().size(), 0U);
    EXPECT_EQ(m_pBroker->GetWindowMemoryReserved(), 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, WindowMemoryBudget,
    ::testing::Values(
        BudgetCase{"FitsWhole", 32, 16,
                   WithOptions(Rrq("big"), OptionFields({"blksize", "1000", "windowsize", "16"})),
                   Oack(OptionFields({"blksize", "1000", "windowsize", "16"}))},
        BudgetCase{"LoweredToWhatFits", 16, 11,
                   WithOptions(Rrq("big"), OptionFields({"blksize", "1000", "windowsize", "16"})),
                   Oack(OptionFields({"blksize", "1000", "windowsize", "5"}))},
        BudgetCase{"OneBlockFileNeedsOneSlot", 16, 15,
                   WithOptions(Rrq("one"), OptionFields({"blksize", "1000", "windowsize", "16"})),
                   Oack(OptionFields({"blksize", "1000", "windowsize", "16"}))},
        BudgetCase{"NoBlockFitsIsBusy", 16, 16,
                   WithOptions(Rrq("big"), OptionFields({"blksize", "1000", "windowsize", "16"})),
                   Error(0, "Server busy, try again later")},
        BudgetCase{"LockStepIsRefusedToo", 16, 16,
                   WithOptions(Rrq("big"), OptionFields({"blksize", "1000"})),
                   Error(0, "Server busy, try again later")},
        BudgetCase{"AnUploadHoldsNoWindow", 16, 16,
                   WithOptions(Wrq("new"), OptionFields({"blksize", "1000", "windowsize", "16"})),
                   Oack(OptionFields({"blksize", "1000", "windowsize", "16"}))},
        BudgetCase{"WithoutABudgetAnythingGoes", 0, 16,
                   WithOptions(Rrq("big"), OptionFields({"blksize", "1000", "windowsize", "16"})),
                   Oack(OptionFields({"blksize", "1000", "windowsize", "16"}))}),
    kestrin::test::CaseName());

// What the windows hold, as the host reads it: nothing while a download
// waits for the answer to its OACK, its blocks in flight once they go out,
// nothing again once it has ended.
TEST_F(EngineFixture, TheHostReadsWhatTheWindowsHold) {
    kestrin::ServerPolicy policy;
    policy.bOptions = true;
    m_pBroker->SetPolicy(policy);
    m_root.Write("big", std::string(20 * 1000 + 1, 'b'));
    EnginePeer peer;
    peer.SendTo(m_nPort,
                WithOptions(Rrq("big"), OptionFields({"blksize", "1000", "windowsize", "8"})));
    ASSERT_TRUE(peer.Receive().has_value());
    EXPECT_EQ(m_pBroker->GetWindowMemory(), 0U);
    EXPECT_EQ(m_pBroker->GetWindowMemoryReserved(), 8 * kSlot);
    peer.Reply(Ack(0));
    ASSERT_TRUE(peer.Receive().has_value());
    EXPECT_EQ(m_pBroker->GetWindowMemory(), 8 * kSlot);
    peer.Reply(Error(0, "enough"));
    // The rest of the window, then nothing: the ERROR has been taken.
    for (int i = 0; i < 8 && peer.Receive().has_value(); ++i) {
    }
    EXPECT_EQ(LiveTransfers().size(), 0U);
    EXPECT_EQ(m_pBroker->GetWindowMemory(), 0U);
    EXPECT_EQ(m_pBroker->GetWindowMemoryReserved(), 0U);
}

}  // namespace
