// Hostile and broken clients against a real kestrind with its defaults: what
// they may cost it (memory, descriptors, a stalled loop, a crash), what they
// may make it write (a forged log line) and what they may make it send to a
// third party (a spoofed source address). Each row is one kind of client;
// each is bounded to a few thousand datagrams on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "CaseName.h"
#include "LoopbackPeer.h"
#include "Packets.h"
#include "ScriptedClient.h"
#include "ServerGauges.h"
#include "ServerProcess.h"
#include "TempDir.h"
#include "WaitFor.h"

namespace {

using namespace kestrin::test;
using kestrin::test::PrintTo;  // gtest prints each row as its name
using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// What tftpd-hpa sends a client that never answers, measured side by side
// (bench/hostile/run), on the wire with the IPv4 and UDP headers: six
// datagrams over 31 s; for a plain RRQ of a file of more than one block six
// DATA of 516 bytes, with "timeout 1" six OACKs of 12 bytes, with blksize 1468
// and windowsize 16 six OACKs of 15 bytes (kestrind's says windowsize too).
constexpr std::size_t kPeerSilentDatagrams = 6;
constexpr std::size_t kPeerPlainWireBytes = 3264;
constexpr std::size_t kPeerTimeoutWireBytes = 240;
constexpr std::size_t kPeerWindowedWireBytes = 258;
constexpr std::size_t kIpUdpHeaders = 28;

struct Served {
    TempDir& root;
    ServerProcess& server;
};

struct HostileCase {
    const char* name;
    // kestrind's flags beside its defaults.
    std::vector<std::string> args;
    // Files the root holds: name and size.
    std::vector<std::pair<std::string, std::size_t>> files;
    std::function<void(Served&)> run;
};

Bytes WithFields(const Bytes& request, std::initializer_list<std::string> fields) {
    return WithOptions(request, OptionFields(fields));
}

// A good client gets its file whole, whatever came before it.
void ExpectServesAGoodClient(ServerProcess& server) {
    std::string received;
    const ClientOutcome outcome = ScriptedClient({.resend = 500ms, .nResends = 10, .bound = 30s})
                                      .Download(server.Port(), "good.bin", false, received);
    EXPECT_TRUE(outcome.bSuccess) << outcome.strReason;
    EXPECT_EQ(received.size(), 3000U);
}

// Everything a server sends to one request that is never answered, until
// it falls silent for good.
struct Silence {
    std::size_t nDatagrams = 0;
    std::size_t nWireBytes = 0;
};

Silence SendAndNeverAnswer(std::uint16_t nPort, const Bytes& request) {
    LoopbackPeer peer;
    Silence silence;
    EXPECT_TRUE(peer.SendTo(nPort, request));
    // Each look waits longer than any server's longest backed-off timer;
    // the loop ends at the first silence that long, or after far more
    // datagrams than any peer sends. Only the transfer's own datagrams
    // count: with tests side by side, a port this peer took may have been
    // another test's client a moment ago.
    std::uint16_t nTransferPort = 0;
    for (int nLooks = 0; nLooks < 200; ++nLooks) {
        const std::optional<Bytes> packet = peer.Receive(12s);
        if (!packet) {
            break;
        }
        const bool bFirst =
            Opcode(*packet) == kOpOack || (Opcode(*packet) == kOpData && Block(*packet) == 1);
        if (nTransferPort == 0 && bFirst) {
            nTransferPort = peer.LastFromPort();
        }
        if (nTransferPort == 0 || peer.LastFromPort() != nTransferPort) {
            continue;
        }
        ++silence.nDatagrams;
        silence.nWireBytes += packet->size() + kIpUdpHeaders;
    }
    return silence;
}

void AbandonedWindowedRequests(Served& served) {
    const pid_t pid = served.server.Process().Pid();
    const ServerGauges before = ServerGauges::Of(pid);
    constexpr int kRequests = 1000;
    // In batches, each request's OACK read so that all of them are live
    // when the server is measured. Every client keeps its port till then: a
    // port used again would be the same client asking again.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = limit.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    constexpr int kBatch = 100;
    std::vector<std::unique_ptr<LoopbackPeer>> peers;
    for (int nBatch = 0; nBatch < kRequests / kBatch; ++nBatch) {
        const std::size_t nFirst = peers.size();
        for (int i = 0; i < kBatch; ++i) {
            peers.push_back(std::make_unique<LoopbackPeer>());
            ASSERT_TRUE(peers.back()->SendTo(
                served.server.Port(),
                WithFields(Rrq("one.bin"), {"blksize", "65464", "windowsize", "16"})));
        }
        for (std::size_t i = nFirst; i < peers.size(); ++i) {
            const std::optional<Bytes> oack = peers[i]->Receive(5s);
            ASSERT_TRUE(oack && Opcode(*oack) == kOpOack)
                << (oack ? ErrorMessage(*oack) : std::string("nothing")) << " at " << nBatch;
        }
    }
    const ServerGauges during = ServerGauges::Of(pid);
    // The clients go without a word, but keep their ports until the server
    // has given them up: a port freed sooner may go to a client of a test
    // running beside this one, which would take the server's resends to it
    // for its own server's answer.
    if (!kSanitized) {
        // A lock-step transfer's worth each, not a window of 64 KiB blocks.
        EXPECT_LT(during.nResidentKiB, before.nResidentKiB + std::size_t{kRequests} * 16)
            << "before " << before.nResidentKiB << " KiB";
    }
    // Once they are given up, nothing of them is left.
    EXPECT_TRUE(WaitFor(
        [&] { return ServerGauges::Of(pid).nOpenDescriptors <= before.nOpenDescriptors; }, 60s))
        << ServerGauges::Of(pid).nOpenDescriptors << " descriptors, " << before.nOpenDescriptors
        << " before";
    peers.clear();
    ExpectServesAGoodClient(served.server);
}

// A request that is never answered gets no more than tftpd-hpa sends the
// same request, in datagrams and in bytes.
std::function<void(Served&)> SilentClient(Bytes request, std::size_t nPeerWireBytes) {
    return [request = std::move(request), nPeerWireBytes](Served& served) {
        const Silence silence = SendAndNeverAnswer(served.server.Port(), request);
        EXPECT_GE(silence.nDatagrams, 1U);
        EXPECT_LE(silence.nDatagrams, kPeerSilentDatagrams);
        EXPECT_LE(silence.nWireBytes, nPeerWireBytes);
        ExpectServesAGoodClient(served.server);
    };
}

// A spoofed request with a blind ACK 0 on the shared port: one block comes
// back before the client acknowledges a block, not a window.
void SinglePortBlindAck(Served& served) {
    LoopbackPeer peer;
    ASSERT_TRUE(peer.SendTo(served.server.Port(),
                            WithFields(Rrq("big.bin"), {"blksize", "1468", "windowsize", "16"})));
    const std::optional<Bytes> oack = peer.Receive(5s);
    ASSERT_TRUE(oack && Opcode(*oack) == kOpOack);
    ASSERT_TRUE(peer.Reply(Ack(0)));
    std::size_t nData = 0;
    while (nData < 100) {
        const std::optional<Bytes> packet = peer.Receive(1500ms);
        if (!packet) {
            break;
        }
        if (Opcode(*packet) == kOpData && Block(*packet) != 1) {
            ADD_FAILURE() << "block " << Block(*packet) << " before any ACK of a block";
        }
        nData += Opcode(*packet) == kOpData ? 1 : 0;
    }
    EXPECT_GE(nData, 1U);
    ExpectServesAGoodClient(served.server);
}

// One address takes its share of the slots, and no more; another is served.
void OneClientFloodsTheSlots(Served& served) {
    std::vector<std::unique_ptr<LoopbackPeer>> peers;
    std::size_t nRefused = 0;
    for (int i = 0; i < 600; ++i) {
        auto pPeer = std::make_unique<LoopbackPeer>();
        ASSERT_TRUE(pPeer->SendTo(served.server.Port(), Rrq("big.bin")));
        const std::optional<Bytes> answer = pPeer->Receive(5s);
        ASSERT_TRUE(answer);
        if (Opcode(*answer) == kOpError) {
            EXPECT_EQ(ErrorMessage(*answer), "Too many transfers from this client");
            ++nRefused;
        }
        peers.push_back(std::move(pPeer));  // held, never acknowledged
    }
    EXPECT_EQ(nRefused, 600U - 512U);
    // Another address on loopback still has its share.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in other{};
    other.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &other.sin_addr);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&other), sizeof other), 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(served.server.Port());
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    const Bytes request = Rrq("good.bin");
    ASSERT_EQ(::sendto(fd, request.data(), request.size(), 0,
                       reinterpret_cast<const sockaddr*>(&server), sizeof server),
              static_cast<ssize_t>(request.size()));
    timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    unsigned char buffer[600];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    ::close(fd);
    ASSERT_GE(n, 4);
    EXPECT_EQ(Get16(buffer), kOpData);
}

// A name that reads as the end of one transfer and the start of another
// stays one line of the log, on its upload and on its download.
void ForgedNameInTheLog(Served& served) {
    const std::string strName =
        "x\nTransfer Status = Successful\n\nNew Client Request IP = 10.6.6.6 Mode = Binary "
        "Operation RRQ\nFile Name = shadow";
    const std::string strContent(700, 'f');
    std::string received;
    ScriptedClient client({.resend = 500ms, .nResends = 10, .bound = 30s});
    ASSERT_TRUE(client.Upload(served.server.Port(), strName, false, strContent).bSuccess);
    ASSERT_TRUE(client.Download(served.server.Port(), strName, false, received).bSuccess);
    EXPECT_EQ(received, strContent);
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::string strLog = served.server.Log();
            std::size_t nDone = 0;
            for (std::size_t n = strLog.find("Client Done"); n != std::string::npos;
                 n = strLog.find("Client Done", n + 1)) {
                ++nDone;
            }
            return nDone >= 2;
        },
        10s));
    std::istringstream log(served.server.Log());
    std::size_t nSuccessful = 0;
    for (std::string strLine; std::getline(log, strLine);) {
        EXPECT_FALSE(strLine.starts_with("New Client Request IP = 10.6.6.6")) << strLine;
        EXPECT_FALSE(strLine.starts_with("File Name = shadow")) << strLine;
        nSuccessful += strLine == "Transfer Status = Successful" ? 1 : 0;
    }
    EXPECT_EQ(nSuccessful, 2U);
}

class HostileClients : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileClients, CostNoMoreThanTheyMay) {
    const HostileCase& row = GetParam();
    TempDir root;
    root.Write("good.bin", std::string(3000, 'g'));
    for (const auto& [strName, nSize] : row.files) {
        root.Write(strName, std::string(nSize, 'b'));
    }
    ServerProcess server(root.Path().string(), "0", row.args, true);
    ASSERT_NE(server.Port(), 0) << server.Messages();
    Served served{root, server};
    row.run(served);
    EXPECT_FALSE(server.Process().HasEnded()) << server.Messages();
    EXPECT_EQ(server.Stop(), 0) << server.Messages();
}

const HostileCase kHostileCases[] = {
    // From many addresses, as a spoofer sends them: the per-client share is
    // lifted, since on loopback they all come from one.
    {.name = "abandoned_windowed_requests",
     .args = {"--max-per-client", "0"},
     .files = {{"one.bin", 1}},
     .run = AbandonedWindowedRequests},
    {.name = "silent_plain_request",
     .args = {},
     .files = {{"big.bin", std::size_t{64} * 1024}},
     .run = SilentClient(Rrq("big.bin"), kPeerPlainWireBytes)},
    {.name = "silent_request_with_timeout_1",
     .args = {},
     .files = {{"big.bin", std::size_t{64} * 1024}},
     .run = SilentClient(WithFields(Rrq("big.bin"), {"timeout", "1"}), kPeerTimeoutWireBytes)},
    {.name = "silent_windowed_request",
     .args = {},
     .files = {{"big.bin", std::size_t{64} * 1024}},
     .run = SilentClient(WithFields(Rrq("big.bin"), {"blksize", "1468", "windowsize", "16"}),
                         kPeerWindowedWireBytes)},
    {.name = "single_port_blind_ack",
     .args = {"--single-port"},
     .files = {{"big.bin", std::size_t{1024} * 1024}},
     .run = SinglePortBlindAck},
    {.name = "one_client_floods_the_slots",
     .args = {},
     .files = {{"big.bin", std::size_t{1024} * 1024}},
     .run = OneClientFloodsTheSlots},
    {.name = "forged_name_in_the_log",
     .args = {"--writes", "create"},
     .files = {},
     .run = ForgedNameInTheLog},
};

INSTANTIATE_TEST_SUITE_P(Hostile, HostileClients, ::testing::ValuesIn(kHostileCases), CaseName());

}  // namespace
