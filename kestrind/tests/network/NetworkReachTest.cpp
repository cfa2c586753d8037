// kestrind between two network namespaces of the test's own: every reply
// leaves from the address the client asked, over IPv4 and IPv6; real
// clients move files over IPv6; transfer ports stay in their range and a
// full range answers ERROR 0; single-port mode serves two clients at once;
// the access rules, the limits and answered strangers as the flags say.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CaseName.h"
#include "ChildProcess.h"
#include "NetNamespaces.h"
#include "Packets.h"
#include "RandomContent.h"
#include "RealClients.h"
#include "ServerProcess.h"
#include "WaitFor.h"
#include "kestrin/platform/SocketAddress.h"

namespace {

using kestrin::test::Ack;
using kestrin::test::Block;
using kestrin::test::Bytes;
using kestrin::test::Data;
using kestrin::test::ErrorCode;
using kestrin::test::ErrorMessage;
using kestrin::test::NetNamespace;
using kestrin::test::NetNamespaces;
using kestrin::test::Opcode;
using kestrin::test::Payload;
using kestrin::test::Rrq;
using kestrin::test::ServerProcess;
using kestrin::test::TempDir;
using kestrin::test::Wrq;
using platform::SocketAddress;
using namespace std::chrono_literals;
using kestrin::test::PrintTo;  // gtest prints each row as its name

SocketAddress At(const std::string& strAddress, std::uint16_t nPort = 0) {
    const auto oAddress = SocketAddress::Parse(strAddress, nPort);
    if (!oAddress) {
        throw std::invalid_argument("not an address: " + strAddress);
    }
    return *oAddress;
}

// A UDP socket in the client namespace, bound to one of its addresses, that
// records where each datagram came from.
class NsClient {
  public:
    NsClient(const NetNamespaces& net, const std::string& strLocal) {
        const NetNamespace::Inside inside(net.Client());
        const SocketAddress local = At(strLocal);
        m_fd = ::socket(local.Family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (!inside.Entered() || m_fd < 0 || ::bind(m_fd, local.Raw(), local.Length()) != 0) {
            throw std::runtime_error("cannot open a client socket on " + strLocal);
        }
    }
    ~NsClient() { ::close(m_fd); }
    NsClient(const NsClient&) = delete;
    NsClient& operator=(const NsClient&) = delete;

    void SendTo(const SocketAddress& to, const Bytes& packet) const {
        ::sendto(m_fd, packet.data(), packet.size(), 0, to.Raw(), to.Length());
    }

    struct Reply {
        Bytes packet;
        SocketAddress from;
    };
    std::optional<Reply> Receive(std::chrono::milliseconds wait = 3s) const {
        pollfd ready{m_fd, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(wait.count() * kestrin::test::WaitScale())) != 1) {
            return std::nullopt;
        }
        Bytes packet(65536);
        sockaddr_storage from{};
        socklen_t nLen = sizeof from;
        const ssize_t n = ::recvfrom(m_fd, packet.data(), packet.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &nLen);
        if (n < 0) {
            return std::nullopt;
        }
        packet.resize(static_cast<std::size_t>(n));
        return Reply{packet, SocketAddress::FromRaw(from)};
    }

  private:
    int m_fd = -1;
};

// A download in lock-step with every reply's source kept: the content, or
// nothing if it stalls or a reply is no DATA.
struct Download {
    std::string content;
    std::set<std::string> sources;  // "address" of every reply
    std::set<std::uint16_t> ports;  // and its port
};

// The rest of a download whose first reply has come.
std::optional<Download> GoOn(const NsClient& client, std::optional<NsClient::Reply> reply) {
    Download result;
    for (std::uint16_t nExpected = 1; nExpected < 1000; ++nExpected) {
        if (!reply || Opcode(reply->packet) != kestrin::test::kOpData ||
            Block(reply->packet) != nExpected) {
            return std::nullopt;
        }
        result.sources.insert(reply->from.Text());
        result.ports.insert(reply->from.Port());
        result.content += Payload(reply->packet);
        client.SendTo(reply->from, Ack(nExpected));
        if (reply->packet.size() < 4 + 512) {
            return result;
        }
        reply = client.Receive();
    }
    return std::nullopt;
}

std::optional<Download> DownloadFrom(const NsClient& client, const SocketAddress& server,
                                     const Bytes& request) {
    client.SendTo(server, request);
    return GoOn(client, client.Receive());
}

class NetworkReach : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!m_net.Ready()) {
            if (std::getenv("CI") != nullptr) {
                FAIL() << "cannot make network namespaces (needs root and iproute2): "
                       << m_net.Error();
            }
            GTEST_SKIP() << "cannot make network namespaces here (needs root and iproute2): "
                         << m_net.Error();
        }
    }

    // bHandedOver: the service socket is bound as systemd's ListenDatagram=
    // binds it (dual-stack, on the wildcard) and handed over.
    void StartServer(const std::vector<std::string>& args, const std::string& strPort = "0",
                     bool bHandedOver = false) {
        std::vector<std::string> launcher = m_net.Server().In();
        if (bHandedOver) {
            launcher.insert(launcher.end(), {SOCKET_LAUNCHER_PATH, "--kind", "udp6any", "--"});
        }
        m_pServer =
            std::make_unique<ServerProcess>(m_root.Path().string(), strPort, args, false, launcher);
        ASSERT_NE(m_pServer->Port(), 0) << m_pServer->Messages();
    }

    SocketAddress Server(const std::string& strAddress) const {
        return At(strAddress, m_pServer->Port());
    }

    NetNamespaces m_net;
    TempDir m_root;
    std::unique_ptr<ServerProcess> m_pServer;
};

struct ReplyCase {
    std::string name;
    const char* pszClient;
    const char* pszServer;
    std::uint16_t nBlksizeGranted;  // for a request of 1500 over the veth's MTU of 1500
    bool bHandedOver = false;       // a socket systemd's socket activation hands over
};

class RepliesFromTheAddressAsked : public NetworkReach,
                                   public ::testing::WithParamInterface<ReplyCase> {};

// The server side has two addresses of each family, and kestrind listens on
// the wildcard: the second one, asked, must be the source of every DATA and
// of a refusal, or many device clients and firewalls would drop them. The
// block is the largest that fits the path in that family. The same holds for
// a socket systemd binds and hands over.
TEST_P(RepliesFromTheAddressAsked, EveryReplyAndRefusal) {
    const ReplyCase& row = GetParam();
    const std::string content = kestrin::test::RandomContent(3 * 1400 + 11, 7);
    m_root.Write("image.bin", content);
    StartServer({}, "0", row.bHandedOver);
    if (row.bHandedOver) {
        ASSERT_NE(m_pServer->Messages().find("a socket the service manager passed"),
                  std::string::npos)
            << m_pServer->Messages();
    }
    const NsClient client(m_net, row.pszClient);

    const auto plain = DownloadFrom(client, Server(row.pszServer), Rrq("image.bin"));
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->content == content);
    EXPECT_EQ(plain->sources, std::set<std::string>{row.pszServer});

    client.SendTo(Server(row.pszServer),
                  kestrin::test::WithOptions(Rrq("image.bin"),
                                             kestrin::test::OptionFields({"blksize", "1500"})));
    const auto oack = client.Receive();
    ASSERT_TRUE(oack);
    EXPECT_EQ(oack->from.Text(), row.pszServer);
    EXPECT_EQ(oack->packet, kestrin::test::Oack(kestrin::test::OptionFields(
                                {"blksize", std::to_string(row.nBlksizeGranted)})));
    client.SendTo(oack->from, kestrin::test::Error(0, "enough"));

    client.SendTo(Server(row.pszServer), Rrq("missing.bin"));
    const auto refusal = client.Receive();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(ErrorCode(refusal->packet), 1);
    EXPECT_EQ(refusal->from.Text(), row.pszServer);
    EXPECT_EQ(refusal->from.Port(), m_pServer->Port());

    // An IPv4 client reaches the dual-stack socket as ::ffff:192.0.2.10 and
    // is logged in its plain form.
    ASSERT_TRUE(kestrin::test::WaitFor(
        [&] { return m_pServer->Log().find("Transfer Status = Successful") != std::string::npos; },
        5s));
    EXPECT_NE(m_pServer->Log().find(std::string("IP = ") + row.pszClient + " "), std::string::npos)
        << m_pServer->Log();
    EXPECT_EQ(m_pServer->Log().find("::ffff:"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Net, RepliesFromTheAddressAsked,
    ::testing::Values(ReplyCase{"ipv4_second_address", "192.0.2.10", "192.0.2.2", 1468},
                      ReplyCase{"ipv4_first_address", "192.0.2.11", "192.0.2.1", 1468},
                      ReplyCase{"ipv6_second_address", "2001:db8::10", "2001:db8::2", 1448},
                      ReplyCase{"ipv6_first_address", "2001:db8::11", "2001:db8::1", 1448},
                      ReplyCase{"ipv4_handed_over", "192.0.2.10", "192.0.2.2", 1468, true},
                      ReplyCase{"ipv6_handed_over", "2001:db8::10", "2001:db8::2", 1448, true}),
    kestrin::test::CaseName());

struct ClientCase {
    std::string name;
    kestrin::test::RealClient eClient;
    kestrin::test::Direction eDirection;
};

class RealClientsOverIpv6 : public NetworkReach,
                            public ::testing::WithParamInterface<ClientCase> {};

TEST_P(RealClientsOverIpv6, MoveAFileByteForByte) {
    const ClientCase& row = GetParam();
    const bool bDownload = row.eDirection == kestrin::test::Direction::Download;
    const std::string content = kestrin::test::RandomContent(200 * 1024 + 5, 11);
    TempDir local;
    if (bDownload) {
        m_root.Write("image.bin", content);
    } else {
        local.Write("image.bin", content);
    }
    StartServer({});
    kestrin::test::ClientTransfer transfer;
    transfer.eDirection = row.eDirection;
    transfer.strHost = "2001:db8::2";
    transfer.nPort = m_pServer->Port();
    transfer.strLocal = local / "image.bin";
    transfer.strRemote = "image.bin";
    transfer.nGiveUpSeconds = 30;
    const kestrin::test::ClientCommand command = RealClientCommand(row.eClient, transfer);
    TempDir files;
    if (!command.strCommands.empty()) {
        files.Write("commands", command.strCommands);
    }
    kestrin::test::ChildProcess client(
        m_net.Client().In(kestrin::test::TimeLimited(60, command.args)),
        {.strStdin = command.strCommands.empty() ? "/dev/null" : files / "commands",
         .strStdout = files / "out",
         .strStderr = files / "err"});
    EXPECT_EQ(client.Wait(), 0) << files.Read("out") << files.Read("err");
    ASSERT_TRUE(kestrin::test::WaitFor(
        [&] { return m_pServer->Log().find("Transfer Status = ") != std::string::npos; }, 10s));
    EXPECT_TRUE((bDownload ? local.Read("image.bin") : m_root.Read("image.bin")) == content);
    // The client picks either of its addresses.
    EXPECT_TRUE(std::regex_search(m_pServer->Log(), std::regex("IP = 2001:db8::1[01] ")))
        << m_pServer->Log();
    EXPECT_NE(m_pServer->Log().find("Transfer Status = Successful"), std::string::npos);
}

std::vector<ClientCase> Ipv6ClientCases() {
    std::vector<ClientCase> cases;
    for (const auto& info : kestrin::test::RealClientTable()) {
        for (const auto eDirection :
             {kestrin::test::Direction::Download, kestrin::test::Direction::Upload}) {
            const bool bDownload = eDirection == kestrin::test::Direction::Download;
            cases.push_back(
                {std::string(info.name) + (bDownload ? "_get" : "_put"), info.eClient, eDirection});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Net, RealClientsOverIpv6, ::testing::ValuesIn(Ipv6ClientCases()),
                         kestrin::test::CaseName());

// With the arrival address left to routing, a client of either family is
// still answered from a socket of its own family.
TEST_F(NetworkReach, ReplyFromAnyServesBothFamilies) {
    const std::string content = kestrin::test::RandomContent(2 * 512 + 9, 5);
    m_root.Write("image.bin", content);
    StartServer({"--reply-from-any"});
    for (const auto& [pszClient, pszServer] :
         {std::pair{"192.0.2.10", "192.0.2.1"}, std::pair{"2001:db8::10", "2001:db8::1"}}) {
        const NsClient client(m_net, pszClient);
        const auto download = DownloadFrom(client, Server(pszServer), Rrq("image.bin"));
        ASSERT_TRUE(download) << pszClient;
        EXPECT_TRUE(download->content == content) << pszClient;
    }
}

// Two transfers from one address fill a range of two ports; the third
// request is told the server is busy, and once one ends the next is served
// from the range again.
TEST_F(NetworkReach, PortRangeUsesOnlyItsPortsAndAFullRangeIsBusy) {
    const std::string content = kestrin::test::RandomContent(3 * 512 + 1, 3);
    m_root.Write("f.bin", content);
    const auto nLow = static_cast<std::uint16_t>(40000 + (::getpid() % 1000) * 2);
    const std::set<std::uint16_t> range = {nLow, static_cast<std::uint16_t>(nLow + 1)};
    StartServer({"--port-range", std::to_string(nLow) + ":" + std::to_string(nLow + 1)});
    const NsClient first(m_net, "192.0.2.10");
    const NsClient second(m_net, "192.0.2.11");
    const NsClient third(m_net, "192.0.2.10");
    first.SendTo(Server("192.0.2.1"), Rrq("f.bin"));
    second.SendTo(Server("192.0.2.1"), Rrq("f.bin"));
    const auto firstData = first.Receive();
    const auto secondData = second.Receive();
    ASSERT_TRUE(firstData && secondData);
    EXPECT_EQ(range, (std::set<std::uint16_t>{firstData->from.Port(), secondData->from.Port()}));

    third.SendTo(Server("192.0.2.1"), Rrq("f.bin"));
    const auto busy = third.Receive();
    ASSERT_TRUE(busy);
    EXPECT_EQ(ErrorCode(busy->packet), 0);
    EXPECT_EQ(ErrorMessage(busy->packet), "Server busy, try again");
    EXPECT_TRUE(kestrin::test::WaitFor(
        [&] {
            return m_pServer->Messages().find("every port of --port-range is in use") !=
                   std::string::npos;
        },
        5s))
        << m_pServer->Messages();

    // The first transfer runs to its end; its port serves the next request.
    const auto finished = GoOn(first, firstData);
    ASSERT_TRUE(finished);
    EXPECT_TRUE(finished->content == content);
    const auto later = DownloadFrom(third, Server("192.0.2.1"), Rrq("f.bin"));
    ASSERT_TRUE(later);
    EXPECT_TRUE(later->content == content);
    EXPECT_TRUE(range.contains(*later->ports.begin()));
}

// Two clients at once, a download and an upload interleaved, both on the
// service port: each gets its own transfer's packets and nothing else.
TEST_F(NetworkReach, SinglePortServesTwoClientsAtOnce) {
    const std::string content = kestrin::test::RandomContent(4 * 512 + 9, 5);
    m_root.Write("down.bin", content);
    StartServer({"--single-port"});
    const SocketAddress server4 = Server("192.0.2.2");
    const SocketAddress server6 = Server("2001:db8::2");
    const NsClient reader(m_net, "192.0.2.10");
    const NsClient writer(m_net, "2001:db8::10");
    reader.SendTo(server4, Rrq("down.bin"));
    writer.SendTo(server6, Wrq("up.bin"));
    std::string received;
    const std::string upload = kestrin::test::RandomContent(3 * 512 + 100, 6);
    bool bReaderDone = false;
    bool bWriterDone = false;
    for (std::uint16_t nStep = 1; nStep <= 5 && !(bReaderDone && bWriterDone); ++nStep) {
        if (!bReaderDone) {
            const auto data = reader.Receive();
            ASSERT_TRUE(data);
            EXPECT_TRUE(data->from == server4);
            ASSERT_EQ(Opcode(data->packet), 3);
            ASSERT_EQ(Block(data->packet), nStep);
            received += Payload(data->packet);
            reader.SendTo(server4, Ack(nStep));
            bReaderDone = data->packet.size() < 516;
        }
        if (!bWriterDone) {
            const auto ack = writer.Receive();
            ASSERT_TRUE(ack);
            EXPECT_TRUE(ack->from == server6);
            ASSERT_EQ(ack->packet, Ack(nStep - 1));
            const std::string block = upload.substr(static_cast<std::size_t>(nStep - 1) * 512, 512);
            writer.SendTo(server6, Data(nStep, block));
            if (block.size() < 512) {
                const auto last = writer.Receive();
                ASSERT_TRUE(last);
                EXPECT_EQ(last->packet, Ack(nStep));
                bWriterDone = true;
            }
        }
    }
    EXPECT_TRUE(bReaderDone && bWriterDone);
    EXPECT_TRUE(received == content);
    EXPECT_TRUE(kestrin::test::WaitFor([&] { return m_root.Read("up.bin") == upload; }, 5s));
}

// In single-port mode a client's address and port hold one transfer: a
// repeated request is a duplicate, a new one replaces the transfer.
TEST_F(NetworkReach, SinglePortNewRequestReplacesTheClientsTransfer) {
    m_root.Write("a.bin", kestrin::test::RandomContent(1536, 1));
    const std::string second = kestrin::test::RandomContent(700, 2);
    m_root.Write("b.bin", second);
    StartServer({"--single-port"});
    const SocketAddress server = Server("2001:db8::1");
    const NsClient client(m_net, "2001:db8::10");
    client.SendTo(server, Rrq("a.bin"));
    const auto first = client.Receive();
    ASSERT_TRUE(first);
    ASSERT_EQ(Block(first->packet), 1);
    client.SendTo(server, Rrq("a.bin"));
    EXPECT_FALSE(client.Receive(300ms)) << "a repeated request starts nothing";

    const auto replaced = DownloadFrom(client, server, Rrq("b.bin"));
    ASSERT_TRUE(replaced);
    EXPECT_TRUE(replaced->content == second);
    EXPECT_EQ(replaced->ports, std::set<std::uint16_t>{m_pServer->Port()});
    ASSERT_TRUE(kestrin::test::WaitFor(
        [&] { return m_pServer->Log().find("Transfer Status = Successful") != std::string::npos; },
        5s));
    const std::string log = m_pServer->Log();
    EXPECT_LT(log.find("a.bin\nTransfer Status = Failed ( State Error )"),
              log.find("b.bin\nTransfer Status = Successful"))
        << log;
}

// One server, the rules of both families overlapping; each row a client
// address and a direction, served or refused with ERROR 2 and a line naming
// the rule.
TEST_F(NetworkReach, AccessRulesOfBothFamilies) {
    m_root.Write("f.bin", "small file");
    StartServer({"--allow", "192.0.2.0/24", "--deny", "192.0.2.11", "--allow-read", "2001:db8::/64",
                 "--allow", "2001:db8::10/128"});
    struct Row {
        const char* pszClient;
        const char* pszServer;
        bool bRead;
        const char* pszRefusedBy;  // nullptr: served
    };
    for (const Row& row : {
             Row{"192.0.2.10", "192.0.2.1", true, nullptr},
             Row{"192.0.2.10", "192.0.2.1", false, nullptr},
             Row{"192.0.2.11", "192.0.2.1", true, "denied by --deny 192.0.2.11"},
             Row{"2001:db8::10", "2001:db8::1", false, nullptr},
             Row{"2001:db8::11", "2001:db8::1", true, nullptr},
             Row{"2001:db8::11", "2001:db8::1", false, "read-only by --allow-read 2001:db8::/64"},
         }) {
        SCOPED_TRACE(std::string(row.pszClient) + (row.bRead ? " RRQ" : " WRQ"));
        const NsClient client(m_net, row.pszClient);
        client.SendTo(Server(row.pszServer), row.bRead ? Rrq("f.bin") : Wrq("new.bin"));
        const auto reply = client.Receive();
        ASSERT_TRUE(reply);
        if (row.pszRefusedBy != nullptr) {
            EXPECT_EQ(ErrorCode(reply->packet), 2);
            EXPECT_EQ(ErrorMessage(reply->packet), "Access violation");
            EXPECT_TRUE(kestrin::test::WaitFor(
                [&] {
                    return m_pServer->Messages().find(std::string("from ") + row.pszClient + ": " +
                                                      row.pszRefusedBy) != std::string::npos;
                },
                5s))
                << m_pServer->Messages();
            continue;
        }
        EXPECT_EQ(Opcode(reply->packet), row.bRead ? 3 : 4);
        // The transfer is ended by the client, so the next row starts afresh.
        client.SendTo(reply->from, kestrin::test::Error(0, "done"));
    }
}

// Past --max-per-client and --max-transfers a request is refused with
// ERROR 0; once a transfer ends, the next request is served.
TEST_F(NetworkReach, LimitsRefuseTheRequestBeyondThemAndServeTheNext) {
    const std::string content = kestrin::test::RandomContent(2 * 512 + 3, 9);
    m_root.Write("f.bin", content);
    StartServer({"--max-transfers", "2", "--max-per-client", "1"});
    const NsClient first(m_net, "192.0.2.10");
    const NsClient sameHost(m_net, "192.0.2.10");
    const NsClient second(m_net, "2001:db8::10");
    const NsClient third(m_net, "192.0.2.11");
    first.SendTo(Server("192.0.2.1"), Rrq("f.bin"));
    const auto held = first.Receive();
    ASSERT_TRUE(held);
    ASSERT_EQ(Opcode(held->packet), 3);

    sameHost.SendTo(Server("192.0.2.1"), Rrq("f.bin"));
    const auto perClient = sameHost.Receive();
    ASSERT_TRUE(perClient);
    EXPECT_EQ(ErrorCode(perClient->packet), 0);
    EXPECT_EQ(ErrorMessage(perClient->packet), "Too many transfers from this client");

    second.SendTo(Server("2001:db8::1"), Rrq("f.bin"));
    const auto alsoHeld = second.Receive();
    ASSERT_TRUE(alsoHeld);
    ASSERT_EQ(Opcode(alsoHeld->packet), 3);

    third.SendTo(Server("192.0.2.1"), Rrq("f.bin"));
    const auto overall = third.Receive();
    ASSERT_TRUE(overall);
    EXPECT_EQ(ErrorCode(overall->packet), 0);
    EXPECT_EQ(ErrorMessage(overall->packet), "Server busy, try again later");

    // The first client gives up its transfer; the third is served whole.
    first.SendTo(held->from, kestrin::test::Error(0, "cancel"));
    ASSERT_TRUE(kestrin::test::WaitFor(
        [&] { return m_pServer->Log().find("Transfer Status = ") != std::string::npos; }, 5s));
    const auto served = DownloadFrom(third, Server("192.0.2.1"), Rrq("f.bin"));
    ASSERT_TRUE(served);
    EXPECT_TRUE(served->content == content);
    const std::string messages = m_pServer->Messages();
    EXPECT_NE(messages.find("from 192.0.2.10: too many transfers from this client"),
              std::string::npos)
        << messages;
    EXPECT_NE(messages.find("from 192.0.2.11: too many transfers (--max-transfers)"),
              std::string::npos)
        << messages;
}

// With --answer-strangers a datagram from another port on a transfer's port
// gets ERROR 5, but a flood of them only a burst's worth; the transfer goes on.
TEST_F(NetworkReach, StrangersGetUnknownTransferIdAtAFewASecond) {
    const std::string content = kestrin::test::RandomContent(2 * 512 + 3, 4);
    m_root.Write("f.bin", content);
    StartServer({"--answer-strangers"});
    const NsClient client(m_net, "2001:db8::10");
    const NsClient stranger(m_net, "2001:db8::10");
    client.SendTo(Server("2001:db8::2"), Rrq("f.bin"));
    const auto data = client.Receive();
    ASSERT_TRUE(data);
    for (int i = 0; i < 200; ++i) {
        stranger.SendTo(data->from, Ack(1));
    }
    int nAnswers = 0;
    while (const auto reply = stranger.Receive(300ms)) {
        EXPECT_EQ(ErrorCode(reply->packet), 5);
        EXPECT_EQ(ErrorMessage(reply->packet), "Unknown transfer ID");
        ++nAnswers;
    }
    EXPECT_GE(nAnswers, 1);
    EXPECT_LE(nAnswers, 25);

    const auto finished = GoOn(client, data);
    ASSERT_TRUE(finished);
    EXPECT_TRUE(finished->content == content);
}

// --address serves the addresses named and no other; --ipv4-only serves no
// IPv6 client. The start-up line says where the server listens.
TEST_F(NetworkReach, ChosenAddressesAndIpv4Only) {
    m_root.Write("f.bin", "x");
    StartServer({"--address", "192.0.2.2", "--address", "2001:db8::2"});
    EXPECT_NE(m_pServer->Messages().find(" on 192.0.2.2 and 2001:db8::2"), std::string::npos)
        << m_pServer->Messages();
    const NsClient client4(m_net, "192.0.2.10");
    const NsClient client6(m_net, "2001:db8::10");
    for (const auto& [pClient, strServer, bServed] :
         {std::tuple(&client4, "192.0.2.2", true), std::tuple(&client6, "2001:db8::2", true),
          std::tuple(&client4, "192.0.2.1", false), std::tuple(&client6, "2001:db8::1", false)}) {
        SCOPED_TRACE(strServer);
        const auto reply = DownloadFrom(*pClient, Server(strServer), Rrq("f.bin"));
        EXPECT_EQ(reply.has_value(), bServed);
        if (reply) {
            EXPECT_EQ(reply->sources, std::set<std::string>{strServer});
        }
    }
    m_pServer.reset();

    StartServer({"--ipv4-only"});
    EXPECT_NE(m_pServer->Messages().find(" on every IPv4 address"), std::string::npos);
    EXPECT_TRUE(DownloadFrom(client4, Server("192.0.2.1"), Rrq("f.bin")));
    EXPECT_FALSE(DownloadFrom(client6, Server("2001:db8::1"), Rrq("f.bin")));
}

// A command inside a namespace; its exit status.
int RunIn(const NetNamespace& ns, const std::vector<std::string>& command) {
    kestrin::test::ChildProcess child(ns.In(command), {});
    return child.Wait();
}

// Each client is served from its own folder where it has one, named as
// dnsmasq names it: by the hardware address the server's neighbour table
// holds for it (here a permanent entry, as an operator's static one would
// be, for IPv4 and IPv6 alike), or by its address. A client without a
// folder is served from the root, and the log names the path served.
TEST_F(NetworkReach, RootPerClientByHardwareAddressAndByAddress) {
    const std::string strMac = "00:00:5e:00:53:0a";  // a documentation address
    ASSERT_EQ(RunIn(m_net.Client(), {"ip", "link", "set", "v1", "address", strMac}), 0);
    for (const char* pszClient : {"192.0.2.10", "2001:db8::10"}) {
        ASSERT_EQ(RunIn(m_net.Server(), {"ip", "neigh", "replace", pszClient, "lladdr", strMac,
                                         "dev", "v0", "nud", "permanent"}),
                  0);
    }
    for (const char* pszDir : {"00-00-5e-00-53-0a", "192.0.2.11"}) {
        std::filesystem::create_directory(m_root.Path() / pszDir);
    }
    m_root.Write("f.bin", "the root's");
    m_root.Write("00-00-5e-00-53-0a/f.bin", "by hardware address");
    m_root.Write("192.0.2.11/f.bin", "by address");
    const NsClient client4(m_net, "192.0.2.10");
    const NsClient client6(m_net, "2001:db8::10");
    const NsClient other(m_net, "192.0.2.11");

    StartServer({"--root-per-client", "mac"});
    for (const auto& [pClient, strServer] :
         {std::pair(&client4, "192.0.2.1"), std::pair(&client6, "2001:db8::1")}) {
        SCOPED_TRACE(strServer);
        const auto download = DownloadFrom(*pClient, Server(strServer), Rrq("f.bin"));
        ASSERT_TRUE(download.has_value());
        EXPECT_EQ(download->content, "by hardware address");
    }
    EXPECT_NE(m_pServer->Log().find(
                  "File Name = " + (m_root.Path() / "00-00-5e-00-53-0a/f.bin").string() + "\n"),
              std::string::npos)
        << m_pServer->Log();
    m_pServer.reset();

    StartServer({"--root-per-client", "ip"});
    const auto byAddress = DownloadFrom(other, Server("192.0.2.1"), Rrq("f.bin"));
    ASSERT_TRUE(byAddress.has_value());
    EXPECT_EQ(byAddress->content, "by address");
    const auto fromTheRoot = DownloadFrom(client4, Server("192.0.2.1"), Rrq("f.bin"));
    ASSERT_TRUE(fromTheRoot.has_value());
    EXPECT_EQ(fromTheRoot->content, "the root's");
}

}  // namespace
