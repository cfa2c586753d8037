// One transfer driven by a scripted client: the input's first byte picks the
// request (read or write, mode, file), the rest is a sequence of steps, each
// a packet to the transfer's port (ACK, DATA or ERROR near the expected block,
// or raw bytes), a packet from a stranger, or a step of the virtual clock.
//
// Whatever the sequence: a download's DATA blocks carry the file's bytes at
// their place, a stranger never gets an answer, a write that does not end
// in success leaves the old file as it was, and the transfer leaves nothing
// behind once aborted.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "EngineHarness.h"
#include "Netascii.h"
#include "Packets.h"

namespace {

using kestrin::fuzz::EngineHarness;
using kestrin::fuzz::Require;
using kestrin::test::Bytes;

constexpr int kMaxSteps = 64;

struct Request {
    bool bRead;
    bool bNetascii;
    std::string strName;
};

Request PickRequest(std::uint8_t nPick) {
    static const char* const kNames[] = {"small", "large", "empty", "up"};
    Request request{(nPick & 1) == 0, (nPick & 2) != 0, kNames[(nPick >> 2) & 3]};
    if (!request.bRead) {
        request.strName = EngineHarness::kUploadFile;
    }
    return request;
}

class ScriptedClient {
  public:
    ScriptedClient(EngineHarness& harness, const Request& request)
        : m_harness(harness), m_request(request) {
        if (request.bRead) {
            const std::string content = harness.Read(request.strName);
            m_expectedWire = request.bNetascii ? kestrin::test::ToNetascii(content) : content;
        }
    }

    // Sends the request; false if no transfer answered it.
    bool Start() {
        const std::string strMode = m_request.bNetascii ? "netascii" : "octet";
        m_peer.SendTo(m_harness.ServicePort(),
                      m_request.bRead ? kestrin::test::Rrq(m_request.strName, strMode)
                                      : kestrin::test::Wrq(m_request.strName, strMode));
        auto reply = m_peer.Receive();
        while (reply && !m_harness.IsEnginePort(m_peer.LastFromPort())) {
            reply = m_peer.Receive();  // a stray datagram of another process on loopback
        }
        if (!reply || m_peer.LastFromPort() == m_harness.ServicePort()) {
            return false;
        }
        m_nTransferPort = m_peer.LastFromPort();
        Check(*reply);
        Drain();
        return true;
    }

    void Step(FuzzedDataProvider& input) {
        const auto nBlockNear = [&]() {
            return static_cast<std::uint16_t>(m_nLastBlock +
                                              input.ConsumeIntegralInRange<int>(-2, 2));
        };
        switch (input.ConsumeIntegralInRange<int>(0, 5)) {
            case 0:
                m_harness.Time().AdvanceBy(input.ConsumeIntegralInRange<int>(0, 70000) / 1000.0);
                break;
            case 1:
                Send(kestrin::test::Ack(nBlockNear()));
                break;
            case 2: {
                const std::uint16_t nBlock = nBlockNear();
                const auto nLen = input.ConsumeIntegralInRange<std::size_t>(0, 514);
                std::string payload = input.ConsumeBytesAsString(nLen);
                payload.resize(nLen, 'x');
                Send(kestrin::test::Data(nBlock, payload));
                break;
            }
            case 3: {
                const std::string raw = input.ConsumeRandomLengthString(600);
                Send(Bytes(raw.begin(), raw.end()));
                break;
            }
            case 4: {
                const std::string raw = input.ConsumeRandomLengthString(600);
                m_stranger.SendTo(m_nTransferPort, Bytes(raw.begin(), raw.end()));
                break;
            }
            default:
                Send(kestrin::test::Error(input.ConsumeIntegral<std::uint16_t>(), "stop"));
                break;
        }
        Drain();
        Require(m_stranger.NothingArrives(), "a stranger gets no answer");
    }

  private:
    void Send(const Bytes& packet) { m_peer.SendTo(m_nTransferPort, packet); }

    void Drain() {
        while (const auto reply = m_peer.Receive()) {
            if (m_peer.LastFromPort() != m_nTransferPort &&
                !m_harness.IsEnginePort(m_peer.LastFromPort())) {
                continue;  // a stray datagram of another process on loopback
            }
            Require(m_peer.LastFromPort() == m_nTransferPort, "the transfer answers from its port");
            Check(*reply);
        }
    }

    void Check(const Bytes& reply) {
        const std::uint16_t nOpcode = kestrin::test::Opcode(reply);
        Require(nOpcode == (m_request.bRead ? kestrin::test::kOpData : kestrin::test::kOpAck) ||
                    nOpcode == kestrin::test::kOpError,
                "a transfer sends DATA for a download, ACK for an upload, or ERROR");
        if (nOpcode == kestrin::test::kOpError) {
            return;
        }
        m_nLastBlock = kestrin::test::Block(reply);
        if (!m_request.bRead) {
            return;
        }
        Require(m_nLastBlock >= 1, "DATA blocks count from 1");
        const std::size_t nAt = (m_nLastBlock - 1U) * 512U;
        Require(nAt <= m_expectedWire.size(), "no DATA block beyond the file's end");
        const std::string expected = m_expectedWire.substr(nAt, 512);
        Require(kestrin::test::Payload(reply) == expected, "a DATA block carries its bytes");
    }

    EngineHarness& m_harness;
    Request m_request;
    std::string m_expectedWire;
    kestrin::test::EnginePeer m_peer;
    kestrin::test::EnginePeer m_stranger;
    std::uint16_t m_nTransferPort = 0;
    std::uint16_t m_nLastBlock = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    EngineHarness& harness = EngineHarness::Get();
    FuzzedDataProvider input(pData, nSize);
    const Request request = PickRequest(input.ConsumeIntegral<std::uint8_t>());
    {
        ScriptedClient client(harness, request);
        if (client.Start()) {
            for (int i = 0; i < kMaxSteps && input.remaining_bytes() > 0; ++i) {
                client.Step(input);
            }
        }
    }
    const bool bUploaded = !request.bRead && harness.Broker().m_nDone > 0 &&
                           harness.Broker().m_eLastStatus == CKestrinBroker::eFinishSuccess;
    harness.Broker().m_nDone = 0;
    harness.EndRun();
    if (bUploaded) {
        harness.Put(EngineHarness::kUploadFile, EngineHarness::UploadContent());
    } else {
        Require(harness.Read(EngineHarness::kUploadFile) == EngineHarness::UploadContent(),
                "an upload that did not succeed leaves the old file as it was");
    }
    return 0;
}
