#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "LoopbackSocket.h"
#include "kestrin/platform/EventLoop.h"

namespace bench {

// A TFTP client's socket on 127.0.0.1 in the engine's own process, with
// fixed buffers so that the client side adds no allocation to what is
// measured. Receiving pumps the engine's loop first, a bounded number of
// times, so that nothing waits for a packet that never comes.
class LoopbackClient {
  public:
    static constexpr std::size_t kMaxDatagram = 1024;

    LoopbackClient() : m_local(m_socket.LocalAddress()) {}

    static sockaddr_in Loopback(std::uint16_t nPort) {
        return kestrin::test::LoopbackAddress(nPort);
    }

    bool IsOpen() const { return m_socket.IsOpen(); }
    // The address the engine sees this client's packets come from.
    const sockaddr_in& LocalAddress() const { return m_local; }

    void Send(std::uint16_t nPort, const void* pData, std::size_t nSize) const {
        const sockaddr_in to = Loopback(nPort);
        ::sendto(m_socket.Fd(), pData, nSize, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    // An RRQ or WRQ (opcode 1 or 2) for the name in the mode.
    void SendRequest(std::uint16_t nPort, std::uint16_t nOpcode, std::string_view name,
                     std::string_view mode) const {
        unsigned char packet[kMaxDatagram] = {};
        std::size_t n = 0;
        packet[n++] = 0;
        packet[n++] = static_cast<unsigned char>(nOpcode);
        std::memcpy(packet + n, name.data(), name.size());
        n += name.size() + 1;
        std::memcpy(packet + n, mode.data(), mode.size());
        n += mode.size() + 1;
        Send(nPort, packet, n);
    }

    // The next datagram into Buffer(), after letting the engine handle what
    // is waiting; its length, or -1 if none came within nPasses of the loop.
    int Receive(int nPasses = 1000) { return ReceiveAfter(nPasses, true); }

    // The same without the engine: for a peer of the client's own.
    int ReceiveWithoutEngine(int nPasses = 1000) { return ReceiveAfter(nPasses, false); }

    const unsigned char* Buffer() const { return m_buffer; }
    std::uint16_t Opcode() const { return Get16(m_buffer); }
    std::uint16_t Block() const { return Get16(m_buffer + 2); }
    // The port the last datagram came from: the transfer's own.
    std::uint16_t LastFromPort() const { return m_nLastFromPort; }

  private:
    int ReceiveAfter(int nPasses, bool bPumpEngine) {
        for (int nPass = 0; nPass < nPasses; ++nPass) {
            if (bPumpEngine) {
                platform::PumpEventLoop();
            }
            sockaddr_in from{};
            socklen_t nFromLen = sizeof from;
            const ssize_t n = ::recvfrom(m_socket.Fd(), m_buffer, sizeof m_buffer, 0,
                                         reinterpret_cast<sockaddr*>(&from), &nFromLen);
            if (n >= 0) {
                m_nLastFromPort = ntohs(from.sin_port);
                return static_cast<int>(n);
            }
        }
        return -1;
    }

    static std::uint16_t Get16(const unsigned char* p) {
        return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
    }

    kestrin::test::LoopbackSocket m_socket;
    sockaddr_in m_local{};
    std::uint16_t m_nLastFromPort = 0;
    unsigned char m_buffer[kMaxDatagram] = {};
};

}  // namespace bench
