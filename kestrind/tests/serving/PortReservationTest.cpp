#include "PortReservation.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

// A socket of another program on 127.0.0.1 at a port (0: one the kernel
// picks), sharing it or not; closed with the object.
class Holder {
  public:
    Holder(std::uint16_t nPort, bool bShares) {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int nOn = 1;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(nPort);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t nLen = sizeof addr;
        if ((bShares && ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEPORT, &nOn, sizeof nOn) != 0) ||
            ::bind(m_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &nLen) != 0) {
            m_nError = errno;
            return;
        }
        m_nPort = ntohs(addr.sin_port);
    }
    ~Holder() { ::close(m_fd); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    int Error() const { return m_nError; }
    std::uint16_t Port() const { return m_nPort; }

  private:
    int m_fd = -1;
    int m_nError = 0;
    std::uint16_t m_nPort = 0;
};

kestrin::NetworkPolicy Loopback() {
    kestrin::NetworkPolicy network;
    network.vecAddresses = {"127.0.0.1"};
    return network;
}

// Between the probe and the first worker's bind the port must stay out of
// other programs' reach, above all one the kernel chose, which the next
// program asking for any port may well get; the workers join it.
TEST(PortReservation, HoldsThePortForTheWorkersAloneUntilReleased) {
    PortReservation reservation(0, Loopback());
    ASSERT_GT(reservation.Result(), 0);
    const auto nPort = static_cast<std::uint16_t>(reservation.Result());
    EXPECT_EQ(Holder(nPort, false).Error(), EADDRINUSE);
    {
        const Holder worker(nPort, true);
        EXPECT_EQ(worker.Error(), 0);
        reservation.Release();
        EXPECT_EQ(Holder(nPort, false).Error(), EADDRINUSE);
    }
    EXPECT_EQ(Holder(nPort, false).Error(), 0);
}

// A port another program holds stops the start, whether that program
// shares its port or not.
TEST(PortReservation, APortInUseIsRefusedSharedOrNot) {
    for (const bool bShares : {false, true}) {
        const Holder other(0, bShares);
        ASSERT_EQ(other.Error(), 0);
        EXPECT_EQ(PortReservation(other.Port(), Loopback()).Result(), -EADDRINUSE)
            << (bShares ? "shared" : "not shared");
    }
}

}  // namespace
