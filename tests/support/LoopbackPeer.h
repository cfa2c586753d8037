#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "LoopbackSocket.h"
#include "Packets.h"

namespace kestrin::test {

// How a receive waits for a datagram: it looks at the socket up to nLooks
// times, each look waiting up to eachLook, and runs pDrive (if any) before
// each look. A server in another process needs only the wait; the engine in
// this thread answers only while the thread drives its event loop, so a
// peer of it runs one pass of the loop before each look instead.
struct Waiting {
    bool (*pDrive)() = nullptr;
    int nLooks = 1;
    std::chrono::milliseconds eachLook{2000};
};

// A client socket on loopback that talks to a server: to the engine in the
// same process (see EnginePeer) or to a server in another one, over IPv4 or
// IPv6.
class LoopbackPeer {
  public:
    explicit LoopbackPeer(Waiting waiting = {}, IpFamily eFamily = IpFamily::V4)
        : m_waiting(waiting), m_socket(eFamily) {}

    bool IsOpen() const { return m_socket.IsOpen(); }
    std::uint16_t Port() const { return m_socket.Port(); }
    // The address a server sees this IPv4 peer's datagrams come from.
    sockaddr_in LocalAddress() const { return m_socket.LocalAddress(); }

    // Whether the whole datagram went out.
    bool SendTo(std::uint16_t nPort, std::span<const unsigned char> packet) const {
        const sockaddr_storage to = m_socket.AddressOf(nPort);
        return ::sendto(m_socket.Fd(), packet.data(), packet.size(), 0,
                        reinterpret_cast<const sockaddr*>(&to),
                        m_socket.AddressLength()) == static_cast<ssize_t>(packet.size());
    }

    // Sends to the port the last packet came from (the transfer's port).
    bool Reply(std::span<const unsigned char> packet) const {
        return SendTo(m_nLastFromPort, packet);
    }

    // The next datagram, waiting as the peer was made to; nothing if none
    // came.
    std::optional<Bytes> Receive() { return Receive(m_waiting); }

    // The next datagram within the wait, without driving anything: for a
    // server in another process.
    std::optional<Bytes> Receive(std::chrono::milliseconds wait) {
        return Receive(Waiting{.eachLook = wait});
    }

    std::optional<Bytes> Receive(const Waiting& waiting) {
        unsigned char buffer[65536];  // a negotiated block of up to 65464 bytes
        const std::optional<std::size_t> nLen = ReceiveInto(buffer, waiting);
        if (!nLen) {
            return std::nullopt;
        }
        return Bytes(buffer, buffer + *nLen);
    }

    // The next datagram into the caller's buffer, cut to its size: its
    // length, or nothing if none came. It allocates nothing, for a
    // benchmark's client that adds no allocation to what is measured.
    std::optional<std::size_t> ReceiveInto(std::span<unsigned char> buffer) {
        return ReceiveInto(buffer, m_waiting);
    }

    std::optional<std::size_t> ReceiveInto(std::span<unsigned char> buffer,
                                           const Waiting& waiting) {
        for (int nLook = 0; nLook < waiting.nLooks; ++nLook) {
            if (waiting.pDrive != nullptr) {
                waiting.pDrive();
            }
            if (waiting.eachLook.count() > 0) {
                pollfd polled{m_socket.Fd(), POLLIN, 0};
                if (::poll(&polled, 1, static_cast<int>(waiting.eachLook.count())) <= 0) {
                    continue;
                }
            }
            sockaddr_storage from{};
            socklen_t nFromLen = sizeof from;
            const ssize_t n = ::recvfrom(m_socket.Fd(), buffer.data(), buffer.size(), 0,
                                         reinterpret_cast<sockaddr*>(&from), &nFromLen);
            if (n >= 0) {
                m_lastFrom = from;
                m_nLastFromPort = LoopbackSocket::PortOf(from);
                return static_cast<std::size_t>(n);
            }
        }
        return std::nullopt;
    }

    // Lets the server run as a receive would and says whether anything
    // arrived meanwhile.
    bool NothingArrives() { return !Receive().has_value(); }

    std::uint16_t LastFromPort() const { return m_nLastFromPort; }

    // Whether the last datagram came from a loopback address of the peer's
    // family: a server answers from the address it was asked at.
    bool LastFromLoopback() const {
        if (m_lastFrom.ss_family == AF_INET6) {
            sockaddr_in6 v6{};
            std::memcpy(&v6, &m_lastFrom, sizeof v6);
            return IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr);
        }
        sockaddr_in v4{};
        std::memcpy(&v4, &m_lastFrom, sizeof v4);
        return m_lastFrom.ss_family == AF_INET && v4.sin_addr.s_addr == htonl(INADDR_LOOPBACK);
    }

    // The client vanishes: its port closes without a word to the server.
    void Close() { m_socket.Close(); }

  private:
    Waiting m_waiting;
    LoopbackSocket m_socket;
    sockaddr_storage m_lastFrom{};
    std::uint16_t m_nLastFromPort = 0;
};

}  // namespace kestrin::test
