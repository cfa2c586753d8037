// Datagrams to the service port, as many as the input holds (each one a
// length-limited piece of it). The listener answers from the service port
// with nothing but well-formed ERROR packets; an accepted request starts a
// transfer that answers from a port of its own with DATA 1 or ACK 0. After
// the input, every transfer is aborted and nothing may be left behind.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "EngineHarness.h"
#include "support/Packets.h"

namespace {

using kestrin::fuzz::EngineHarness;
using kestrin::fuzz::Require;
using kestrin::test::Bytes;

constexpr int kMaxDatagrams = 16;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    EngineHarness& harness = EngineHarness::Get();
    kestrin::test::LoopbackPeer peer;
    FuzzedDataProvider input(pData, nSize);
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
    harness.EndRun();
    return 0;
}
