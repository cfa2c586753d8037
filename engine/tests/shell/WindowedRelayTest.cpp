// Transfers with options (large blocks, windows of 4 to 16, tsize) through
// the relay that drops, duplicates, delays and reorders datagrams, against
// the engine in this process with the option policy on and real time: every
// file arrives byte for byte and the engine calls every transfer
// successful, having resent what was lost and passed over the late
// duplicates that the relay delivers.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CaseName.h"
#include "LossyRelay.h"
#include "Netascii.h"
#include "RandomContent.h"
#include "RealClients.h"
#include "Recorder.h"
#include "ScriptedClient.h"
#include "TempDir.h"
#include "kestrin/ServerPolicy.h"
#include "kestrin/platform/EventLoop.h"

namespace {

using namespace kestrin::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kestrin::test::PrintTo;  // gtest prints each row as its name

struct WindowCase {
    std::string name;
    Direction eDirection;
    bool bNetascii;
    AskedOptions asked;
};

const std::vector<WindowCase> kCases = {
    {"Get_blksize1428_window4", Direction::Download, false, {1428, 4, true}},
    {"Get_blksize1468_window16", Direction::Download, false, {1468, 16, true}},
    {"Get_blksize512_window8_netascii", Direction::Download, true, {512, 8, true}},
    {"Put_blksize1428_window4", Direction::Upload, false, {1428, 4, true}},
    {"Put_blksize1024_window16", Direction::Upload, false, {1024, 16, true}},
    {"Put_blksize512_window8_netascii", Direction::Upload, true, {512, 8, true}},
};

// Sizes at the edges of a block and of a window, and one of many windows.
std::vector<std::size_t> Sizes(const AskedOptions& asked) {
    const std::size_t nBlock = asked.nBlksize;
    const std::size_t nWindow = nBlock * asked.nWindowsize;
    return {0, nBlock - 1, nBlock, nWindow, nWindow + 1, 300 * 1024 + 7};
}

// One file's transfer and what the client made of it.
struct Transfer {
    std::string strName;
    std::string content;
    ClientOutcome outcome;
    std::string received;
};

class WindowedRelay : public ::testing::TestWithParam<WindowCase> {
  protected:
    // Runs the engine's loop on this thread until the condition holds or
    // the time is up.
    template <class Condition>
    static void PumpUntil(Condition condition, Clock::duration limit) {
        const Clock::time_point end = Clock::now() + limit;
        while (!condition() && Clock::now() < end) {
            const int nTimeout = platform::EventLoopTimeout();
            pollfd polled{platform::EventLoopFd(), POLLIN, 0};
            ::poll(&polled, 1, nTimeout < 0 || nTimeout > 20 ? 20 : nTimeout);
            platform::PumpEventLoop();
        }
    }
};

TEST_P(WindowedRelay, ArriveWholeAndTheServerRecovers) {
    const WindowCase& row = GetParam();
    const bool bDownload = row.eDirection == Direction::Download;
    TempDir root;
    CallLog calls;
    auto pBroker = std::make_unique<RecordingBroker>(calls);
    kestrin::ServerPolicy policy;
    policy.bOptions = true;
    pBroker->SetPolicy(policy);
    pBroker->SetServicePort(0);
    ASSERT_EQ(pBroker->Setup(), CKestrinBroker::eSvcReady);
    pBroker->SetRoot(root.Path().c_str());

    const WireFaults faults{0.10, 0.05, 0.05, 20};
    LossyRelay relay(
        {.nServerPort = pBroker->GetServicePort(),
         .toServer = faults,
         .toClient = faults,
         .nSeed = static_cast<std::uint32_t>(row.asked.nBlksize) * 31U + row.asked.nWindowsize});
    ASSERT_NE(relay.Port(), 0);

    // The client's resend waits longer than the engine's usual timeout, and
    // a download waits out the longest one after its last ACK, so that a
    // lost last ACK is answered again.
    ScriptedClient::Settings settings;
    settings.resend = 3s;
    settings.nResends = 6;
    settings.bound = 120s;
    settings.options = row.asked;
    settings.dally = 6s;
    const ScriptedClient client(settings);

    std::vector<std::unique_ptr<Transfer>> transfers;
    for (const std::size_t nSize : Sizes(row.asked)) {
        auto pTransfer = std::make_unique<Transfer>();
        // Appended piece by piece: GCC 12 at -O3 misreads "f" + a temporary.
        pTransfer->strName = "f";
        pTransfer->strName += std::to_string(nSize);
        pTransfer->content = RandomContent(nSize, static_cast<unsigned>(nSize) + 7);
        root.Write(pTransfer->strName, bDownload ? pTransfer->content : "old");
        transfers.push_back(std::move(pTransfer));
    }
    std::atomic<std::size_t> nClientsDone{0};
    std::vector<std::thread> threads;
    threads.reserve(transfers.size());
    for (const auto& pTransfer : transfers) {
        threads.emplace_back([&, pTransfer = pTransfer.get()] {
            pTransfer->outcome = bDownload ? client.Download(relay.Port(), pTransfer->strName,
                                                             row.bNetascii, pTransfer->received)
                                           : client.Upload(relay.Port(), pTransfer->strName,
                                                           row.bNetascii, pTransfer->content);
            ++nClientsDone;
        });
    }
    PumpUntil([&] { return nClientsDone == transfers.size(); }, settings.bound + 10s);
    for (std::thread& thread : threads) {
        thread.join();
    }
    // An upload's client is done at the last ACK, which the engine sends
    // as it ends; a moment for the end of a transfer whose client gave up.
    PumpUntil([&] { return pBroker->m_ended.size() == transfers.size(); }, 5s);
    relay.Stop();

    unsigned nRetransmissions = 0;
    unsigned nLate = 0;
    int nClientGaveUp = 0;  // uploads: the last ACK was lost, the server had the file
    for (const auto& pTransfer : transfers) {
        const Transfer& transfer = *pTransfer;
        SCOPED_TRACE(transfer.strName + ": " + transfer.outcome.strReason);
        const std::string arrived = bDownload ? transfer.received : root.Read(transfer.strName);
        EXPECT_TRUE(arrived == transfer.content) << "the file differs";
        if (bDownload) {
            EXPECT_TRUE(transfer.outcome.bSuccess);
        }
        nClientGaveUp += transfer.outcome.bSuccess ? 0 : 1;
        nLate += transfer.outcome.nLate;

        // The OACK as the client read it, and the engine's facts: the block
        // and window as asked, and the size on the wire, but for an empty
        // download, which announces none (curl takes a tsize of 0 for an
        // error).
        const std::string strWire = row.bNetascii ? ToNetascii(transfer.content) : transfer.content;
        const bool bSized = !(bDownload && strWire.empty());
        std::map<std::string, std::string> granted = {
            {"blksize", std::to_string(row.asked.nBlksize)},
            {"windowsize", std::to_string(row.asked.nWindowsize)}};
        if (bSized) {
            granted["tsize"] = std::to_string(strWire.size());
        }
        EXPECT_EQ(transfer.outcome.granted, granted);
        const auto ended = std::find_if(pBroker->m_ended.begin(), pBroker->m_ended.end(),
                                        [&](const kestrin::TransferFacts& facts) {
                                            return facts.strRequested == transfer.strName;
                                        });
        ASSERT_NE(ended, pBroker->m_ended.end()) << "the engine did not end the transfer";
        const auto eStatus =
            pBroker->m_endStatuses[static_cast<std::size_t>(ended - pBroker->m_ended.begin())];
        EXPECT_EQ(eStatus, CKestrinBroker::eFinishSuccess);
        EXPECT_TRUE(ended->bOack);
        EXPECT_EQ(ended->nBlksize, row.asked.nBlksize);
        EXPECT_EQ(ended->nWindowsize, row.asked.nWindowsize);
        EXPECT_EQ(ended->oTsize,
                  bSized ? std::optional<std::uint64_t>(strWire.size()) : std::nullopt);
        EXPECT_EQ(ended->nBytes, strWire.size());
        EXPECT_FALSE(ended->oErrorSent.has_value()) << *ended->oErrorSent;
        nRetransmissions += ended->nRetransmissions;
    }
    const RelayCounts up = relay.ToServer();
    const RelayCounts down = relay.ToClient();
    std::printf("windowed relay %s: retransmissions=%u late=%u client_gave_up=%d %s %s\n",
                row.name.c_str(), nRetransmissions, nLate, nClientGaveUp,
                CountsText("server", up).c_str(), CountsText("client", down).c_str());
    // The relay spoiled traffic both ways, the engine resent what it lost,
    // and the late and repeated packets it got (the relay's duplicates, and
    // what the client repeated) ended no transfer.
    EXPECT_GT(up.nDropped + down.nDropped, 0U);
    EXPECT_GT(up.nDuplicated, 0U);
    EXPECT_GT(down.nDuplicated, 0U);
    EXPECT_GT(nRetransmissions, 0U);
    if (bDownload) {
        EXPECT_GT(nLate, 0U) << "no late block came to the client: the case proves nothing";
    }

    pBroker.reset();
    platform::PumpEventLoop();
    EXPECT_EQ(platform::CloseEventLoop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, WindowedRelay, ::testing::ValuesIn(kCases), CaseName());

}  // namespace
