// Datagrams to the service port, as many as the input holds (each one a
// length-limited piece of it), from an IPv4 or an IPv6 client on loopback as
// the input's first byte says (the engine listens dual-stack). The listener answers from the
// service port with nothing but well-formed ERROR packets; an accepted request starts a transfer
// that answers from a port of its own with DATA 1 or ACK 0. After the input, every transfer is
// aborted and nothing may be left behind.

#include <fuzzer/FuzzedDataProvider.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

#include "EngineHarness.h"
#include "Packets.h"

namespace {

using kestrin::fuzz::EngineHarness;
using kestrin::fuzz::Require;
using kestrin::test::Bytes;

constexpr int kMaxDatagrams = 16;

// A client on ::1, pumping the engine's loop as LoopbackPeer does.
class Ipv6Peer {
  public:
    Ipv6Peer() {
        m_fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in6 local{};
        local.sin6_family = AF_INET6;
        local.sin6_addr = in6addr_loopback;
        Require(
            m_fd >= 0 && ::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0,
            "an IPv6 loopback socket opens");
    }
    ~Ipv6Peer() { ::close(m_fd); }
    Ipv6Peer(const Ipv6Peer&) = delete;
    Ipv6Peer& operator=(const Ipv6Peer&) = delete;

    void SendTo(std::uint16_t nPort, const Bytes& packet) const {
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_addr = in6addr_loopback;
        to.sin6_port = htons(nPort);
        ::sendto(m_fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
    }

    std::optional<Bytes> Receive() {
        for (int nPass = 0; nPass < 20; ++nPass) {
            platform::PumpEventLoop();
            unsigned char buffer[65536];
            sockaddr_in6 from{};
            socklen_t nFromLen = sizeof from;
            const ssize_t n = ::recvfrom(m_fd, buffer, sizeof buffer, 0,
                                         reinterpret_cast<sockaddr*>(&from), &nFromLen);
            if (n >= 0) {
                Require(IN6_IS_ADDR_LOOPBACK(&from.sin6_addr),
                        "an IPv6 client is answered from the address it asked");
                m_nLastFromPort = ntohs(from.sin6_port);
                return Bytes(buffer, buffer + n);
            }
        }
        return std::nullopt;
    }

    std::uint16_t LastFromPort() const { return m_nLastFromPort; }

  private:
    int m_fd = -1;
    std::uint16_t m_nLastFromPort = 0;
};
constexpr std::size_t kMaxDatagram = 1500;

void CheckReply(const Bytes& reply, std::uint16_t nFromPort, std::uint16_t nServicePort) {
    const std::uint16_t nOpcode = kestrin::test::Opcode(reply);
    if (nFromPort == nServicePort) {
        Require(nOpcode == 5, "the service port sends only ERROR packets");
        Require(reply.size() >= 5 && reply.back() == 0, "an ERROR message ends with a zero byte");
        Require(kestrin::test::Block(reply) <= 4, "the service port's error codes are 0 to 4");
        return;
    }
    if (nOpcode == 3) {
        Require(kestrin::test::Block(reply) == 1, "a download starts with DATA 1");
        Require(reply.size() <= 4 + 512, "a DATA block holds at most 512 bytes");
    } else {
        Require(reply == kestrin::test::Ack(0), "an upload starts with ACK 0");
    }
}

template <class Peer>
void SendDatagrams(EngineHarness& harness, Peer& peer, FuzzedDataProvider& input) {
    for (int i = 0; i < kMaxDatagrams && input.remaining_bytes() > 0; ++i) {
        const std::string datagram = input.ConsumeRandomLengthString(kMaxDatagram);
        peer.SendTo(harness.ServicePort(), Bytes(datagram.begin(), datagram.end()));
        while (const auto reply = peer.Receive()) {
            if (!harness.IsEnginePort(peer.LastFromPort())) {
                continue;  // a stray datagram of another process on loopback
            }
            CheckReply(*reply, peer.LastFromPort(), harness.ServicePort());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    EngineHarness& harness = EngineHarness::Get();
    FuzzedDataProvider input(pData, nSize);
    if (input.ConsumeBool()) {
        Ipv6Peer peer;
        SendDatagrams(harness, peer, input);
    } else {
        kestrin::test::LoopbackPeer peer;
        SendDatagrams(harness, peer, input);
    }
    harness.EndRun();
    return 0;
}
