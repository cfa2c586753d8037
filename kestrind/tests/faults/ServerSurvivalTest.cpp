// A running kestrind against clients that misbehave: it keeps serving, and
// the transfers that must end leave nothing behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CaseName.h"
#include "LoopbackPeer.h"
#include "Packets.h"
#include "RandomContent.h"
#include "ScriptedClient.h"
#include "ServerProcess.h"
#include "TempDir.h"
#include "TransferLog.h"
#include "WaitFor.h"

namespace {

using namespace kestrin::test;
using kestrin::test::PrintTo;  // gtest prints each row as its name

class ServerSurvival : public ::testing::Test {
  protected:
    void SetUp() override {
        m_root.Write("fresh.bin", m_fresh);
        m_pServer = std::make_unique<ServerProcess>(m_root.Path().string());
        ASSERT_NE(m_pServer->Port(), 0) << m_pServer->Messages();
        m_nBaselineFds = OpenFds();
    }

    void TearDown() override {
        // Whatever happened, a new client is served byte for byte.
        std::string received;
        const ClientOutcome outcome =
            ScriptedClient({.resend = std::chrono::milliseconds(500),
                            .nResends = 10,
                            .bound = std::chrono::seconds(30)})
                .Download(m_pServer->Port(), "fresh.bin", false, received);
        EXPECT_TRUE(outcome.bSuccess) << outcome.strReason;
        EXPECT_TRUE(received == m_fresh);
        EXPECT_EQ(m_pServer->Stop(), 0) << m_pServer->Messages();
    }

    std::size_t OpenFds() const {
        std::error_code ec;
        const std::filesystem::path fds =
            "/proc/" + std::to_string(m_pServer->Process().Pid()) + "/fd";
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(fds, ec),
                                                      std::filesystem::directory_iterator()));
    }

    // Waits a bounded time for the server to log the end of nCount
    // transfers; gives the statuses by file path.
    TransferLog WaitForFinished(std::size_t nCount) const {
        WaitFor([&] { return TransferLog(m_pServer->Log()).Finished() >= nCount; },
                std::chrono::seconds(5));
        return TransferLog(m_pServer->Log());
    }

    // Open descriptors return to where they were once transfers ended.
    void ExpectBaselineFds() const {
        WaitFor([&] { return OpenFds() == m_nBaselineFds; }, std::chrono::seconds(2));
        EXPECT_EQ(OpenFds(), m_nBaselineFds) << "a socket or file was left open";
    }

    TempDir m_root;
    const std::string m_fresh = RandomContent(3000, 5);
    std::unique_ptr<ServerProcess> m_pServer;
    std::size_t m_nBaselineFds = 0;
};

// An ERROR from the client at each point of a transfer of four blocks,
// counted in blocks the client has acknowledged (download) or sent
// (upload) before it: right after the request, after block 1, mid-way,
// and in place of the last block's ACK or DATA. An ERROR 0 in place of the
// last block's ACK comes once the whole file has been sent, as PXELINUX
// closes a file: the download was delivered.
struct ErrorCase {
    std::string name;
    bool bDownload;
    int nBlocksBefore;
    std::string strStatus = "Failed ( State Error )";
};

class ErrorFromClient : public ServerSurvival, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorFromClient, EndsTheTransferAndKeepsTheOldFile) {
    const ErrorCase& row = GetParam();
    const std::string content = RandomContent(3 * 512 + 100, 11);
    const std::string old = "the old image";
    m_root.Write("f.bin", row.bDownload ? content : old);

    LoopbackPeer client;
    client.SendTo(m_pServer->Port(), row.bDownload ? Rrq("f.bin") : Wrq("f.bin"));
    std::optional<Bytes> reply = client.Receive();
    ASSERT_TRUE(reply.has_value());
    for (int nBlock = 1; nBlock <= row.nBlocksBefore; ++nBlock) {
        if (row.bDownload) {
            ASSERT_EQ(Block(*reply), nBlock);
            client.Reply(Ack(static_cast<std::uint16_t>(nBlock)));
        } else {
            client.Reply(Data(static_cast<std::uint16_t>(nBlock),
                              content.substr(static_cast<std::size_t>(nBlock - 1) * 512, 512)));
        }
        reply = client.Receive();
        ASSERT_TRUE(reply.has_value()) << nBlock;
    }
    client.Reply(Error(0, "cancelled"));

    const TransferLog log = WaitForFinished(1);
    EXPECT_EQ(log.Status(m_root / "f.bin"), row.strStatus) << m_pServer->Log();
    EXPECT_FALSE(client.Receive(std::chrono::milliseconds(200)).has_value());
    if (!row.bDownload) {
        EXPECT_EQ(m_root.Read("f.bin"), old);
    }
    EXPECT_EQ(m_root.EntryCount(), 2U) << "a temporary file was left behind";
    ExpectBaselineFds();
}

INSTANTIATE_TEST_SUITE_P(EveryPoint, ErrorFromClient,
                         ::testing::Values(ErrorCase{"DownloadAfterRequest", true, 0},
                                           ErrorCase{"DownloadAfterBlock1", true, 1},
                                           ErrorCase{"DownloadMidway", true, 2},
                                           ErrorCase{"DownloadAtLastBlock", true, 3, "Successful"},
                                           ErrorCase{"UploadAfterRequest", false, 0},
                                           ErrorCase{"UploadAfterBlock1", false, 1},
                                           ErrorCase{"UploadMidway", false, 2},
                                           ErrorCase{"UploadAtLastBlock", false, 3}),
                         CaseName());

// Datagrams of every kind from another port on the transfer's port: none
// is answered and the transfer carries on to a whole file.
TEST_F(ServerSurvival, StrangersOnTransferPortsAreIgnored) {
    const std::string content = RandomContent(5 * 512 + 7, 12);
    m_root.Write("f.bin", content);
    m_root.Write("up.bin", "old");
    LoopbackPeer reader;
    LoopbackPeer writer;
    reader.SendTo(m_pServer->Port(), Rrq("f.bin"));
    writer.SendTo(m_pServer->Port(), Wrq("up.bin"));
    std::optional<Bytes> data = reader.Receive();
    ASSERT_TRUE(data.has_value());
    ASSERT_EQ(writer.Receive(), Ack(0));

    LoopbackPeer stranger;
    const std::vector<Bytes> junk = {Ack(1),       Ack(0),      Data(1, "x"), Error(0, "stop"),
                                     Rrq("f.bin"), Bytes{0, 4}, Bytes{},      Bytes(600, 0xff)};
    for (const std::uint16_t nPort : {reader.LastFromPort(), writer.LastFromPort()}) {
        for (const Bytes& packet : junk) {
            stranger.SendTo(nPort, packet);
        }
    }
    EXPECT_FALSE(stranger.Receive(std::chrono::milliseconds(300)).has_value());

    std::string received = Payload(*data);
    for (std::uint16_t nBlock = 1; data->size() == 516; ++nBlock) {
        reader.Reply(Ack(nBlock));
        data = reader.Receive();
        ASSERT_TRUE(data.has_value());
        ASSERT_EQ(Block(*data), nBlock + 1);
        received += Payload(*data);
    }
    reader.Reply(Ack(Block(*data)));
    EXPECT_TRUE(received == content);
    writer.Reply(Data(1, "new"));
    EXPECT_EQ(writer.Receive(), Ack(1));

    const TransferLog log = WaitForFinished(2);
    EXPECT_EQ(log.Status(m_root / "f.bin"), "Successful");
    EXPECT_EQ(log.Status(m_root / "up.bin"), "Successful");
    EXPECT_EQ(m_root.Read("up.bin"), "new");
    ExpectBaselineFds();
}

// A burst of the same request from one address and port starts one
// transfer; the rest are absorbed.
struct BurstCase {
    std::string name;
    bool bDownload;
};

class RequestBurst : public ServerSurvival, public ::testing::WithParamInterface<BurstCase> {};

TEST_P(RequestBurst, StartsOneTransfer) {
    const bool bDownload = GetParam().bDownload;
    m_root.Write("f.bin", "payload");
    LoopbackPeer client;
    for (int i = 0; i < 200; ++i) {
        client.SendTo(m_pServer->Port(), bDownload ? Rrq("f.bin") : Wrq("f.bin"));
    }
    std::set<std::uint16_t> transferPorts;
    std::optional<Bytes> first;
    while (std::optional<Bytes> reply = client.Receive(std::chrono::milliseconds(300))) {
        first = first ? first : reply;
        transferPorts.insert(client.LastFromPort());
    }
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(transferPorts.size(), 1U) << "more than one transfer answered";
    EXPECT_EQ(*first, bDownload ? Data(1, "payload") : Ack(0));
    client.SendTo(*transferPorts.begin(), bDownload ? Ack(1) : Data(1, "burst"));
    if (!bDownload) {
        EXPECT_EQ(client.Receive(), Ack(1));
    }
    const TransferLog log = WaitForFinished(1);
    EXPECT_EQ(log.Status(m_root / "f.bin"), "Successful");
    std::size_t nRequests = 0;
    for (std::size_t at = 0;
         (at = m_pServer->Log().find("New Client Request", at)) != std::string::npos; ++at) {
        ++nRequests;
    }
    EXPECT_EQ(nRequests, 1U);
    EXPECT_EQ(m_root.Read("f.bin"), bDownload ? "payload" : "burst");
    ExpectBaselineFds();
}

INSTANTIATE_TEST_SUITE_P(Repeats, RequestBurst,
                         ::testing::Values(BurstCase{"Download", true}, BurstCase{"Upload", false}),
                         CaseName());

// Thousands of requests for files that are not there, from a few ports:
// each is answered, and nothing stays open.
TEST_F(ServerSurvival, FloodOfRequestsForMissingFiles) {
    constexpr int kRounds = 30;
    constexpr int kPerRound = 100;
    std::vector<std::unique_ptr<LoopbackPeer>> clients(4);
    for (auto& pClient : clients) {
        pClient = std::make_unique<LoopbackPeer>();
    }
    int nAnswered = 0;
    int nNotFound = 0;
    for (int nRound = 0; nRound < kRounds; ++nRound) {
        // In rounds, so that no socket buffer overflows on either side.
        for (int i = 0; i < kPerRound; ++i) {
            clients[static_cast<std::size_t>(i) % clients.size()]->SendTo(
                m_pServer->Port(),
                (i % 2 ? Wrq : Rrq)("missing/" + std::to_string(nRound * kPerRound + i), "octet"));
        }
        for (auto& pClient : clients) {
            for (std::size_t i = 0; i < kPerRound / clients.size(); ++i) {
                const std::optional<Bytes> reply = pClient->Receive();
                if (!reply) {
                    break;
                }
                ++nAnswered;
                nNotFound += (*reply == Error(1, "File not found") ||
                              *reply == Error(2, "File cannot be created"))
                                 ? 1
                                 : 0;
            }
        }
    }
    EXPECT_EQ(nAnswered, kRounds * kPerRound);
    EXPECT_EQ(nNotFound, nAnswered);
    EXPECT_EQ(m_pServer->Log().find("New Client Request"), std::string::npos);
    ExpectBaselineFds();
}

// Clients that vanish mid-transfer leave transfers that wait out their
// retransmissions; meanwhile others are served, and an upload's old file
// stands. (Their end after the give-up is shown with virtual time in the
// engine's own tests.)
TEST_F(ServerSurvival, VanishedClientsDoNotStopTheService) {
    const std::string content = RandomContent(std::size_t{4} * 512, 13);
    m_root.Write("down.bin", content);
    m_root.Write("up.bin", "old");
    {
        LoopbackPeer reader;
        LoopbackPeer writer;
        reader.SendTo(m_pServer->Port(), Rrq("down.bin"));
        writer.SendTo(m_pServer->Port(), Wrq("up.bin"));
        ASSERT_TRUE(reader.Receive().has_value());
        reader.Reply(Ack(1));
        ASSERT_TRUE(reader.Receive().has_value());
        ASSERT_EQ(writer.Receive(), Ack(0));
        writer.Reply(Data(1, std::string(512, 'n')));
        ASSERT_EQ(writer.Receive(), Ack(1));
    }
    std::string received;
    const ClientOutcome outcome =
        ScriptedClient().Download(m_pServer->Port(), "down.bin", false, received);
    EXPECT_TRUE(outcome.bSuccess) << outcome.strReason;
    EXPECT_TRUE(received == content);
    EXPECT_EQ(m_root.Read("up.bin"), "old");
    EXPECT_EQ(TransferLog(m_pServer->Log()).Status(m_root / "up.bin"), std::nullopt);
}

// kestrind under an address-space limit, asked for windows larger than
// what is left of it: each transfer whose window cannot be made ends with
// ERROR 0 and a file error in the log, the others keep theirs, and the
// server goes on serving (the good client of TearDown).
struct MemoryCase {
    std::string name;
    int nClients;
    std::uint16_t nWindow;  // blocks of 65464 bytes
};

void PrintTo(const MemoryCase& row, std::ostream* pOut) {
    *pOut << row.name;
}

class UnderAddressSpaceLimit : public ServerSurvival,
                               public ::testing::WithParamInterface<MemoryCase> {
  protected:
    // Far above what kestrind needs to serve, far below what the windows ask.
    static constexpr std::uint64_t kLimit = std::uint64_t{512} << 20;

    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "a sanitizer's shadow memory does not fit the limit";
#endif
        if (std::getenv("KESTRIN_SERVER_WRAPPER") != nullptr) {
            GTEST_SKIP() << "a wrapper's own memory does not fit the limit";
        }
        if (!OnPath("prlimit")) {
            GTEST_SKIP() << "prlimit (util-linux) is not installed";
        }
        m_root.Write("fresh.bin", m_fresh);
        // A GiB of zeros that takes no disk.
        m_root.Write("big.bin", "");
        std::filesystem::resize_file(m_root / "big.bin", std::uint64_t{1} << 30);
        m_pServer = std::make_unique<ServerProcess>(
            m_root.Path().string(), "0", std::vector<std::string>{"--windowsize-max", "65535"},
            false, std::vector<std::string>{"prlimit", "--as=" + std::to_string(kLimit), "--"});
        ASSERT_NE(m_pServer->Port(), 0) << m_pServer->Messages();
    }

    void TearDown() override {
        if (m_pServer) {
            ServerSurvival::TearDown();
        }
    }

    static bool OnPath(const std::string& strProgram) {
        const char* pszPath = std::getenv("PATH");
        std::istringstream dirs(pszPath != nullptr ? pszPath : "");
        for (std::string strDir; std::getline(dirs, strDir, ':');) {
            std::error_code ec;
            if (!strDir.empty() &&
                std::filesystem::exists(std::filesystem::path(strDir) / strProgram, ec)) {
                return true;
            }
        }
        return false;
    }

    // Transfers the log tells ended as file errors.
    std::size_t CountFileErrors() const {
        const std::string strLog = m_pServer->Log();
        const std::string strEnd = "Transfer Status = Failed ( File Error )";
        std::size_t n = 0;
        for (std::size_t at = 0; (at = strLog.find(strEnd, at)) != std::string::npos; ++at) {
            ++n;
        }
        return n;
    }
};

TEST_P(UnderAddressSpaceLimit, AWindowThatDoesNotFitEndsItsTransferAlone) {
    const MemoryCase& row = GetParam();
    const Bytes request =
        WithOptions(Rrq("big.bin"),
                    OptionFields({"blksize", "65464", "windowsize", std::to_string(row.nWindow)}));
    std::vector<std::unique_ptr<LoopbackPeer>> clients;
    for (int i = 0; i < row.nClients; ++i) {
        clients.push_back(std::make_unique<LoopbackPeer>());
        clients.back()->SendTo(m_pServer->Port(), request);
        ASSERT_EQ(
            clients.back()->Receive(),
            Oack(OptionFields({"blksize", "65464", "windowsize", std::to_string(row.nWindow)})))
            << i << m_pServer->Messages();
    }
    // One window after the other, each kept while the next is asked for.
    std::vector<LoopbackPeer*> served;
    std::size_t nRefused = 0;
    for (const auto& pClient : clients) {
        pClient->Reply(Ack(0));
        const std::optional<Bytes> reply = pClient->Receive(std::chrono::seconds(30));
        ASSERT_TRUE(reply.has_value()) << m_pServer->Messages();
        if (Opcode(*reply) == 5) {
            EXPECT_EQ(*reply, Error(0, "File Operation Error"));
            ++nRefused;
        } else {
            EXPECT_EQ(Opcode(*reply), 3);
            served.push_back(pClient.get());
        }
    }
    EXPECT_GT(nRefused, 0U) << "the limit was never reached";
    EXPECT_FALSE(m_pServer->Process().HasEnded()) << m_pServer->Messages();
    for (LoopbackPeer* pClient : served) {
        pClient->Reply(Error(0, "enough"));
    }
    WaitFor([&] { return CountFileErrors() == nRefused; }, std::chrono::seconds(5));
    EXPECT_EQ(CountFileErrors(), nRefused) << m_pServer->Log();
}

INSTANTIATE_TEST_SUITE_P(Windows, UnderAddressSpaceLimit,
                         ::testing::Values(MemoryCase{"OneWindowLargerThanTheLimit", 1, 65535},
                                           MemoryCase{"WindowsThatAddUpPastTheLimit", 12, 1024}),
                         CaseName());

}  // namespace
