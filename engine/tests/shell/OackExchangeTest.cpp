// Requests with options against the in-process engine, the answer checked as
// bytes on the wire: with the option policy an OACK for what was granted,
// without it the base protocol's first packet as if no option had been asked;
// the policy's patience with a client that never answers, and the window of
// a transfer on the shared service port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "CaseName.h"
#include "EngineFixture.h"
#include "Packets.h"
#include "WorkGate.h"
#include "kestrin/TftpFile.h"
#include "src/NegotiatedTransfer.h"
#include "src/NetasciiSizes.h"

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

// A client's second file starts its timer from the round trip its first
// one measured, when the policy remembers round trips; from 1 s otherwise.
TEST_F(OptionPolicyOverSockets, ASecondDownloadStartsFromTheFirstOnesRoundTrip) {
    m_root.Write("kernel", std::string(100, 'k'));
    for (const unsigned nMemoryS : {0U, 600U}) {
        SCOPED_TRACE(nMemoryS);
        kestrin::ServerPolicy policy;
        policy.bOptions = true;
        policy.nRoundTripMemoryS = nMemoryS;
        m_pBroker->SetPolicy(policy);
        std::vector<long long> firstWaits;
        for (int nFile = 0; nFile < 2; ++nFile) {
            EnginePeer peer;  // a port of its own each time, as firmware asks
            peer.SendTo(m_nPort, WithOptions(Rrq("kernel"), OptionFields({"tsize", "0"})));
            ASSERT_EQ(peer.Receive(), Oack(OptionFields({"tsize", "100"})));
            firstWaits.push_back(m_time.MillisecondsToNext());
            m_time.AdvanceBy(0.002);
            peer.Reply(Ack(0));
            ASSERT_TRUE(peer.Receive().has_value());
            peer.Reply(Ack(1));
            platform::PumpEventLoop();
            ASSERT_EQ(m_pBroker->m_eLastStatus, CKestrinBroker::eFinishSuccess);
        }
        EXPECT_EQ(firstWaits, (std::vector<long long>{1000, nMemoryS == 0 ? 1000 : 250}));
    }
}

// A whole download with a large block and a window, through the shell's
// sockets, its blocks read into the window, or sent from the file's mapping
// (copied from it, or from 16 KiB on spliced from the page cache): every
// block arrives, the monitor hears of each once.
TEST_F(OptionPolicyOverSockets, AWindowedDownloadArrivesWhole) {
    std::string content;
    for (int i = 0; content.size() < kestrin::core::NegotiatedTransfer::kMappedSizeMin + 5000;
         ++i) {
        content += "row " + std::to_string(i) + "\n";
    }
    m_root.Write("w", content);
    struct Way {
        const char* name;
        bool bMapping;
        std::size_t nBlock;
    };
    for (const Way& way : {Way{"read", false, 4000}, Way{"from the mapping", true, 4000},
                           Way{"spliced", true, 20000}}) {
        SCOPED_TRACE(way.name);
        kestrin::ServerPolicy policy;
        policy.bOptions = true;
        policy.bSendFromMapping = way.bMapping;
        m_pBroker->SetPolicy(policy);
        const std::string options =
            OptionFields({"blksize", std::to_string(way.nBlock), "windowsize", "4"});
        EnginePeer peer;
        peer.SendTo(m_nPort, WithOptions(Rrq("w"), options));
        ASSERT_EQ(peer.Receive(), Oack(options));
        peer.Reply(Ack(0));
        std::string received;
        std::uint16_t nBlock = 0;
        bool bLast = false;
        for (int i = 0; i < 1000 && !bLast; ++i) {
            const std::optional<Bytes> packet = peer.Receive();
            ASSERT_TRUE(packet.has_value()) << "after block " << nBlock;
            ASSERT_EQ(Block(*packet), nBlock + 1);
            nBlock = Block(*packet);
            received += Payload(*packet);
            bLast = Payload(*packet).size() < way.nBlock;
            if (nBlock % 4 == 0 || bLast) {
                peer.Reply(Ack(nBlock));
            }
        }
        EXPECT_FALSE(peer.Receive().has_value());  // the last ACK ends it: nothing more comes
        EXPECT_EQ(received, content);
        EXPECT_EQ(m_pBroker->m_eLastStatus, CKestrinBroker::eFinishSuccess);
        EXPECT_EQ(m_pBroker->GetWindowMemoryReserved(), 0U);
    }
}

// A file another program cuts short while it is sent from its mapping,
// copied or spliced: the client hears of a failed file, never gets a short
// block that would pass for the file's end, and the server goes on.
TEST_F(OptionPolicyOverSockets, AMappedFileCutShortEndsWithAnError) {
    kestrin::ServerPolicy policy;
    policy.bOptions = true;
    policy.bSendFromMapping = true;
    m_pBroker->SetPolicy(policy);
    for (const std::size_t nBlock : {4000, 20000}) {
        SCOPED_TRACE(nBlock);
        m_root.Write("cut", std::string(kestrin::core::NegotiatedTransfer::kMappedSizeMin, 'c'));
        EnginePeer peer;
        peer.SendTo(m_nPort,
                    WithOptions(Rrq("cut"), OptionFields({"blksize", std::to_string(nBlock),
                                                          "windowsize", "4"})));
        ASSERT_TRUE(peer.Receive().has_value());
        peer.Reply(Ack(0));
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(Payload(peer.Receive().value_or(Bytes{})).size(), nBlock);
        }
        std::filesystem::resize_file(PathOf("cut"), 10000);
        peer.Reply(Ack(4));
        EXPECT_EQ(peer.Receive(), Error(0, "File Operation Error"));
        EXPECT_FALSE(peer.Receive().has_value());
        EXPECT_EQ(m_pBroker->m_eLastStatus, CKestrinBroker::eFinishFileError);
        EXPECT_EQ(LiveTransfers().size(), 0U);
    }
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

// A netascii download's tsize takes reading the whole file. A file above
// the size counted at once is counted on the loop's thread pool, and these
// tests hold that count at a gate: the request waits for it while the loop
// serves everyone else.
//
// nLine-byte lines of 100000 bytes in all: 100000 / nLine line ends more
// as netascii sends them.
std::string Lines(std::size_t nLine) {
    std::string text;
    while (text.size() < 100000) {
        text += std::string(nLine - 1, 'x') + "\n";
    }
    return text;
}

const std::string kSmall = "a small file\n";

Bytes NetasciiTsize(const std::string& strName) {
    return WithOptions(Rrq(strName, "netascii"), OptionFields({"tsize", "0"}));
}

class NetasciiCount : public EngineFixture {
  protected:
    void SetUp() override {
        EngineFixture::SetUp();
        ASSERT_GT(Lines(100).size(),
                  static_cast<std::size_t>(kestrin::NetasciiSizes::kCountAtOnceBytes));
        kestrin::ServerPolicy policy;
        policy.bOptions = true;
        m_pBroker->SetPolicy(policy);
        Sizes().SetBeforeCount(m_gate.Waiter());
        m_root.Write("big.txt", Lines(100));
        m_root.Write("small.bin", kSmall);
    }

    void TearDown() override {
        m_gate.Open();
        EXPECT_TRUE(PumpUntilWorkReturns());
        EngineFixture::TearDown();
    }

    kestrin::NetasciiSizes& Sizes() { return m_pBroker->GetListener().GetNetasciiSizes(); }
    std::size_t Waiting() const { return m_pBroker->GetListener().GetWaitingCount(); }

    // Lets the counts held so far, and any later one, run to their end.
    void FinishCounts() {
        m_gate.Open();
        ASSERT_TRUE(PumpUntilWorkReturns());
    }

    WorkGate m_gate;
};

// What another request meets while a client's count runs, and once it is done.
struct WhileCountingCase {
    const char* name;
    std::size_t nMaxTransfers;
    std::size_t nMaxPerClient;
    bool bSameClient;  // the counted request's own client asks
    Bytes request;
    std::optional<Bytes> meanwhile;  // its answer while the count runs
    std::optional<Bytes> after;      // what it gets once the count is done
    std::size_t nWaiting;            // requests waiting for the count
    std::size_t nTransfers;          // live once the count is done
};

class WhileCounting : public NetasciiCount,
                      public ::testing::WithParamInterface<WhileCountingCase> {};

TEST_P(WhileCounting, TheLoopServesAndTheOackFollowsTheCount) {
    const WhileCountingCase& row = GetParam();
    kestrin::NetworkPolicy network = m_pBroker->GetNetworkPolicy();
    network.nMaxTransfers = row.nMaxTransfers;
    network.nMaxPerClient = row.nMaxPerClient;
    m_pBroker->SetNetworkPolicy(network);
    EnginePeer counted;
    counted.SendTo(m_nPort, NetasciiTsize("big.txt"));
    EXPECT_TRUE(counted.NothingArrives());
    EnginePeer stranger;
    LoopbackPeer& other = row.bSameClient ? counted : stranger;
    other.SendTo(m_nPort, row.request);
    EXPECT_EQ(other.Receive(), row.meanwhile);
    EXPECT_EQ(Waiting(), row.nWaiting);
    EXPECT_EQ(Sizes().CountsStarted(), 1U);
    FinishCounts();
    EXPECT_EQ(counted.Receive(), Oack(OptionFields({"tsize", "101000"})));
    EXPECT_EQ(other.Receive(), row.after);
    EXPECT_EQ(Waiting(), 0U);
    EXPECT_EQ(LiveTransfers().size(), row.nTransfers);
    EXPECT_EQ(Sizes().CountsStarted(), 1U);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, WhileCounting,
    ::testing::Values(WhileCountingCase{.name = "AGoodClientIsServed",
                                        .nMaxTransfers = 0,
                                        .nMaxPerClient = 0,
                                        .bSameClient = false,
                                        .request = Rrq("small.bin"),
                                        .meanwhile = Data(1, kSmall),
                                        .after = std::nullopt,
                                        .nWaiting = 1,
                                        .nTransfers = 2},
                      WhileCountingCase{.name = "ASecondClientOfTheFileWaitsForTheSameCount",
                                        .nMaxTransfers = 0,
                                        .nMaxPerClient = 0,
                                        .bSameClient = false,
                                        .request = NetasciiTsize("big.txt"),
                                        .meanwhile = std::nullopt,
                                        .after = Oack(OptionFields({"tsize", "101000"})),
                                        .nWaiting = 2,
                                        .nTransfers = 2},
                      WhileCountingCase{.name = "ARepeatedRequestStartsNoSecondTransfer",
                                        .nMaxTransfers = 0,
                                        .nMaxPerClient = 0,
                                        .bSameClient = true,
                                        .request = NetasciiTsize("big.txt"),
                                        .meanwhile = std::nullopt,
                                        .after = std::nullopt,
                                        .nWaiting = 1,
                                        .nTransfers = 1},
                      WhileCountingCase{
                          .name = "TheWaitingRequestCountsAgainstTheClientsLimit",
                          .nMaxTransfers = 0,
                          .nMaxPerClient = 1,
                          .bSameClient = false,
                          .request = Rrq("small.bin"),
                          .meanwhile = Error(0, "Too many transfers from this client"),
                          .after = std::nullopt,
                          .nWaiting = 1,
                          .nTransfers = 1},
                      WhileCountingCase{.name = "TheWaitingRequestCountsAgainstTheServersLimit",
                                        .nMaxTransfers = 1,
                                        .nMaxPerClient = 0,
                                        .bSameClient = false,
                                        .request = Rrq("small.bin"),
                                        .meanwhile = Error(0, "Server busy, try again later"),
                                        .after = std::nullopt,
                                        .nWaiting = 1,
                                        .nTransfers = 1}),
    kestrin::test::CaseName());

// A later request for the file: the size is remembered until the file changes.
struct RememberedCase {
    const char* name;
    std::optional<std::size_t> oRewriteLine;  // rewritten with lines of this length
    std::optional<std::time_t> oModified;     // its modification time set to this
    std::uint64_t nCounts;
    const char* pszTsize;
};

class RememberedSize : public NetasciiCount,
                       public ::testing::WithParamInterface<RememberedCase> {};

TEST_P(RememberedSize, IsUsedUntilTheFileChanges) {
    const RememberedCase& row = GetParam();
    EnginePeer first;
    first.SendTo(m_nPort, NetasciiTsize("big.txt"));
    FinishCounts();
    ASSERT_EQ(first.Receive(), Oack(OptionFields({"tsize", "101000"})));
    if (row.oRewriteLine) {
        m_root.Write("big.txt", Lines(*row.oRewriteLine));
    }
    if (row.oModified) {
        const timespec times[2] = {{0, UTIME_OMIT}, {*row.oModified, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, PathOf("big.txt").c_str(), times, 0), 0);
    }
    EnginePeer second;
    second.SendTo(m_nPort, NetasciiTsize("big.txt"));
    if (row.nCounts > 1) {
        ASSERT_TRUE(PumpUntilWorkReturns());
    }
    EXPECT_EQ(second.Receive(), Oack(OptionFields({"tsize", row.pszTsize})));
    EXPECT_EQ(Sizes().CountsStarted(), row.nCounts);
    EXPECT_EQ(Sizes().RememberedCount(), row.nCounts);
}

INSTANTIATE_TEST_SUITE_P(Files, RememberedSize,
                         ::testing::Values(RememberedCase{"UnchangedIsNotCountedAgain",
                                                          std::nullopt, std::nullopt, 1, "101000"},
                                           RememberedCase{"RewrittenIsCountedAgain", 50,
                                                          1'500'000'000, 2, "102000"},
                                           RememberedCase{"TouchedIsCountedAgain", std::nullopt,
                                                          1'500'000'000, 2, "101000"}),
                         kestrin::test::CaseName());

// What is remembered is bounded: the file asked for least recently is the
// one forgotten, and counted again when asked for once more.
TEST_F(NetasciiCount, TheFileAskedForLeastRecentlyIsForgottenFirst) {
    m_gate.Open();
    constexpr std::size_t kRemembered = kestrin::NetasciiSizes::kRemembered;
    const std::string content(kestrin::NetasciiSizes::kCountAtOnceBytes + 1, 'x');
    // Names put together piece by piece: GCC 12 at -O3 takes "f" + a number
    // for an overlapping copy.
    const auto name = [](std::size_t i) { return std::string(1, 'f').append(std::to_string(i)); };
    for (std::size_t i = 0; i <= kRemembered; ++i) {
        m_root.Write(name(i), content);
    }
    // Whether the size of file i was known without a count.
    const auto known = [&](std::size_t i) {
        CTftpFile file;
        EXPECT_EQ(file.Setup(PathOf(name(i)), true, kestrin::eModeNetascii), CTftpFile::eFileOK);
        return Sizes().SizeOf(file).has_value();
    };
    for (std::size_t i = 0; i < kRemembered; ++i) {
        EXPECT_FALSE(known(i));
    }
    ASSERT_TRUE(PumpUntilWorkReturns());
    EXPECT_EQ(Sizes().RememberedCount(), kRemembered);
    // The counts ended in any order; asked for again in this one, file 0
    // is the least recent, then file 1.
    for (std::size_t i = 0; i < kRemembered; ++i) {
        EXPECT_TRUE(known(i));
    }
    EXPECT_TRUE(known(0));  // now the most recent: file 1 is the oldest
    EXPECT_FALSE(known(kRemembered));
    ASSERT_TRUE(PumpUntilWorkReturns());
    EXPECT_EQ(Sizes().RememberedCount(), kRemembered);
    EXPECT_TRUE(known(0));
    EXPECT_TRUE(known(kRemembered));
    EXPECT_FALSE(known(1));
    ASSERT_TRUE(PumpUntilWorkReturns());
    EXPECT_EQ(Sizes().CountsStarted(), kRemembered + 2);
}

// A listener destroyed while its count runs is never told of the count's end;
// the count's descriptor stays open until the count is back.
TEST_F(NetasciiCount, AListenerGoneWhileItsCountRunsIsNeverTold) {
    EnginePeer peer;
    peer.SendTo(m_nPort, NetasciiTsize("big.txt"));
    EXPECT_TRUE(peer.NothingArrives());
    ASSERT_TRUE(WaitFor([&] { return m_gate.Arrived() == 1; }, std::chrono::seconds(10)));
    m_pBroker.reset();
    FinishCounts();
    EXPECT_TRUE(peer.NothingArrives());
}

// In single-port mode a client that asks anew has given up what it waited
// for: its new request is served, and the count's end starts nothing.
TEST_F(NetasciiCount, ASinglePortClientThatAsksAnewGivesUpTheWait) {
    kestrin::NetworkPolicy network = m_pBroker->GetNetworkPolicy();
    network.bSinglePort = true;
    m_pBroker->SetNetworkPolicy(network);
    EnginePeer peer;
    peer.SendTo(m_nPort, NetasciiTsize("big.txt"));
    EXPECT_TRUE(peer.NothingArrives());
    peer.SendTo(m_nPort, Rrq("small.bin"));
    EXPECT_EQ(peer.Receive(), Data(1, kSmall));
    EXPECT_EQ(Waiting(), 0U);
    FinishCounts();
    EXPECT_TRUE(peer.NothingArrives());
    EXPECT_EQ(LiveTransfers().size(), 1U);
    EXPECT_EQ(Sizes().RememberedCount(), 1U);  // the count was not wasted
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
    EnginePeer peer;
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
    EnginePeer peer;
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

// The window a timeout sends again leaves as it first did: in one system
// call when the socket batches, one per block when it cannot.
struct ResendCase {
    const char* name;
    platform::BatchMode eMode;
    std::uint64_t nCalls;  // send system calls of the resent window
};

class WindowResend : public EngineFixture, public ::testing::WithParamInterface<ResendCase> {
  protected:
    void TearDown() override {
        platform::DatagramSocket::LimitBatchMode(platform::BatchMode::Segmented);
        EngineFixture::TearDown();
    }
};

TEST_P(WindowResend, GoesOutBatched) {
    const ResendCase& row = GetParam();
    platform::DatagramSocket::LimitBatchMode(row.eMode);
    kestrin::ServerPolicy policy;
    policy.bOptions = true;
    m_pBroker->SetPolicy(policy);
    m_root.Write("w", std::string(std::size_t{40} * 1000, 'w'));
    EnginePeer peer;
    peer.SendTo(m_nPort,
                WithOptions(Rrq("w"), OptionFields({"blksize", "1000", "windowsize", "8"})));
    ASSERT_EQ(peer.Receive(), Oack(OptionFields({"blksize", "1000", "windowsize", "8"})));
    const std::uint64_t nBeforeWindow = platform::DatagramSocket::SendCallCount();
    peer.Reply(Ack(0));
    std::vector<Bytes> first;
    while (const std::optional<Bytes> packet = peer.Receive()) {
        first.push_back(*packet);
    }
    ASSERT_EQ(first.size(), 8U);
    EXPECT_EQ(platform::DatagramSocket::SendCallCount() - nBeforeWindow, row.nCalls);
    const std::uint64_t nBeforeResend = platform::DatagramSocket::SendCallCount();
    ASSERT_EQ(m_time.AdvanceBy(10, 1), 1);
    std::vector<Bytes> again;
    while (const std::optional<Bytes> packet = peer.Receive()) {
        again.push_back(*packet);
    }
    EXPECT_EQ(again, first);
    EXPECT_EQ(platform::DatagramSocket::SendCallCount() - nBeforeResend, row.nCalls);
    EXPECT_EQ(m_pBroker->GetListener().GetTransfers().size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(Modes, WindowResend,
                         ::testing::Values(ResendCase{"Segmented", platform::BatchMode::Segmented,
                                                      1},
                                           ResendCase{"Multiple", platform::BatchMode::Multiple, 1},
                                           ResendCase{"Single", platform::BatchMode::Single, 8}),
                         kestrin::test::CaseName());

}  // namespace
