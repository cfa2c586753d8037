#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace kestrin::test {

// 127.0.0.1 at a port: the only IPv4 address tests and benchmarks send to.
inline sockaddr_in LoopbackAddress(std::uint16_t nPort) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(nPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// ::1 at a port, its IPv6 counterpart.
inline sockaddr_in6 Loopback6Address(std::uint16_t nPort) {
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(nPort);
    addr.sin6_addr = in6addr_loopback;
    return addr;
}

enum class IpFamily { V4, V6 };

// A non-blocking UDP socket bound to a free port of 127.0.0.1 (or of ::1),
// closed with the object; Fd() is -1 if it could not be made.
class LoopbackSocket {
  public:
    explicit LoopbackSocket(IpFamily eFamily = IpFamily::V4) : m_eFamily(eFamily) {
        const bool bV6 = eFamily == IpFamily::V6;
        m_fd = ::socket(bV6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const sockaddr_storage local = AddressOf(0);
        if (m_fd >= 0 &&
            ::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), AddressLength()) != 0) {
            Close();
        }
    }
    ~LoopbackSocket() { Close(); }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    int Fd() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }
    IpFamily Family() const { return m_eFamily; }

    // The loopback address of this socket's family at a port.
    sockaddr_storage AddressOf(std::uint16_t nPort) const {
        sockaddr_storage addr{};
        if (m_eFamily == IpFamily::V6) {
            const sockaddr_in6 v6 = Loopback6Address(nPort);
            std::memcpy(&addr, &v6, sizeof v6);
        } else {
            const sockaddr_in v4 = LoopbackAddress(nPort);
            std::memcpy(&addr, &v4, sizeof v4);
        }
        return addr;
    }
    socklen_t AddressLength() const {
        return m_eFamily == IpFamily::V6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    }

    // The address others see this IPv4 socket's datagrams come from.
    sockaddr_in LocalAddress() const {
        sockaddr_in addr{};
        socklen_t nLen = sizeof addr;
        if (m_fd >= 0 && m_eFamily == IpFamily::V4) {
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &nLen);
        }
        return addr;
    }

    std::uint16_t Port() const {
        sockaddr_storage addr{};
        socklen_t nLen = sizeof addr;
        if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &nLen) != 0) {
            return 0;
        }
        return PortOf(addr);
    }

    // The port of an IPv4 or IPv6 address.
    static std::uint16_t PortOf(const sockaddr_storage& addr) {
        if (addr.ss_family == AF_INET6) {
            sockaddr_in6 v6{};
            std::memcpy(&v6, &addr, sizeof v6);
            return ntohs(v6.sin6_port);
        }
        sockaddr_in v4{};
        std::memcpy(&v4, &addr, sizeof v4);
        return ntohs(v4.sin_port);
    }

    void Close() {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

  private:
    IpFamily m_eFamily;
    int m_fd = -1;
};

// Whether a program that does not share ports could bind this UDP port on
// every address now: it is free once the server that held it has ended.
inline bool UdpPortIsFree(std::uint16_t nPort) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(nPort);
    const bool bFree = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return bFree;
}

}  // namespace kestrin::test
