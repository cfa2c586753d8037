// Malformed and unexpected datagrams to a running transfer's port, from its
// client and from strangers: each is ignored, answered or ends the transfer
// as the transfer's rules say, and a transfer that goes on still delivers
// its file byte for byte.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "CaseName.h"
#include "EngineFixture.h"
#include "Packets.h"

namespace {

using namespace kestrin::test;
using namespace std::string_literals;
using kestrin::test::PrintTo;  // gtest prints each row as its name

// The download: two full blocks and a short one.
const std::string kDownload = std::string(512, 'a') + std::string(512, 'b') + "tail";
const std::string kOldUpload = "the old file";

Bytes PaddedTo(Bytes packet, std::size_t nSize) {
    packet.resize(nSize, 'p');
    return packet;
}

class TransferPort : public EngineFixture {
  protected:
    void SetUp() override {
        EngineFixture::SetUp();
        m_root.Write("down", kDownload);
        m_root.Write("up", kOldUpload);
    }

    // Starts the transfer; afterwards DATA 1 is outstanding (read) or DATA
    // 1 is expected (write).
    void Begin(bool bRead) {
        m_peer.SendTo(m_nPort, bRead ? Rrq("down") : Wrq("up"));
        EXPECT_EQ(m_peer.Receive(), bRead ? Data(1, kDownload.substr(0, 512)) : Ack(0));
        m_nTransferPort = m_peer.LastFromPort();
    }

    // The transfer's next packet to the client; waits out a backlog of
    // datagrams the transfer reads before it, within a bound.
    std::optional<Bytes> AwaitReply(EnginePeer& peer, std::size_t nBacklog) {
        for (std::size_t nMisses = 0; nMisses <= nBacklog / 10 + 2; ++nMisses) {
            if (std::optional<Bytes> reply = peer.Receive()) {
                return reply;
            }
        }
        return std::nullopt;
    }

    // Drives the transfer from its first block to a successful end.
    void FinishCorrectly(bool bRead, std::size_t nBacklog = 0) {
        if (bRead) {
            m_peer.SendTo(m_nTransferPort, Ack(1));
            EXPECT_EQ(AwaitReply(m_peer, nBacklog), Data(2, kDownload.substr(512, 512)));
            m_peer.SendTo(m_nTransferPort, Ack(2));
            EXPECT_EQ(m_peer.Receive(), Data(3, "tail"));
            m_peer.SendTo(m_nTransferPort, Ack(3));
        } else {
            m_peer.SendTo(m_nTransferPort, Data(1, std::string(512, 'n')));
            EXPECT_EQ(AwaitReply(m_peer, nBacklog), Ack(1));
            m_peer.SendTo(m_nTransferPort, Data(2, "ew"));
            EXPECT_EQ(m_peer.Receive(), Ack(2));
        }
        EXPECT_TRUE(m_peer.NothingArrives());
        EXPECT_EQ(m_pBroker->m_nDone, 1);
        EXPECT_EQ(m_pBroker->m_eLastStatus, CKestrinBroker::eFinishSuccess);
        EXPECT_EQ(m_root.Read("up"), bRead ? kOldUpload : std::string(512, 'n') + "ew");
        EXPECT_EQ(m_root.EntryCount(), 2U) << "no temporary file may stay behind";
    }

    EnginePeer m_peer;
    std::uint16_t m_nTransferPort = 0;
};

// What the transfer does with one datagram from its own client.
// Ignored: as if it never came, the timer untouched. Absorbed: a repeat
// that restarts the timer and gets no answer. Answered: the packet given
// back. Ends: the transfer finishes with the status given.
enum class Effect { Ignored, Absorbed, Answered, Ends };

struct PeerCase {
    const char* name;
    bool bRead;
    Bytes datagram;
    Effect effect;
    Bytes reply = {};  // Answered: the packet sent back
    CKestrinBroker::eClientFinishStatus eStatus = CKestrinBroker::eFinishSuccess;  // Ends
};

class TransferPortCases : public TransferPort, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(TransferPortCases, EffectThenTheTransferCarriesOnOrIsGone) {
    const PeerCase& row = GetParam();
    Begin(row.bRead);
    const long long nTimerBefore = m_time.MillisecondsToNext();
    m_peer.SendTo(m_nTransferPort, row.datagram);
    const std::optional<Bytes> reply = m_peer.Receive();
    switch (row.effect) {
        case Effect::Ignored:
            EXPECT_FALSE(reply.has_value());
            EXPECT_EQ(m_time.MillisecondsToNext(), nTimerBefore) << "the timer was touched";
            FinishCorrectly(row.bRead);
            break;
        case Effect::Absorbed:
            EXPECT_FALSE(reply.has_value());
            FinishCorrectly(row.bRead);
            break;
        case Effect::Answered:
            EXPECT_EQ(reply, row.reply);
            EXPECT_TRUE(m_peer.NothingArrives());
            FinishCorrectly(row.bRead);
            break;
        case Effect::Ends:
            EXPECT_FALSE(reply.has_value()) << "a transfer sends no ERROR for a protocol fault";
            EXPECT_EQ(m_pBroker->m_nDone, 1);
            EXPECT_EQ(m_pBroker->m_eLastStatus, row.eStatus);
            EXPECT_TRUE(LiveTransfers().empty());
            EXPECT_EQ(m_root.Read("down"), kDownload);
            EXPECT_EQ(m_root.Read("up"), kOldUpload);
            EXPECT_EQ(m_root.EntryCount(), 2U);
            break;
    }
}

constexpr auto kState = CKestrinBroker::eFinishStateError;
constexpr auto kSync = CKestrinBroker::eFinishSyncError;

INSTANTIATE_TEST_SUITE_P(
    Datagrams, TransferPortCases,
    ::testing::Values(
        // Downloads, DATA 1 outstanding.
        PeerCase{"ReadEmpty", true, {}, Effect::Ignored},
        PeerCase{"ReadOneByte", true, {0}, Effect::Ignored},
        PeerCase{"ReadAckOpcodeOnly", true, {0, 4}, Effect::Ignored},
        PeerCase{"ReadAckThreeBytes", true, {0, 4, 0}, Effect::Ignored},
        PeerCase{"ReadDataThreeBytes", true, {0, 3, 0}, Effect::Ignored},
        PeerCase{"ReadAckTooLongForTheBuffer", true, PaddedTo(Ack(1), 1025), Effect::Ignored},
        PeerCase{"ReadDatagram1500", true, PaddedTo(Ack(1), 1500), Effect::Ignored},
        PeerCase{"ReadAckOfTheBlockBefore", true, Ack(0), Effect::Absorbed},
        PeerCase{"ReadAckAhead", true, Ack(2), Effect::Ends, {}, kSync},
        PeerCase{"ReadAckFarBehind", true, Ack(0xffff), Effect::Ends, {}, kSync},
        PeerCase{"ReadData", true, Data(1, "x"), Effect::Ends, {}, kState},
        PeerCase{"ReadError", true, Error(0, "cancel"), Effect::Ends, {}, kState},
        PeerCase{"ReadErrorTwoBytes", true, {0, 5}, Effect::Ends, {}, kState},
        PeerCase{"ReadOpcodeZero", true, {0, 0, 0, 1}, Effect::Ends, {}, kState},
        PeerCase{"ReadWrq", true, Wrq("down"), Effect::Ends, {}, kState},
        PeerCase{"ReadOpcode6", true, {0, 6, 0, 1}, Effect::Ends, {}, kState},
        PeerCase{"ReadOpcode256", true, {1, 0, 0, 1}, Effect::Ends, {}, kState},
        PeerCase{"ReadOpcodeMax", true, {0xff, 0xff}, Effect::Ends, {}, kState},
        // Uploads, DATA 1 expected.
        PeerCase{"WriteEmpty", false, {}, Effect::Ignored},
        PeerCase{"WriteOneByte", false, {0}, Effect::Ignored},
        PeerCase{"WriteDataOpcodeOnly", false, {0, 3}, Effect::Ignored},
        PeerCase{"WriteDataThreeBytes", false, {0, 3, 0}, Effect::Ignored},
        PeerCase{"WriteData1021Bytes", false, Data(1, std::string(1021, 'x')), Effect::Ignored},
        PeerCase{"WriteDatagram1500", false, Data(1, std::string(1496, 'x')), Effect::Ignored},
        PeerCase{"WriteData513Bytes", false, Data(1, std::string(513, 'x')), Effect::Answered,
                 Ack(1)},
        PeerCase{"WriteDataFillingTheBuffer", false, Data(1, std::string(1020, 'x')),
                 Effect::Answered, Ack(1)},
        PeerCase{"WriteDataOfTheBlockBefore", false, Data(0, "x"), Effect::Answered, Ack(0)},
        PeerCase{"WriteDataAhead", false, Data(2, "x"), Effect::Ends, {}, kSync},
        PeerCase{"WriteDataFarBehind", false, Data(0xffff, "x"), Effect::Ends, {}, kSync},
        PeerCase{"WriteAck", false, Ack(0), Effect::Ends, {}, kState},
        PeerCase{"WriteError", false, Error(3, "disk full"), Effect::Ends, {}, kState},
        PeerCase{"WriteRrq", false, Rrq("up"), Effect::Ends, {}, kState},
        PeerCase{"WriteOpcodeMax", false, {0xff, 0xff, 0, 1}, Effect::Ends, {}, kState}),
    kestrin::test::CaseName());

// Only the first four bytes of an ACK count; what follows is not looked at.
TEST_F(TransferPort, AckWithTrailingBytesCountsAsTheAck) {
    Begin(true);
    m_peer.SendTo(m_nTransferPort, Ack(1));
    EXPECT_EQ(m_peer.Receive(), Data(2, kDownload.substr(512, 512)));
    Bytes ack = Ack(2);
    ack.insert(ack.end(), {'j', 'u', 'n', 'k', 0});
    m_peer.SendTo(m_nTransferPort, ack);
    EXPECT_EQ(m_peer.Receive(), Data(3, "tail"));
    m_peer.SendTo(m_nTransferPort, Ack(3));
    EXPECT_TRUE(m_peer.NothingArrives());
    EXPECT_EQ(m_pBroker->m_eLastStatus, CKestrinBroker::eFinishSuccess);
}

// Every opcode, every short length and oversized datagrams from a stranger
// (another port of the client's host) reach both kinds of transfer: none is
// answered, none touches the timer, and both transfers then end correctly.
class StrangerSweep : public TransferPort, public ::testing::WithParamInterface<bool> {};

TEST_P(StrangerSweep, EveryDatagramIsDiscarded) {
    const bool bRead = GetParam();
    Begin(bRead);
    const long long nTimerBefore = m_time.MillisecondsToNext();
    std::vector<Bytes> datagrams{{}, PaddedTo(Ack(1), 1025), PaddedTo(Data(1, ""), 1500)};
    for (unsigned nByte = 0; nByte <= 0xff; ++nByte) {
        datagrams.push_back({static_cast<unsigned char>(nByte)});
        datagrams.push_back({0, 4, static_cast<unsigned char>(nByte)});
        datagrams.push_back({0, 3, 0, 1, static_cast<unsigned char>(nByte)});
    }
    for (unsigned nOpcode = 0; nOpcode <= 0xffff; ++nOpcode) {
        datagrams.push_back(
            {static_cast<unsigned char>(nOpcode >> 8), static_cast<unsigned char>(nOpcode), 0, 1});
    }

    EnginePeer stranger;
    constexpr std::size_t kBatch = 128;
    for (std::size_t nFirst = 0; nFirst < datagrams.size(); nFirst += kBatch) {
        const std::size_t nEnd = std::min(nFirst + kBatch, datagrams.size());
        for (std::size_t i = nFirst; i < nEnd; ++i) {
            stranger.SendTo(m_nTransferPort, datagrams[i]);
        }
        // Lets the transfer read the batch before the next one is sent.
        for (std::size_t nPass = 0; nPass < kBatch / 16; ++nPass) {
            ASSERT_TRUE(stranger.NothingArrives()) << "batch from datagram " << nFirst;
        }
    }
    EXPECT_TRUE(m_peer.NothingArrives());
    EXPECT_EQ(m_time.MillisecondsToNext(), nTimerBefore);
    EXPECT_EQ(m_pBroker->m_nDone, 0);
    FinishCorrectly(bRead, kBatch);
}

INSTANTIATE_TEST_SUITE_P(Transfers, StrangerSweep, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& row) {
                             return row.param ? "Download" : "Upload";
                         });

}  // namespace
