#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "LoopbackSocket.h"
#include "Packets.h"

namespace kestrin::test {

// A client socket on 127.0.0.1 that talks to a server in another process:
// each receive waits a bounded time.
class UdpPeer {
  public:
    static sockaddr_in Address(std::uint16_t nPort) { return LoopbackAddress(nPort); }

    void SendTo(std::uint16_t nPort, const Bytes& packet) const {
        const sockaddr_in to = Address(nPort);
        ::sendto(m_socket.Fd(), packet.data(), packet.size(), 0,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    // Sends to the port the last packet came from (the transfer's port).
    void Reply(const Bytes& packet) const { SendTo(m_nLastFromPort, packet); }

    std::optional<Bytes> Receive(std::chrono::milliseconds wait = std::chrono::milliseconds(2000)) {
        pollfd polled{m_socket.Fd(), POLLIN, 0};
        if (::poll(&polled, 1, static_cast<int>(wait.count())) <= 0) {
            return std::nullopt;
        }
        unsigned char buffer[2048];
        sockaddr_in from{};
        socklen_t nFromLen = sizeof from;
        const ssize_t n = ::recvfrom(m_socket.Fd(), buffer, sizeof buffer, 0,
                                     reinterpret_cast<sockaddr*>(&from), &nFromLen);
        if (n < 0) {
            return std::nullopt;
        }
        m_nLastFromPort = ntohs(from.sin_port);
        return Bytes(buffer, buffer + n);
    }

    std::uint16_t LastFromPort() const { return m_nLastFromPort; }

    std::uint16_t Port() const { return m_socket.Port(); }

    // The client vanishes: its port closes without a word to the server.
    void Close() { m_socket.Close(); }

  private:
    LoopbackSocket m_socket{false};
    std::uint16_t m_nLastFromPort = 0;
};

}  // namespace kestrin::test
