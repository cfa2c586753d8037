// Datagrams to the service port, as many as the input holds (each one a
// length-limited piece of it), from an IPv4 or an IPv6 client on loopback as
// the input's first byte says (the engine listens dual-stack). The listener answers from the
// service port with nothing but well-formed ERROR packets; an accepted request starts a transfer
// that answers from a port of its own with DATA 1 or ACK 0. After the input, every transfer is
// aborted and nothing may be left behind.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "EngineHarness.h"
#include "Packets.h"

namespace {

using kestrin::fuzz::EngineHarness;
using kestrin::fuzz::Require;
using kestrin::test::Bytes;
using kestrin::test::EnginePeer;
using kestrin::test::IpFamily;

constexpr int kMaxDatagrams = 16;
constexpr std::size_t kMaxDatagram = 1500;

void CheckReply(const Bytes& reply, std::uint16_t nFromPort, std::uint16_t nServicePort) {
    const std::uint16_t nOpcode = kestrin::test::Opcode(reply);
    if (nFromPort == nServicePort) {
        Require(nOpcode == kestrin::test::kOpError, "the service port sends only ERROR packets");
        Require(reply.size() >= 5 && reply.back() == 0, "an ERROR message ends with a zero byte");
        Require(kestrin::test::Block(reply) <= 4, "the service port's error codes are 0 to 4");
        return;
    }
    if (nOpcode == kestrin::test::kOpData) {
        Require(kestrin::test::Block(reply) == 1, "a download starts with DATA 1");
        Require(reply.size() <= 4 + 512, "a DATA block holds at most 512 bytes");
    } else {
        Require(reply == kestrin::test::Ack(0), "an upload starts with ACK 0");
    }
}

void SendDatagrams(EngineHarness& harness, EnginePeer& peer, FuzzedDataProvider& input) {
    for (int i = 0; i < kMaxDatagrams && input.remaining_bytes() > 0; ++i) {
        const std::string datagram = input.ConsumeRandomLengthString(kMaxDatagram);
        peer.SendTo(harness.ServicePort(), Bytes(datagram.begin(), datagram.end()));
        while (const auto reply = peer.Receive()) {
            if (!harness.IsEnginePort(peer.LastFromPort())) {
                continue;  // a stray datagram of another process on loopback
            }
            Require(peer.LastFromLoopback(), "a client is answered from the address it asked");
            CheckReply(*reply, peer.LastFromPort(), harness.ServicePort());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    EngineHarness& harness = EngineHarness::Get();
    FuzzedDataProvider input(pData, nSize);
    EnginePeer peer(input.ConsumeBool() ? IpFamily::V6 : IpFamily::V4);
    Require(peer.IsOpen(), "a loopback socket opens");
    SendDatagrams(harness, peer, input);
    harness.EndRun();
    return 0;
}
