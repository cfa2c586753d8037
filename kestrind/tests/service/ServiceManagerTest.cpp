// kestrind under a service manager, without one: a socket handed over the
// way systemd's socket activation does it, and the notifications of a
// Type=notify service read from a datagram socket standing in for
// systemd's.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "CaseName.h"
#include "ChildProcess.h"
#include "LoopbackPeer.h"
#include "Packets.h"
#include "RealClients.h"
#include "TempDir.h"
#include "WaitFor.h"

namespace {

using namespace kestrin::test;
using namespace std::chrono_literals;
using kestrin::test::PrintTo;  // gtest prints each row as its name

// The number after the text in the messages, once a whole line holds it; 0
// until then.
unsigned NumberAfter(const std::string& strMessages, const std::string& strText) {
    const auto nAt = strMessages.find(strText);
    if (nAt == std::string::npos || strMessages.find('\n', nAt) == std::string::npos) {
        return 0;
    }
    return static_cast<unsigned>(std::stoul(strMessages.substr(nAt + strText.size())));
}

// kestrind started by the command, its log and messages kept in files.
class Service {
  public:
    explicit Service(const std::vector<std::string>& command) {
        m_pChild = std::make_unique<ChildProcess>(
            TimeLimited(120, command),
            ChildProcess::Streams{.strStdout = m_files / "log", .strStderr = m_files / "messages"});
        WaitFor([this] { return Port() != 0 || m_pChild->HasEnded(); }, 5s);
    }
    ~Service() { Stop(); }

    std::uint16_t Port() const { return NumberAfter(Messages(), "on UDP port "); }
    std::string Messages() const { return m_files.Read("messages"); }
    bool HasEnded() { return m_pChild->HasEnded(); }
    int Stop() {
        m_pChild->Signal(SIGTERM);
        return m_pChild->Wait();
    }

  private:
    TempDir m_files;
    std::unique_ptr<ChildProcess> m_pChild;
};

std::vector<std::string> Launched(const std::vector<std::string>& launcherArgs,
                                  const std::vector<std::string>& kestrindArgs) {
    std::vector<std::string> command{SOCKET_LAUNCHER_PATH};
    command.insert(command.end(), launcherArgs.begin(), launcherArgs.end());
    command.emplace_back("--");
    command.emplace_back(KESTRIND_PATH);
    command.insert(command.end(), kestrindArgs.begin(), kestrindArgs.end());
    return command;
}

// curl's download of the name; true if it arrived as the file holds it.
bool Downloads(std::uint16_t nPort, const TempDir& root, const std::string& strName,
               const std::string& strHost = "127.0.0.1") {
    TempDir client;
    ClientTransfer transfer;
    transfer.strHost = strHost;
    transfer.nPort = nPort;
    transfer.strLocal = client / strName;
    transfer.strRemote = strName;
    transfer.nGiveUpSeconds = 20;
    ChildProcess curl(TimeLimited(30, RealClientCommand(RealClient::Curl, transfer).args),
                      ChildProcess::Streams{.strStderr = client / "curl.err"});
    return curl.Wait() == 0 && client.Read(strName) == root.Read(strName);
}

struct ActivationCase {
    const char* name;
    std::vector<std::string> extraArgs;
    int nDownloads;
    std::string strKind = "udp";        // the launcher's --kind
    std::string strHost = "127.0.0.1";  // where the client sends
};

class SocketActivation : public ::testing::TestWithParam<ActivationCase> {};

// The server takes the socket it was handed, binds no service port of its
// own, and real clients download through it; with --workers every worker
// serves that one socket.
TEST_P(SocketActivation, ServesTheSocketItWasHanded) {
    TempDir root;
    root.Write("boot.img", std::string(70000, 'k'));
    std::vector<std::string> args{"--root", root.Path()};
    args.insert(args.end(), GetParam().extraArgs.begin(), GetParam().extraArgs.end());
    const std::string& strKind = GetParam().strKind;
    Service server(Launched({"--kind", strKind}, args));
    const std::string strMessages = server.Messages();
    ASSERT_NE(server.Port(), 0) << strMessages;
    EXPECT_EQ(server.Port(), NumberAfter(strMessages, "passing " + strKind + " port "))
        << strMessages;
    EXPECT_NE(strMessages.find("a socket the service manager passed"), std::string::npos)
        << strMessages;
    for (int n = 0; n < GetParam().nDownloads; ++n) {
        EXPECT_TRUE(Downloads(server.Port(), root, "boot.img", GetParam().strHost))
            << "download " << n;
    }
    EXPECT_EQ(server.Stop(), 0) << server.Messages();
}

INSTANTIATE_TEST_SUITE_P(
    Kestrind, SocketActivation,
    ::testing::Values(ActivationCase{"one_process", {}, 2},
                      ActivationCase{"three_workers", {"--workers", "3"}, 6},
                      // The --port given beside it is said to be unused.
                      ActivationCase{"port_given_too", {"--port", "1"}, 1},
                      ActivationCase{"ipv6", {}, 1, "udp6", "::1"},
                      // IPv4 clients reach it v4-mapped.
                      ActivationCase{"dual_stack_from_ipv4", {"--workers", "2"}, 2, "udp6any"}),
    CaseName());

TEST(SocketActivationOff, NoSystemdBindsThePortItselfAsBefore) {
    TempDir root;
    root.Write("boot.img", "own port");
    Service server(Launched({}, {"--root", root.Path(), "--port", "0", "--no-systemd"}));
    const std::string strMessages = server.Messages();
    ASSERT_NE(server.Port(), 0) << strMessages;
    EXPECT_NE(server.Port(), NumberAfter(strMessages, "passing udp port "));
    EXPECT_EQ(strMessages.find("service manager"), std::string::npos) << strMessages;
    EXPECT_TRUE(Downloads(server.Port(), root, "boot.img"));
}

struct HandoverCase {
    const char* name;
    std::vector<std::string> launcherArgs;
    std::vector<std::string> kestrindArgs;
    std::string strPattern;  // the line kestrind ends with
};

class BadHandover : public ::testing::TestWithParam<HandoverCase> {};

TEST_P(BadHandover, EndsWithStatusOneSayingWhatTheUnitMustGive) {
    TempDir root;
    TempDir files;
    std::vector<std::string> args{"--root", root.Path()};
    args.insert(args.end(), GetParam().kestrindArgs.begin(), GetParam().kestrindArgs.end());
    ChildProcess server(TimeLimited(30, Launched(GetParam().launcherArgs, args)),
                        ChildProcess::Streams{.strStderr = files / "err"});
    EXPECT_EQ(server.Wait(), 1);
    const std::string strErr = files.Read("err");
    EXPECT_TRUE(std::regex_search(strErr, std::regex(GetParam().strPattern))) << strErr;
    EXPECT_EQ(strErr.find("on UDP port"), std::string::npos) << strErr;
}

INSTANTIATE_TEST_SUITE_P(
    Kestrind, BadHandover,
    ::testing::Values(
        HandoverCase{"a_tcp_socket",
                     {"--kind", "tcp"},
                     {},
                     "kestrind: the service manager passed a socket that is not a UDP socket; "
                     "its socket unit must have one ListenDatagram="},
        HandoverCase{"two_sockets",
                     {"--count", "2"},
                     {},
                     "kestrind: the service manager passed 2 sockets; kestrind serves one"},
        HandoverCase{"a_tcp_socket_to_workers",
                     {"--kind", "tcp"},
                     {"--workers", "2"},
                     "the service manager passed a socket that is not a UDP socket"}),
    CaseName());

// A datagram socket where systemd's notify socket would be.
class NotifySocket {
  public:
    explicit NotifySocket(const std::string& strPath) : m_strPath(strPath) {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        strPath.copy(addr.sun_path, sizeof addr.sun_path - 1);
        m_bBound = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~NotifySocket() { ::close(m_fd); }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    const std::string& Path() const { return m_strPath; }
    bool IsBound() const { return m_bBound; }

    // Every message that has arrived so far, in order.
    const std::vector<std::string>& Messages() {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n < 0) {
                break;
            }
            m_messages.emplace_back(buffer, static_cast<std::size_t>(n));
        }
        return m_messages;
    }

    // Waits for a message holding the text; its index, or -1.
    int WaitForMessage(const std::string& strText, std::chrono::milliseconds deadline = 5s) {
        int nFound = -1;
        WaitFor(
            [&] {
                const auto& messages = Messages();
                for (std::size_t i = 0; i < messages.size(); ++i) {
                    if (messages[i].find(strText) != std::string::npos) {
                        nFound = static_cast<int>(i);
                        return true;
                    }
                }
                return false;
            },
            deadline);
        return nFound;
    }

    std::size_t Count(const std::string& strText) {
        std::size_t n = 0;
        for (const std::string& strMessage : Messages()) {
            n += strMessage == strText ? 1 : 0;
        }
        return n;
    }

  private:
    std::string m_strPath;
    int m_fd = -1;
    bool m_bBound = false;
    std::vector<std::string> m_messages;
};

struct NotifyCase {
    const char* name;
    std::vector<std::string> extraArgs;
};

class Notifications : public ::testing::TestWithParam<NotifyCase> {};

// Ready once it serves, the live transfers as they change, the watchdog
// at half its interval, and stopping at the end.
TEST_P(Notifications, TellTheManagerReadyLiveTransfersAliveAndStopping) {
    TempDir root;
    root.Write("boot.img", std::string(5000, 'n'));
    TempDir files;
    NotifySocket notify(files / "notify");
    ASSERT_TRUE(notify.IsBound());
    std::vector<std::string> command{"env",
                                     "NOTIFY_SOCKET=" + notify.Path(),
                                     "WATCHDOG_USEC=200000",
                                     KESTRIND_PATH,
                                     "--root",
                                     root.Path(),
                                     "--port",
                                     "0"};
    command.insert(command.end(), GetParam().extraArgs.begin(), GetParam().extraArgs.end());
    Service server(command);
    ASSERT_NE(server.Port(), 0) << server.Messages();

    const int nReady = notify.WaitForMessage("READY=1");
    ASSERT_GE(nReady, 0);
    EXPECT_EQ(notify.Messages()[static_cast<std::size_t>(nReady)],
              "READY=1\nSTATUS=0 transfers running");

    // A download left unanswered after its first block stays live.
    LoopbackPeer client;
    client.SendTo(server.Port(), Rrq("boot.img"));
    EXPECT_GE(notify.WaitForMessage("STATUS=1 transfer running"), 0);

    // The client gives up; the transfer ends and the status says so.
    ASSERT_TRUE(client.Receive(5s * WaitScale()));
    client.Reply(Error(0, "giving up"));
    EXPECT_TRUE(WaitFor([&] { return notify.Count("STATUS=0 transfers running") >= 1; }, 5s));

    // 200 ms asked: a ping each 100 ms, a few of them by now.
    EXPECT_TRUE(WaitFor([&] { return notify.Count("WATCHDOG=1") >= 5; }, 5s));
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_GE(notify.WaitForMessage("STOPPING=1"), 0);
}

INSTANTIATE_TEST_SUITE_P(Kestrind, Notifications,
                         ::testing::Values(NotifyCase{"one_process", {}},
                                           NotifyCase{"two_workers", {"--workers", "2"}}),
                         CaseName());

// Started by hand, there is no notify socket, and nothing is sent or
// expected; --no-systemd sends nothing even where one is.
TEST(NotificationsOff, NoSystemdSendsNothing) {
    TempDir root;
    TempDir files;
    NotifySocket notify(files / "notify");
    ASSERT_TRUE(notify.IsBound());
    Service server({"env", "NOTIFY_SOCKET=" + notify.Path(), KESTRIND_PATH, "--root", root.Path(),
                    "--port", "0", "--no-systemd"});
    ASSERT_NE(server.Port(), 0) << server.Messages();
    // Serving, so past where a READY=1 would have gone.
    root.Write("boot.img", "x");
    EXPECT_TRUE(Downloads(server.Port(), root, "boot.img"));
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_TRUE(notify.Messages().empty());
}

}  // namespace
