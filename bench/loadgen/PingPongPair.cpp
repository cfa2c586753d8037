#include "PingPongPair.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace kestrin::bench {

namespace {

constexpr std::size_t kDataLen = 516;
constexpr std::size_t kAckLen = 4;

// Bound to a free loopback port; a receive waits at most 100 ms so that
// neither side can block past the end of the run.
int OpenLoopbackSocket(sockaddr_in& bound) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    bound = {};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLen = sizeof bound;
    const timeval wait{.tv_sec = 0, .tv_usec = 100000};
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &nLen) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

PingPongPair::PingPongPair() {
    sockaddr_in askAddr{};
    sockaddr_in answerAddr{};
    m_askFd = OpenLoopbackSocket(askAddr);
    m_answerFd = OpenLoopbackSocket(answerAddr);
    if (m_askFd < 0 || m_answerFd < 0 ||
        ::connect(m_askFd, reinterpret_cast<const sockaddr*>(&answerAddr), sizeof answerAddr) !=
            0 ||
        ::connect(m_answerFd, reinterpret_cast<const sockaddr*>(&askAddr), sizeof askAddr) != 0) {
        m_strError = std::string("cannot set up a loopback socket pair: ") + std::strerror(errno);
    }
}

PingPongPair::~PingPongPair() {
    for (const int fd : {m_askFd, m_answerFd}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void PingPongPair::Answer(const std::atomic<bool>& stop) {
    std::array<std::uint8_t, 1024> buffer{};
    const std::array<std::uint8_t, kAckLen> ack{0, 4, 0, 1};
    while (!stop.load(std::memory_order_relaxed)) {
        const ssize_t nGot = ::recv(m_answerFd, buffer.data(), buffer.size(), 0);
        if (nGot == static_cast<ssize_t>(kDataLen)) {
            ::send(m_answerFd, ack.data(), ack.size(), 0);
        }
    }
}

std::uint64_t PingPongPair::Ask(std::chrono::steady_clock::time_point until) {
    std::array<std::uint8_t, kDataLen> data{};
    data[1] = 3;
    std::array<std::uint8_t, 64> reply{};
    std::uint64_t nRoundTrips = 0;
    while (std::chrono::steady_clock::now() < until) {
        if (::send(m_askFd, data.data(), data.size(), 0) != static_cast<ssize_t>(data.size())) {
            continue;
        }
        if (::recv(m_askFd, reply.data(), reply.size(), 0) == static_cast<ssize_t>(kAckLen)) {
            ++nRoundTrips;
        }
    }
    return nRoundTrips;
}

}  // namespace kestrin::bench
