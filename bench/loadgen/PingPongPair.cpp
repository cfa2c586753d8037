/*
 * Measures how fast two connected UDP sockets on loopback can trade a window of datagrams for one
 * short reply. The constructor opens and connects both sockets and records a failure in
 * m_strError, so Error has to be checked before either loop starts. Ask and Answer then run at the
 * same time, on one socket each, and share only values that stay fixed after construction. The
 * receive timeout set on both sockets lets each loop look at its end condition again when nothing
 * arrives.
 */
#include "PingPongPair.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "TftpWire.h"

namespace kestrin::bench {

namespace {

namespace wire = kestrin::test;

// Bound to a free loopback port; a receive waits at most 100 ms so that
// neither side can block past the end of the run.
int OpenLoopbackSocket(sockaddr_in& bound, int nBuffer) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    bound = {};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLen = sizeof bound;
    const timeval wait{.tv_sec = 0, .tv_usec = 100000};
    // Binding to port 0 lets the kernel choose; getsockname writes the chosen port back into
    // `bound`, which the constructor needs to connect the other socket to it.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &nLen) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) {
        ::close(fd);
        return -1;
    }
    // A whole window waits in the buffers without a drop (beyond
    // net.core.rmem_max when privileged).
    for (const int nOption : {SO_RCVBUFFORCE, SO_SNDBUFFORCE}) {
        if (::setsockopt(fd, SOL_SOCKET, nOption, &nBuffer, sizeof nBuffer) != 0) {
            ::setsockopt(fd, SOL_SOCKET, nOption == SO_RCVBUFFORCE ? SO_RCVBUF : SO_SNDBUF,
                         &nBuffer, sizeof nBuffer);
        }
    }
    return fd;
}

}  // namespace

PingPongPair::PingPongPair(std::size_t nBlockSize, unsigned nWindow)
    : m_nBlockSize(nBlockSize), m_nWindow(nWindow) {
    sockaddr_in askAddr{};
    sockaddr_in answerAddr{};
    // Room for two windows plus some slack: the default 512-byte block and window of 1 give 2 *
    // 516 * 1 + 4096 = 5128 bytes.
    const int nBuffer =
        static_cast<int>(2 * (m_nBlockSize + wire::kHeaderBytes) * m_nWindow + 4096);
    m_askFd = OpenLoopbackSocket(askAddr, nBuffer);
    m_answerFd = OpenLoopbackSocket(answerAddr, nBuffer);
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
    std::vector<std::uint8_t> buffer(m_nBlockSize + wire::kHeaderBytes);
    std::array<std::uint8_t, wire::kHeaderBytes> ack{};
    wire::Put16(ack.data(), wire::kOpAck);
    wire::Put16(ack.data() + 2, 1);
    // Ask numbers the blocks of each window from 0, so a window of 8 is answered at block 7 and a
    // window of 1 at block 0.
    const auto nLast = static_cast<std::uint16_t>(m_nWindow - 1);
    while (!stop.load(std::memory_order_relaxed)) {
        const ssize_t nGot = ::recv(m_answerFd, buffer.data(), buffer.size(), 0);
        // The window's last datagram is answered; a window that lost it is
        // sent again whole after the asker's wait.
        if (nGot == static_cast<ssize_t>(buffer.size()) &&
            wire::Get16(buffer.data() + 2) == nLast) {
            ::send(m_answerFd, ack.data(), ack.size(), 0);
        }
    }
}

std::uint64_t PingPongPair::Ask(std::chrono::steady_clock::time_point until) {
    std::vector<std::uint8_t> data(m_nBlockSize + wire::kHeaderBytes);
    wire::Put16(data.data(), wire::kOpData);
    std::array<std::uint8_t, 64> reply{};
    std::uint64_t nRoundTrips = 0;
    while (std::chrono::steady_clock::now() < until) {
        bool bSent = true;
        for (unsigned i = 0; i < m_nWindow && bSent; ++i) {
            wire::Put16(data.data() + 2, static_cast<std::uint16_t>(i));
            bSent =
                ::send(m_askFd, data.data(), data.size(), 0) == static_cast<ssize_t>(data.size());
        }
        // After a failed send the window is started over from block 0, once the end time has been
        // checked again.
        if (!bSent) {
            continue;
        }
        // A timeout returns -1 and is not counted; the next turn sends the whole window again.
        if (::recv(m_askFd, reply.data(), reply.size(), 0) ==
            static_cast<ssize_t>(wire::kHeaderBytes)) {
            ++nRoundTrips;
        }
    }
    return nRoundTrips;
}

}  // namespace kestrin::bench
