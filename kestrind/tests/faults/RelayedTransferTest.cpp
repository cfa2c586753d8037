// Transfers through a relay that drops, duplicates, delays and reorders
// datagrams: each file arrives byte for byte, or both sides call the
// transfer failed; a wrong file is never reported as complete.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CaseName.h"
#include "ChildProcess.h"
#include "LossyRelay.h"
#include "RandomContent.h"
#include "RealClients.h"
#include "ScriptedClient.h"
#include "ServerProcess.h"
#include "TempDir.h"
#include "TransferLog.h"
#include "WaitFor.h"

namespace {

using namespace kestrin::test;
using kestrin::test::PrintTo;  // gtest prints each row as its name

// The distribution's clients, by command line only, and the scripted one.
struct ClientKind {
    const char* name;
    bool bNetascii;                   // whether it can be told to use netascii
    std::optional<RealClient> eReal;  // none for the scripted client
};

const std::vector<ClientKind>& ClientKinds() {
    static const std::vector<ClientKind> s_kinds = [] {
        std::vector<ClientKind> kinds;
        for (const RealClientInfo& client : RealClientTable()) {
            kinds.push_back({client.name, client.bNetasciiOnCommandLine, client.eClient});
        }
        kinds.push_back({"scripted", true, std::nullopt});
        return kinds;
    }();
    return s_kinds;
}

bool Soak() {
    const char* pszSoak = std::getenv("KESTRIN_SOAK");
    return pszSoak && *pszSoak == '1';
}

// Sizes around block boundaries, small enough that a batch under loss
// ends in well under a minute; the soak adds one past block 65535.
std::vector<std::size_t> Sizes() {
    std::vector<std::size_t> sizes = {0, 511, 512, 513, 1025, 4097, 12289};
    if (Soak()) {
        sizes.push_back(65536U * 512U + 1U);
    }
    return sizes;
}

struct BatchCase {
    std::string name;
    const ClientKind* pKind;
    bool bNetascii;
    Direction eDirection;
    std::uint32_t nSeed;
};

std::vector<BatchCase> BatchCases() {
    std::vector<BatchCase> cases;
    std::uint32_t nSeed = 1000;
    for (const ClientKind& kind : ClientKinds()) {
        for (const bool bNetascii : {false, true}) {
            if (bNetascii && !kind.bNetascii) {
                continue;
            }
            for (const Direction eDir : {Direction::Download, Direction::Upload}) {
                cases.push_back({std::string(kind.name) + (bNetascii ? "_netascii" : "_octet") +
                                     (eDir == Direction::Download ? "_get" : "_put"),
                                 &kind, bNetascii, eDir, ++nSeed});
            }
        }
    }
    return cases;
}

// One file's transfer in a batch and what each side said of it.
struct Transfer {
    std::string strName;
    std::string content;  // what should arrive
    std::string old;      // upload: what the server held before
    std::unique_ptr<ChildProcess> pClient;
    std::thread scripted;
    ClientOutcome scriptedOutcome;
    std::string received;  // download by the scripted client
    bool bClientSuccess = false;
};

class RelayedTransfers : public ::testing::TestWithParam<BatchCase> {};

TEST_P(RelayedTransfers, ArriveWholeOrFailOnBothSides) {
    const BatchCase& row = GetParam();
    const bool bDownload = row.eDirection == Direction::Download;
    // A duplicate that comes later than one round trip ends a transfer as
    // out of sync, so a run past block 65535 only loses datagrams, rarely.
    const WireFaults faults =
        Soak() ? WireFaults{0.005, 0, 0, 0} : WireFaults{0.10, 0.05, 0.05, 20};
    TempDir root;
    TempDir work;
    ServerProcess server(root.Path().string());
    ASSERT_NE(server.Port(), 0) << server.Messages();
    LossyRelay relay({.nServerPort = server.Port(),
                      .toServer = faults,
                      .toClient = faults,
                      .nSeed = row.nSeed,
                      .nLifetimeSeconds = Soak() ? 36000 : 600});
    ASSERT_NE(relay.Port(), 0);

    std::vector<std::unique_ptr<Transfer>> transfers;
    for (const std::size_t nSize : Sizes()) {
        auto pTransfer = std::make_unique<Transfer>();
        Transfer& transfer = *pTransfer;
        // Appended piece by piece: GCC 12 at -O3 misreads "f" + a temporary.
        transfer.strName = "f";
        transfer.strName += std::to_string(nSize);
        transfer.strName += ".bin";
        transfer.content = RandomContent(nSize, row.nSeed + static_cast<unsigned>(nSize));
        if (bDownload) {
            root.Write(transfer.strName, transfer.content);
        } else {
            transfer.old = RandomContent(700, row.nSeed);
            root.Write(transfer.strName, transfer.old);
            work.Write(transfer.strName, transfer.content);
        }
        if (row.pKind->eReal) {
            const ClientCommand command =
                RealClientCommand(*row.pKind->eReal, {.eDirection = row.eDirection,
                                                      .bNetascii = row.bNetascii,
                                                      .nPort = relay.Port(),
                                                      .strLocal = work / transfer.strName,
                                                      .strRemote = transfer.strName,
                                                      .nGiveUpSeconds = 75});
            transfer.pClient = std::make_unique<ChildProcess>(
                TimeLimited(Soak() ? 30000 : 170, command.args),
                ChildProcess::Streams{.strStdout = work / (transfer.strName + ".out"),
                                      .strStderr = work / (transfer.strName + ".err")});
        } else {
            ScriptedClient::Settings settings;
            settings.resend = std::chrono::milliseconds(5000);
            settings.nResends = 6;
            settings.bound = std::chrono::seconds(Soak() ? 30000 : 150);
            transfer.scripted = std::thread([&transfer, settings, &row, &relay, bDownload] {
                const ScriptedClient client(settings);
                transfer.scriptedOutcome = bDownload
                                               ? client.Download(relay.Port(), transfer.strName,
                                                                 row.bNetascii, transfer.received)
                                               : client.Upload(relay.Port(), transfer.strName,
                                                               row.bNetascii, transfer.content);
            });
        }
        transfers.push_back(std::move(pTransfer));
    }

    for (auto& pTransfer : transfers) {
        Transfer& transfer = *pTransfer;
        if (transfer.pClient) {
            const int nExit = transfer.pClient->Wait();
            // timeout's own statuses for a program it could not run: a
            // missing client is a broken test machine, not a failed transfer.
            EXPECT_TRUE(nExit >= 0 && nExit != 126 && nExit != 127)
                << transfer.strName << ": the client did not start (status " << nExit << ")"
                << work.Read(transfer.strName + ".err");
            transfer.bClientSuccess = nExit == 0;
            if (bDownload) {
                transfer.received = work.Read(transfer.strName);
            }
        } else {
            transfer.scripted.join();
            transfer.bClientSuccess = transfer.scriptedOutcome.bSuccess;
            EXPECT_TRUE(!transfer.bClientSuccess ||
                        transfer.scriptedOutcome.nBytes == transfer.content.size());
        }
    }
    // A server that got the last packet logs its end at once; a moment's
    // grace for that, then stopping ends whatever still waits for a client
    // that has gone.
    WaitFor(
        [&] {
            const TransferLog log(server.Log());
            return std::all_of(transfers.begin(), transfers.end(), [&](const auto& pTransfer) {
                return log.Status(root / pTransfer->strName).has_value();
            });
        },
        std::chrono::seconds(3));
    ASSERT_EQ(server.Stop(), 0);
    relay.Stop();

    const TransferLog log(server.Log());
    int nCompleted = 0;
    int nFailedBoth = 0;
    int nCorrupted = 0;
    int nServerWaiting = 0;
    int nClientOnly = 0;
    for (const auto& pTransfer : transfers) {
        const Transfer& transfer = *pTransfer;
        const std::string strServerStatus = log.Status(root / transfer.strName).value_or("none");
        const bool bServerSuccess = strServerStatus == "Successful";
        const std::string arrived = bDownload ? transfer.received : root.Read(transfer.strName);
        const bool bExact = arrived == transfer.content;
        const std::string strSides = transfer.strName + ": client " +
                                     (transfer.bClientSuccess ? "ok" : "failed") + ", server " +
                                     strServerStatus + (bExact ? ", exact" : ", differs");
        std::printf("  %s %s\n", strSides.c_str(), transfer.scriptedOutcome.strReason.c_str());
        SCOPED_TRACE(strSides + work.Read(transfer.strName + ".err"));
        // The file is the downloading client's or, for an upload, the one
        // the server commits before its last ACK. So a download is complete
        // when either side says so, an upload only when the server does: a
        // client may claim an upload the server failed (busybox does when the
        // last ACK never comes), and then the old file must still be there.
        const bool bClaimed = bServerSuccess || (bDownload && transfer.bClientSuccess);
        if (bClaimed) {
            // A side may still call it failed: the client whose last ACK was
            // lost, or the server that never heard the client's last ACK.
            EXPECT_TRUE(bExact) << "a wrong file was reported as complete";
            nCompleted += bExact ? 1 : 0;
            nCorrupted += bExact ? 0 : 1;
        } else {
            // The server logged its failure, or still waited for the client
            // that gave up when it was stopped (and logged it as aborted).
            ++nFailedBoth;
            nServerWaiting += strServerStatus == "Aborted by user" ? 1 : 0;
            nClientOnly += transfer.bClientSuccess ? 1 : 0;
            if (!bDownload) {
                EXPECT_TRUE(arrived == transfer.old) << "a failed upload changed the old file";
            }
        }
    }
    EXPECT_EQ(root.EntryCount(), transfers.size()) << "a temporary file was left behind";
    // Loss gives up some transfers, a server that ignores or mishandles
    // requests gives up most. Each batch is one client kind, mode and
    // direction in a process of its own, so the floor holds per batch: a
    // healthy server completes 6 or 7 of 7. The relay spoils the same
    // datagrams of each transfer on every run, so what a batch completes
    // is its seed's, not the machine's load: curl's uploads are the ones
    // at risk, as curl answers a repeated OACK with the wrong block.
    const std::size_t nFloor = (transfers.size() + 1) / 2;
    EXPECT_GE(static_cast<std::size_t>(nCompleted), nFloor)
        << "fewer than half of the transfers through the relay completed";

    const RelayCounts up = relay.ToServer();
    const RelayCounts down = relay.ToClient();
    std::printf(
        "relay summary %s: transfers=%zu completed=%d failed=%d (server still waiting %d, "
        "client claimed a failed upload %d) corrupted=%d %s %s\n",
        row.name.c_str(), transfers.size(), nCompleted, nFailedBoth, nServerWaiting, nClientOnly,
        nCorrupted, CountsText("server", up).c_str(), CountsText("client", down).c_str());
}

INSTANTIATE_TEST_SUITE_P(Faults, RelayedTransfers, ::testing::ValuesIn(BatchCases()), CaseName());

}  // namespace
