// A broker that serves a socket a service manager bound, instead of binding
// the service port itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "CaseName.h"
#include "EnginePeer.h"
#include "Packets.h"
#include "Recorder.h"
#include "TempDir.h"
#include "VirtualTimeSource.h"
#include "kestrin/platform/DatagramSocket.h"
#include "kestrin/platform/EventLoop.h"

namespace {

using namespace kestrin::test;
using kestrin::test::PrintTo;  // gtest prints each row as its name

bool IsOpenDescriptor(int fd) {
    return ::fcntl(fd, F_GETFD) >= 0;
}

// A bound IPv4 UDP socket on 127.0.0.1 and a free port, as systemd would
// hand one over: blocking, not close-on-exec.
int BoundLoopbackUdp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in addr = LoopbackAddress(0);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class ServiceSocket : public ::testing::Test {
  protected:
    void TearDown() override {
        m_broker.reset();
        platform::PumpEventLoop();
        EXPECT_EQ(platform::OpenHandleCount(), 0U);
        EXPECT_EQ(platform::CloseEventLoop(), 0);
    }

    VirtualTimeSource m_time;
    TempDir m_root;
    CallLog m_log;
    std::unique_ptr<RecordingBroker> m_broker = std::make_unique<RecordingBroker>(m_log);
};

TEST_F(ServiceSocket, AnAdoptedSocketServesWithoutABindOfItsOwn) {
    const int fd = BoundLoopbackUdp();
    ASSERT_GE(fd, 0);
    sockaddr_in bound{};
    socklen_t nLen = sizeof bound;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &nLen), 0);
    m_root.Write("boot.img", "adopted");

    // A port setting that would bind elsewhere is not used.
    m_broker->SetServicePort(1);
    m_broker->SetServiceSocket(fd);
    ASSERT_EQ(m_broker->Setup(), CKestrinBroker::eSvcReady) << m_broker->GetSetupError();
    m_broker->SetRoot(m_root.Path().c_str());
    EXPECT_EQ(m_broker->GetServicePort(), ntohs(bound.sin_port));
    // The loop must never block on the socket, and programs it starts must
    // not inherit the service port.
    EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);

    EnginePeer peer;
    peer.SendTo(m_broker->GetServicePort(), Rrq("boot.img"));
    const auto data = peer.Receive();
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(Opcode(*data), 3);
    EXPECT_EQ(Payload(*data), "adopted");
    peer.Reply(Ack(1));
    EXPECT_TRUE(peer.NothingArrives());
    m_broker.reset();
    EXPECT_FALSE(IsOpenDescriptor(fd));  // the broker owned it
}

struct RefusedCase {
    const char* name;
    std::function<int()> make;  // the descriptor handed over
    int nError;
};

int MakeSocket(int nDomain, int nType) {
    return ::socket(nDomain, nType, 0);
}

class RefusedDescriptor : public ServiceSocket,
                          public ::testing::WithParamInterface<RefusedCase> {};

// Each is refused by Setup with its own reason, and closed: the broker owns
// what it was given even when it cannot serve it.
TEST_P(RefusedDescriptor, FailsSetupSayingWhy) {
    const int fd = GetParam().make();
    ASSERT_GE(fd, 0);
    m_broker->SetServiceSocket(fd);
    EXPECT_EQ(m_broker->Setup(), CKestrinBroker::eSvcSetupFailed);
    EXPECT_EQ(m_broker->GetSetupError(), GetParam().nError);
    EXPECT_EQ(m_broker->GetServicePort(), 0);
    EXPECT_FALSE(IsOpenDescriptor(fd));
}

INSTANTIATE_TEST_SUITE_P(
    ServiceSocket, RefusedDescriptor,
    ::testing::Values(
        RefusedCase{"a_file", [] { return ::open("/dev/null", O_RDONLY); }, -ENOTSOCK},
        RefusedCase{"a_pipe",
                    [] {
                        int fds[2];
                        if (::pipe(fds) != 0) {
                            return -1;
                        }
                        ::close(fds[1]);
                        return fds[0];
                    },
                    -ENOTSOCK},
        RefusedCase{"a_tcp_socket", [] { return MakeSocket(AF_INET, SOCK_STREAM); }, -EPROTOTYPE},
        RefusedCase{"a_unix_datagram_socket", [] { return MakeSocket(AF_UNIX, SOCK_DGRAM); },
                    -EPROTOTYPE},
        RefusedCase{"an_unbound_ipv6_udp_socket", [] { return MakeSocket(AF_INET6, SOCK_DGRAM); },
                    -EDESTADDRREQ},
        RefusedCase{"an_unbound_udp_socket", [] { return MakeSocket(AF_INET, SOCK_DGRAM); },
                    -EDESTADDRREQ}),
    CaseName());

}  // namespace

namespace {

// The socket's descriptor is closed once, with its handle: a descriptor
// that reuses the number afterwards is someone else's and stays open.
TEST(DatagramSocketClose, LeavesADescriptorThatReusesTheNumberOpen) {
    for (const bool bAdopted : {false, true}) {
        SCOPED_TRACE(bAdopted ? "adopted" : "created");
        {
            platform::DatagramSocket socket;
            ASSERT_EQ(
                bAdopted ? socket.Adopt(BoundLoopbackUdp()) : socket.Create(0, INADDR_LOOPBACK), 0);
            socket.Close();
            const int fdOther = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fdOther, 0);
            socket.Close();
            EXPECT_TRUE(IsOpenDescriptor(fdOther));
            ::close(fdOther);
        }
        platform::PumpEventLoop();
        EXPECT_EQ(platform::OpenHandleCount(), 0U);
    }
    EXPECT_EQ(platform::CloseEventLoop(), 0);
}

}  // namespace
