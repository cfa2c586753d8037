// One transfer under the option policy, driven straight by the input: the
// first bytes pick the direction, the file, the granted block and window
// sizes and a timeout, the rest is a sequence of events (an ACK or DATA near
// the expected block, raw bytes, a timeout, a step of the clock) until the
// transfer ends.
//
// Whatever the sequence: every DATA block a download sends carries the
// file's bytes at its place, an upload writes exactly the blocks it told the
// monitor of, in order, and commits only what its announced size says, and
// every timer waits at least the floor.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "MemoryBlockFile.h"
#include "Packets.h"
#include "ScratchDir.h"  // Require
#include "src/NegotiatedTransfer.h"

namespace {

using kestrin::core::Ending;
using kestrin::core::NegotiatedTransfer;
using kestrin::core::Step;
using kestrin::fuzz::Require;
using kestrin::test::Bytes;

constexpr int kMaxEvents = 256;
constexpr unsigned kRtoMinMs = 250;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    FuzzedDataProvider input(pData, nSize);
    const bool bRead = input.ConsumeBool();
    kestrin::core::Negotiation negotiation;
    negotiation.nRtoMinMs = kRtoMinMs;
    if (input.ConsumeBool()) {
        negotiation.granted.blksize = input.ConsumeIntegralInRange<std::uint16_t>(8, 1500);
    }
    if (input.ConsumeBool()) {
        negotiation.granted.windowsize = input.ConsumeIntegralInRange<std::uint16_t>(1, 20);
    }
    if (input.ConsumeBool()) {
        negotiation.granted.timeout = input.ConsumeIntegralInRange<std::uint16_t>(1, 5);
    }
    const std::size_t nFileSize = input.ConsumeIntegralInRange<std::size_t>(0, 20000);
    if (!bRead && input.ConsumeBool()) {
        negotiation.granted.tsize = input.ConsumeIntegralInRange<std::uint64_t>(0, 3000);
    }
    const bool bMapped = bRead && input.ConsumeBool();
    negotiation.bSendFromMapping = bMapped;
    std::string content(bRead ? nFileSize : 0, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>('a' + i % 23);
    }
    kestrin::test::MemoryBlockFile file(content);
    file.bMapped = bMapped;
    NegotiatedTransfer core(bRead, false, content.size(), negotiation);
    file.nBlockSize = core.BlockSize();
    const std::size_t nBlock = core.BlockSize();

    std::uint64_t now = 1'000'000;
    std::string accepted;
    Bytes lastData;
    std::uint16_t nNear = 0;
    const auto check = [&](const Step& step) {
        if (step.oRearmMs) {
            Require(!step.oEnd, "an ending step sets no timer");
            Require(*step.oRearmMs >= kRtoMinMs, "a timer waits at least the floor");
        }
        if (step.burst) {
            Require(bRead, "only a download sends a burst of DATA");
            for (std::uint64_t n = step.burst->nFirst; n < step.burst->nFirst + step.burst->nCount;
                 ++n) {
                const Bytes bytes = kestrin::test::Joined(core.WindowPacket(n));
                Require(kestrin::test::Opcode(bytes) == kestrin::test::kOpData,
                        "a burst holds DATA packets");
                const std::size_t nAt = (n - 1) * nBlock;
                Require(nAt <= content.size(), "no DATA block beyond the file's end");
                Require(kestrin::test::Payload(bytes) == content.substr(nAt, nBlock),
                        "a DATA block carries its bytes");
                nNear = static_cast<std::uint16_t>(n);
            }
        }
        if (step.note && !step.note->bSent) {
            accepted.append(lastData.begin() + 4, lastData.end());
            nNear = step.note->wBlock;
        }
        return !step.oEnd;
    };

    bool bLive = check(core.Start(file, now));
    for (int i = 0; bLive && i < kMaxEvents && input.remaining_bytes() > 0; ++i) {
        Bytes datagram;
        const auto nBlockNear = [&]() {
            return static_cast<std::uint16_t>(nNear + input.ConsumeIntegralInRange<int>(-3, 3));
        };
        switch (input.ConsumeIntegralInRange<int>(0, 4)) {
            case 0:
                now += input.ConsumeIntegralInRange<unsigned>(0, 70000);
                bLive = check(core.OnTimeout(now));
                continue;
            case 1:
                datagram = kestrin::test::Ack(nBlockNear());
                break;
            case 2: {
                const auto nLen = input.ConsumeIntegralInRange<std::size_t>(0, nBlock + 2);
                datagram = kestrin::test::Data(nBlockNear(), std::string(nLen, 'u'));
                lastData = datagram;
                break;
            }
            default: {
                const std::string raw = input.ConsumeRandomLengthString(1600);
                datagram.assign(raw.begin(), raw.end());
                if (datagram.size() >= 4 &&
                    kestrin::test::Opcode(datagram) == kestrin::test::kOpData) {
                    lastData = datagram;
                }
                break;
            }
        }
        now += input.ConsumeIntegralInRange<unsigned>(0, 50);
        bLive = check(core.OnDatagram(file, datagram.data(), datagram.size(), now));
    }
    if (!bRead) {
        Require(file.written == accepted, "an upload writes exactly the blocks it took as new");
        if (file.bCommitted && negotiation.granted.tsize.value_or(0) > 0) {
            Require(file.written.size() == *negotiation.granted.tsize,
                    "an upload is committed only at its announced size");
        }
    }
    return 0;
}
