#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace kestrin::test {

// 127.0.0.1 at a port: the only address tests and benchmarks send to.
inline sockaddr_in LoopbackAddress(std::uint16_t nPort) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(nPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// A UDP socket bound to a free port of 127.0.0.1 and closed with the object;
// Fd() is -1 if it could not be made.
class LoopbackSocket {
  public:
    explicit LoopbackSocket(bool bNonBlocking = true) {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | (bNonBlocking ? SOCK_NONBLOCK : 0), 0);
        const sockaddr_in addr = LoopbackAddress(0);
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            Close();
        }
    }
    ~LoopbackSocket() { Close(); }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    int Fd() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }

    // The address others see this socket's datagrams come from.
    sockaddr_in LocalAddress() const {
        sockaddr_in addr{};
        socklen_t nLen = sizeof addr;
        if (m_fd >= 0) {
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &nLen);
        }
        return addr;
    }
    std::uint16_t Port() const { return ntohs(LocalAddress().sin_port); }

    void Close() {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

  private:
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
