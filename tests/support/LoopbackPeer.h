#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "LoopbackSocket.h"
#include "Packets.h"
#include "kestrin/platform/EventLoop.h"

namespace kestrin::test {

// A client socket on 127.0.0.1 that talks to the engine in the same process:
// every receive pumps the engine's loop first, a bounded number of times.
class LoopbackPeer {
  public:
    static sockaddr_in Address(std::uint16_t nPort) { return LoopbackAddress(nPort); }

    void SendTo(std::uint16_t nPort, const Bytes& packet) {
        const sockaddr_in to = Address(nPort);
        ::sendto(m_socket.Fd(), packet.data(), packet.size(), 0,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    // Sends to the port the last packet came from (the transfer's port).
    void Reply(const Bytes& packet) { SendTo(m_nLastFromPort, packet); }

    // The next datagram, after letting the engine handle what is waiting;
    // nothing if none arrives within a few passes of the loop.
    std::optional<Bytes> Receive() {
        for (int nPass = 0; nPass < 20; ++nPass) {
            platform::PumpEventLoop();
            unsigned char buffer[65536];  // a negotiated block of up to 65464 bytes
            sockaddr_in from{};
            socklen_t nFromLen = sizeof from;
            const ssize_t n = ::recvfrom(m_socket.Fd(), buffer, sizeof buffer, 0,
                                         reinterpret_cast<sockaddr*>(&from), &nFromLen);
            if (n >= 0) {
                m_nLastFromPort = ntohs(from.sin_port);
                return Bytes(buffer, buffer + n);
            }
        }
        return std::nullopt;
    }

    // Lets the engine run and says whether anything arrived meanwhile.
    bool NothingArrives() { return !Receive().has_value(); }

    std::uint16_t LastFromPort() const { return m_nLastFromPort; }

  private:
    LoopbackSocket m_socket;
    std::uint16_t m_nLastFromPort = 0;
};

}  // namespace kestrin::test
