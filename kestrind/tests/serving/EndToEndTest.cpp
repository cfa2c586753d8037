// Real TFTP clients of the distribution against kestrind on loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "CaseName.h"
#include "ChildProcess.h"
#include "LoopbackPeer.h"
#include "RandomContent.h"
#include "RealClients.h"
#include "ServerProcess.h"
#include "TempDir.h"
#include "WaitFor.h"

namespace {

using namespace kestrin::test;
using kestrin::test::PrintTo;  // gtest prints each row as its name

// Runs a client to its end, under a time bound; returns its exit status.
int RunClient(const ClientCommand& command, const TempDir& work) {
    ChildProcess::Streams streams{.strStdout = work / "client.out",
                                  .strStderr = work / "client.err"};
    if (!command.strCommands.empty()) {
        work.Write("client.in", command.strCommands);
        streams.strStdin = work / "client.in";
    }
    ChildProcess client(TimeLimited(240, command.args), streams);
    return client.Wait();
}

struct TransferCase {
    std::string name;
    RealClient eClient;
    bool bNetascii;
    Direction eDirection;
    std::size_t nSize;
    // The client asks for a larger block and more; the server runs with
    // its default policy (options on) or with --no-options.
    bool bAskOptions = false;
    bool bNoOptions = false;
};

std::vector<TransferCase> TransferCases() {
    const std::vector<std::pair<const char*, std::size_t>> sizes = {
        {"0", 0}, {"511", 511}, {"512", 512}, {"513", 513}, {"1MiB", 1 << 20}, {"33MiB", 33 << 20}};
    std::vector<TransferCase> cases;
    for (const RealClientInfo& client : RealClientTable()) {
        for (const bool bNetascii : {false, true}) {
            if (bNetascii && !client.bNetascii) {
                continue;
            }
            for (const Direction eDir : {Direction::Download, Direction::Upload}) {
                for (const auto& [pszSize, nSize] : sizes) {
                    // One client is enough for the longest netascii runs.
                    if (bNetascii && nSize > (1U << 20) && client.eClient != RealClient::TftpHpa) {
                        continue;
                    }
                    cases.push_back({std::string(client.name) +
                                         (bNetascii ? "_netascii_" : "_octet_") +
                                         (eDir == Direction::Download ? "get_" : "put_") + pszSize,
                                     client.eClient, bNetascii, eDir, nSize});
                }
            }
        }
    }
    // With options asked for: a larger block and, from atftp, a window and
    // the size; and the same against a server that answers no option.
    for (const RealClient eClient : {RealClient::Atftp, RealClient::Curl, RealClient::Busybox}) {
        const char* pszClient = eClient == RealClient::Atftp  ? "atftp"
                                : eClient == RealClient::Curl ? "curl"
                                                              : "busybox";
        for (const bool bNoOptions : {false, true}) {
            for (const Direction eDir : {Direction::Download, Direction::Upload}) {
                for (const auto& [pszSize, nSize] :
                     std::vector<std::pair<const char*, std::size_t>>{
                         {"0", 0}, {"1427", 1427}, {"1428", 1428}, {"5MiB", 5 << 20}}) {
                    cases.push_back({std::string(pszClient) + "_options_" +
                                         (bNoOptions ? "refused_" : "") +
                                         (eDir == Direction::Download ? "get_" : "put_") + pszSize,
                                     eClient, false, eDir, nSize, true, bNoOptions});
                }
            }
        }
    }
    return cases;
}

class RealClients : public ::testing::TestWithParam<TransferCase> {};

TEST_P(RealClients, FileArrivesByteForByte) {
    const TransferCase& row = GetParam();
    TempDir root;
    TempDir work;
    const std::string content = RandomContent(row.nSize, static_cast<unsigned>(row.nSize) + 7);
    const bool bDownload = row.eDirection == Direction::Download;
    (bDownload ? root : work).Write("image.bin", content);

    ServerProcess server(
        root.Path().string(), "0",
        row.bNoOptions ? std::vector<std::string>{"--no-options"} : std::vector<std::string>{});
    ASSERT_NE(server.Port(), 0) << server.Messages();
    const ClientCommand command = RealClientCommand(row.eClient, {.eDirection = row.eDirection,
                                                                  .bNetascii = row.bNetascii,
                                                                  .nPort = server.Port(),
                                                                  .strLocal = work / "image.bin",
                                                                  .strRemote = "image.bin",
                                                                  .bAskOptions = row.bAskOptions});
    ASSERT_EQ(RunClient(command, work), 0) << work.Read("client.err") << work.Read("client.out");

    const std::string received = (bDownload ? work : root).Read("image.bin");
    EXPECT_EQ(received.size(), content.size());
    EXPECT_TRUE(received == content) << "contents differ";
    EXPECT_EQ(root.EntryCount(), 1U) << "a temporary file was left behind";
    // The done block follows the last packet, so the client may end first.
    WaitFor([&] { return server.Log().find("Transfer Status") != std::string::npos; },
            std::chrono::seconds(5));
    EXPECT_NE(server.Log().find("Transfer Status = Successful\n"), std::string::npos)
        << server.Log();
    EXPECT_EQ(server.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Transfers, RealClients, ::testing::ValuesIn(TransferCases()),
                         kestrin::test::CaseName());

TEST(Kestrind, WritesTheRequestAndDoneBlocks) {
    TempDir root;
    TempDir work;
    root.Write("router.cfg", "hostname r1\n");
    ServerProcess server(root.Path().string());
    ASSERT_NE(server.Port(), 0);
    ASSERT_EQ(RunClient(RealClientCommand(RealClient::TftpHpa, {.bNetascii = true,
                                                                .nPort = server.Port(),
                                                                .strLocal = work / "router.cfg",
                                                                .strRemote = "router.cfg"}),
                        work),
              0);
    EXPECT_EQ(server.Stop(), 0);
    const std::string strPath = root / "router.cfg";
    EXPECT_EQ(server.Log(),
              "\nNew Client Request IP = 127.0.0.1 Mode = Ascii Operation RRQ\n"
              "File Name = " +
                  strPath +
                  "\n"
                  "Client Done IP = 127.0.0.1 Mode = Ascii Operation RRQ\n"
                  "File Name = " +
                  strPath +
                  "\n"
                  "Transfer Status = Successful\n");
    EXPECT_NE(server.Messages().find("serving " + root.Path().string()), std::string::npos);
}

TEST(Kestrind, SeveralClientsDownloadOneFileAtOnce) {
    TempDir root;
    const std::string content = RandomContent(4 << 20, 99);
    root.Write("image.bin", content);
    ServerProcess server(root.Path().string());
    ASSERT_NE(server.Port(), 0);

    std::vector<std::unique_ptr<TempDir>> works;
    std::vector<std::unique_ptr<ChildProcess>> clients;
    for (int i = 0; i < 6; ++i) {
        const RealClientInfo& client =
            RealClientTable()[static_cast<std::size_t>(i) % RealClientTable().size()];
        works.push_back(std::make_unique<TempDir>());
        const ClientCommand command =
            RealClientCommand(client.eClient, {.nPort = server.Port(),
                                               .strLocal = *works.back() / "image.bin",
                                               .strRemote = "image.bin"});
        clients.push_back(std::make_unique<ChildProcess>(TimeLimited(240, command.args),
                                                         ChildProcess::Streams{}));
    }
    for (std::size_t i = 0; i < clients.size(); ++i) {
        EXPECT_EQ(clients[i]->Wait(), 0) << i;
        EXPECT_TRUE(works[i]->Read("image.bin") == content) << i;
    }
    EXPECT_EQ(server.Stop(), 0);
}

TEST(Kestrind, UploadThatFailsMidwayLeavesTheOldFile) {
    TempDir root;
    TempDir work;
    const std::string old = RandomContent(1 << 20, 1);
    root.Write("image.bin", old);
    work.Write("new.bin", RandomContent(33 << 20, 2));
    ServerProcess server(root.Path().string());
    ASSERT_NE(server.Port(), 0);

    ChildProcess client(RealClientCommand(RealClient::TftpHpa, {.eDirection = Direction::Upload,
                                                                .nPort = server.Port(),
                                                                .strLocal = work / "new.bin",
                                                                .strRemote = "image.bin"})
                            .args,
                        ChildProcess::Streams{});
    // Wait until the upload is under way, its unnamed file holding data,
    // then pull the plug on the client.
    const std::string strFds = "/proc/" + std::to_string(server.Process().Pid()) + "/fd";
    const auto bUnderWay = [&] {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(strFds, ec)) {
            const std::string strTarget = std::filesystem::read_symlink(entry.path(), ec).string();
            if (strTarget.find(root.Path().string()) == 0 &&
                strTarget.find("image.bin") == std::string::npos &&
                std::filesystem::file_size(entry.path(), ec) > 0 && !ec) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(WaitFor(bUnderWay, std::chrono::seconds(10))) << "the upload never began";
    client.Signal(SIGKILL);
    client.Wait();
    ASSERT_NE(server.Log().find("Operation WRQ"), std::string::npos);
    EXPECT_EQ(root.EntryCount(), 1U) << "the upload goes to a temporary file without a name";
    EXPECT_TRUE(root.Read("image.bin") == old);

    EXPECT_EQ(server.Stop(), 0);
    EXPECT_TRUE(root.Read("image.bin") == old);
    EXPECT_EQ(root.EntryCount(), 1U) << "the aborted upload's temporary file remains";
    // The upload was still waiting for its vanished client; stopping the
    // server ends it, and the log says so.
    EXPECT_NE(server.Log().find("Transfer Status = Aborted by user\n"), std::string::npos)
        << server.Log();
}

TEST(Kestrind, RefusesAPortInUseAndAMissingRoot) {
    TempDir root;
    ServerProcess first(root.Path().string());
    ASSERT_NE(first.Port(), 0);
    ServerProcess second(root.Path().string(), std::to_string(first.Port()));
    EXPECT_EQ(second.Process().Wait(), 1);
    EXPECT_NE(second.Messages().find("already in use"), std::string::npos) << second.Messages();

    ServerProcess missing((root.Path() / "missing").string());
    EXPECT_EQ(missing.Process().Wait(), 1);
    EXPECT_NE(missing.Messages().find("cannot serve"), std::string::npos) << missing.Messages();
}

}  // namespace

// kestrind --workers: several engine processes sharing the service port.
class KestrindWorkers : public ::testing::Test {
  protected:
    static std::vector<pid_t> Workers(pid_t server) {
        const std::string strPath =
            "/proc/" + std::to_string(server) + "/task/" + std::to_string(server) + "/children";
        std::ifstream in(strPath);
        std::vector<pid_t> pids;
        for (pid_t pid; in >> pid;) {
            pids.push_back(pid);
        }
        return pids;
    }

    // How long ago the process started, from its start time in clock ticks
    // since boot; -1 once it is gone.
    static double AgeSeconds(pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string strStat((std::istreambuf_iterator<char>(stat)),
                            std::istreambuf_iterator<char>());
        // The fields after the command name, which may hold spaces and ')'.
        const auto nAfterName = strStat.rfind(')');
        std::ifstream uptime("/proc/uptime");
        double fUptime = 0;
        if (nAfterName == std::string::npos || !(uptime >> fUptime)) {
            return -1;
        }
        std::istringstream fields(strStat.substr(nAfterName + 2));
        std::string strField;
        // The start time is the 22nd field; the state is the 3rd.
        for (int i = 3; i < 22 && fields >> strField; ++i) {
        }
        unsigned long long nStartTicks = 0;
        if (!(fields >> nStartTicks)) {
            return -1;
        }
        return fUptime -
               static_cast<double>(nStartTicks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

    static std::size_t CountOf(const std::string& strText, const std::string& strPiece) {
        std::size_t nCount = 0;
        for (auto nAt = strText.find(strPiece); nAt != std::string::npos;
             nAt = strText.find(strPiece, nAt + 1)) {
            ++nCount;
        }
        return nCount;
    }

    static const std::vector<std::string>& ThreeWorkers() {
        static const std::vector<std::string> s_args{"--workers", "3"};
        return s_args;
    }
};

TEST_F(KestrindWorkers, ServeManyClientsAndWriteEveryLogBlockWhole) {
    TempDir root;
    const std::string content = RandomContent(256 << 10, 7);
    root.Write("image.bin", content);
    ServerProcess server(root.Path().string(), "0", ThreeWorkers());
    ASSERT_NE(server.Port(), 0) << server.Messages();
    EXPECT_EQ(Workers(server.Process().Pid()).size(), 3U);

    constexpr int kDownloads = 12;
    constexpr int kUploads = 4;
    std::vector<std::unique_ptr<TempDir>> works;
    std::vector<std::unique_ptr<ChildProcess>> clients;
    for (int i = 0; i < kDownloads + kUploads; ++i) {
        works.push_back(std::make_unique<TempDir>());
        const bool bUpload = i >= kDownloads;
        if (bUpload) {
            works.back()->Write("up.bin", RandomContent(100000, static_cast<unsigned>(i)));
        }
        const ClientCommand command = RealClientCommand(
            RealClient::TftpHpa,
            {.eDirection = bUpload ? Direction::Upload : Direction::Download,
             .nPort = server.Port(),
             .strLocal = *works.back() / (bUpload ? "up.bin" : "image.bin"),
             .strRemote = bUpload ? "up" + std::to_string(i) + ".bin" : "image.bin"});
        clients.push_back(std::make_unique<ChildProcess>(TimeLimited(240, command.args),
                                                         ChildProcess::Streams{}));
    }
    for (int i = 0; i < kDownloads + kUploads; ++i) {
        const auto n = static_cast<std::size_t>(i);
        EXPECT_EQ(clients[n]->Wait(), 0) << i;
        if (i < kDownloads) {
            EXPECT_TRUE(works[n]->Read("image.bin") == content) << i;
        } else {
            EXPECT_TRUE(root.Read("up" + std::to_string(i) + ".bin") == works[n]->Read("up.bin"))
                << i;
        }
    }
    EXPECT_EQ(server.Stop(), 0);

    // The log is nothing but whole blocks, however the workers' writes met:
    // a request block is an empty line and two, a done block three.
    const std::regex client(R"(IP = 127\.0\.0\.1 Mode = Binary Operation (RRQ|WRQ))");
    const std::regex name("File Name = (" + (root / "image.bin") + "|" + (root / "up") +
                          "[0-9]+\\.bin)");
    std::istringstream log(server.Log());
    std::vector<std::string> lines;
    for (std::string strLine; std::getline(log, strLine);) {
        lines.push_back(strLine);
    }
    for (std::size_t i = 0; i < lines.size();) {
        const bool bRequest = lines[i].empty();
        const std::size_t nLines = 3;
        ASSERT_LE(i + nLines, lines.size()) << server.Log();
        const std::string& strFirst = bRequest ? lines[i + 1] : lines[i];
        const std::string strHead = bRequest ? "New Client Request " : "Client Done ";
        ASSERT_EQ(strFirst.rfind(strHead, 0), 0U) << server.Log();
        EXPECT_TRUE(std::regex_match(strFirst.substr(strHead.size()), client)) << strFirst;
        EXPECT_TRUE(std::regex_match(lines[bRequest ? i + 2 : i + 1], name)) << server.Log();
        if (!bRequest) {
            EXPECT_EQ(lines[i + 2], "Transfer Status = Successful");
        }
        i += nLines;
    }
    EXPECT_EQ(CountOf(server.Log(), "Successful"), static_cast<std::size_t>(kDownloads + kUploads));
}

TEST_F(KestrindWorkers, RepeatedRequestsOfOneClientReachOneTransfer) {
    TempDir root;
    root.Write("boot.cfg", "x");
    ServerProcess server(root.Path().string(), "0", ThreeWorkers());
    ASSERT_NE(server.Port(), 0) << server.Messages();

    LoopbackPeer client;
    for (int i = 0; i < 8; ++i) {
        client.SendTo(server.Port(), Rrq("boot.cfg"));
    }
    ASSERT_EQ(client.Receive(std::chrono::seconds(5)), Data(1, "x"));
    // Only one DATA 1 comes: the repeats went to the worker that has the
    // transfer, which takes them for repeats while the transfer waits for
    // its ACK (well within the first 3 s before it would resend).
    EXPECT_FALSE(client.Receive(std::chrono::milliseconds(500)));
    client.Reply(Ack(1));
    client.Close();
    WaitFor([&] { return CountOf(server.Log(), "Successful") != 0; }, std::chrono::seconds(5));

    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(CountOf(server.Log(), "New Client Request"), 1U) << server.Log();
    EXPECT_EQ(CountOf(server.Log(), "Successful"), 1U) << server.Log();
}

TEST_F(KestrindWorkers, AWorkerThatEndsIsReplacedAndStopEndsThemAll) {
    TempDir root;
    TempDir work;
    root.Write("boot.cfg", "hostname r1\n");
    ServerProcess server(root.Path().string(), "0", ThreeWorkers());
    ASSERT_NE(server.Port(), 0) << server.Messages();
    const std::vector<pid_t> before = Workers(server.Process().Pid());
    ASSERT_EQ(before.size(), 3U);

    // A worker that ends within a second of starting is not started again,
    // so this one has lived past that first, by the kernel's count.
    ASSERT_TRUE(WaitFor([&] { return AgeSeconds(before[1]) > 1.5; }, std::chrono::seconds(5)));
    ::kill(before[1], SIGKILL);
    // The server says it starts another before it forks it: the count
    // holds once three workers run again, none of them the one ended.
    const auto bReplaced = [&] {
        const std::vector<pid_t> now = Workers(server.Process().Pid());
        return now.size() == 3U && std::find(now.begin(), now.end(), before[1]) == now.end();
    };
    EXPECT_TRUE(WaitFor(bReplaced, std::chrono::seconds(5))) << server.Messages();
    EXPECT_NE(server.Messages().find("starting another"), std::string::npos) << server.Messages();
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(RunClient(RealClientCommand(RealClient::TftpHpa, {.nPort = server.Port(),
                                                                    .strLocal = work / "boot.cfg",
                                                                    .strRemote = "boot.cfg"}),
                            work),
                  0);
        EXPECT_EQ(work.Read("boot.cfg"), "hostname r1\n");
    }

    EXPECT_EQ(server.Stop(), 0);
    EXPECT_TRUE(UdpPortIsFree(server.Port())) << "a worker outlived the server";
}

TEST_F(KestrindWorkers, RefuseAPortInUse) {
    TempDir root;
    ServerProcess first(root.Path().string(), "0", ThreeWorkers());
    ASSERT_NE(first.Port(), 0) << first.Messages();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--workers", "2"}}) {
        ServerProcess second(root.Path().string(), std::to_string(first.Port()), args);
        EXPECT_EQ(second.Process().Wait(), 1);
        EXPECT_NE(second.Messages().find("already in use"), std::string::npos) << second.Messages();
    }
}

// Two clients upload one new name at once. Within a worker the second is
// refused, as the name is claimed there; across workers each worker's claim
// is its own today, so every worker takes one upload of the name and the
// last to finish is the file. Once the claim holds across workers, set this
// to false: then every upload after the first is refused.
constexpr bool kEachWorkerClaimsANewNameForItself = false;

TEST_F(KestrindWorkers, UploadsOfOneNewNameOnSeveralWorkers) {
    constexpr int kWorkers = 3;
    TempDir root;
    ServerProcess server(root.Path().string(), "0", {"--workers", std::to_string(kWorkers)});
    ASSERT_NE(server.Port(), 0) << server.Messages();

    // Each request comes from a port of its own, so the kernel spreads them
    // over the workers; 40 reach every worker but by a chance of 2 in 10^7.
    std::vector<std::unique_ptr<LoopbackPeer>> accepted;
    int nRefused = 0;
    for (int i = 0; i < 40; ++i) {
        auto pClient = std::make_unique<LoopbackPeer>();
        pClient->SendTo(server.Port(), Wrq("new.bin"));
        const std::optional<Bytes> answer = pClient->Receive();
        ASSERT_TRUE(answer.has_value()) << "request " << i << " went unanswered";
        if (*answer == Ack(0)) {
            accepted.push_back(std::move(pClient));
        } else {
            EXPECT_EQ(*answer, Error(2, "File cannot be created")) << i;
            ++nRefused;
        }
    }
    const std::size_t nExpected = kEachWorkerClaimsANewNameForItself ? kWorkers : 1;
    ASSERT_EQ(accepted.size(), nExpected) << nRefused << " refused";

    // Each sends a file of one block, different from the others'.
    std::vector<std::string> contents;
    for (std::size_t i = 0; i < accepted.size(); ++i) {
        contents.push_back("upload " + std::to_string(i));
        accepted[i]->Reply(Data(1, contents.back()));
        EXPECT_EQ(accepted[i]->Receive(), Ack(1)) << i;
    }
    EXPECT_TRUE(WaitFor([&] { return CountOf(server.Log(), "Successful") == accepted.size(); },
                        std::chrono::seconds(5)))
        << server.Log();
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_NE(std::find(contents.begin(), contents.end(), root.Read("new.bin")), contents.end())
        << "the file is none of the uploads whole";
    EXPECT_EQ(root.EntryCount(), 1U) << "a temporary file was left behind";
}
