// One transfer's protocol core driven straight by the input, with no socket
// and no clock of its own: the first byte picks the direction, mode and file
// size, the rest is a sequence of events (an ACK or DATA near the expected
// block, raw bytes, a timeout, a step of the clock) until the transfer ends.
//
// Whatever the sequence: a download's DATA blocks carry the file's bytes at
// their place, an upload writes exactly the blocks it acknowledged as new, a
// step that tells of a block also sends one, every timer waits 2 s or more,
// and only a file failure sends an ERROR.

#include <fuzzer/FuzzedDataProvider.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string>

#include "MemoryBlockFile.h"
#include "Packets.h"
#include "ScratchDir.h"  // Require
#include "src/TransferCore.h"

namespace {

using kestrin::core::Ending;
using kestrin::core::Step;
using kestrin::fuzz::Require;
using kestrin::test::Bytes;

constexpr int kMaxEvents = 256;

class Checker {
  public:
    Checker(bool bRead, std::string strContent)
        : m_bRead(bRead), m_content(std::move(strContent)) {}

    // Checks one step; false once the transfer has ended.
    bool Check(const Step& step, const Bytes& lastData) {
        const Bytes sent(step.send.begin(), step.send.end());
        if (step.oEnd) {
            Require(!step.oRearmMs, "an ending step sets no timer");
            if (*step.oEnd == Ending::FileError) {
                Require(!sent.empty() && kestrin::test::Opcode(sent) == kestrin::test::kOpError,
                        "a file failure is told with an ERROR");
            } else if (*step.oEnd != Ending::Success || !m_bRead) {
                Require(sent.empty() || kestrin::test::Opcode(sent) == kestrin::test::kOpAck,
                        "an upload's last ACK is the only packet an ending step sends");
            }
        } else {
            Require(!step.oRearmMs || *step.oRearmMs >= 2000, "a timer waits 2 s or more");
        }
        if (step.note) {
            Require(!sent.empty() || !step.note->bSent, "a sent block was sent");
            if (!step.note->bSent) {
                m_accepted.append(lastData.begin() + 4, lastData.end());
            }
        }
        if (!sent.empty() && kestrin::test::Opcode(sent) == kestrin::test::kOpData) {
            Require(m_bRead, "only a download sends DATA");
            CheckData(sent, step);
        }
        if (!sent.empty() && kestrin::test::Opcode(sent) == kestrin::test::kOpAck) {
            Require(!m_bRead, "only an upload sends ACK");
            m_nLastBlock = kestrin::test::Block(sent);
        }
        return !step.oEnd;
    }

    std::uint16_t LastBlock() const { return m_nLastBlock; }
    const std::string& Accepted() const { return m_accepted; }

  private:
    void CheckData(const Bytes& sent, const Step& step) {
        const std::uint16_t nBlock = kestrin::test::Block(sent);
        if (step.note) {
            // A new block: the next one in sequence, counted across wraps.
            ++m_nBlocksSent;
            Require(static_cast<std::uint16_t>(m_nBlocksSent) == nBlock,
                    "new DATA blocks come in sequence");
        }
        const std::size_t nAt = (m_nBlocksSent - 1) * 512;
        Require(nAt <= m_content.size(), "no DATA block beyond the file's end");
        Require(kestrin::test::Payload(sent) == m_content.substr(nAt, 512),
                "a DATA block carries its bytes");
        m_nLastBlock = nBlock;
    }

    bool m_bRead;
    std::string m_content;
    std::string m_accepted;
    std::size_t m_nBlocksSent = 0;
    std::uint16_t m_nLastBlock = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    FuzzedDataProvider input(pData, nSize);
    const auto nPick = input.ConsumeIntegral<std::uint8_t>();
    const bool bRead = (nPick & 1) == 0;
    const bool bNetascii = (nPick & 2) != 0;
    static const std::size_t kSizes[] = {0, 1, 511, 512, 513, 1024, 1600, 5000};
    std::string content(bRead ? kSizes[(nPick >> 2) & 7] : 0, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>('a' + i % 23);
    }

    kestrin::test::MemoryBlockFile file(content);
    if ((nPick & 0x20) != 0) {
        file.nFailReadAt = input.ConsumeIntegralInRange<int>(0, 4);
    }
    if ((nPick & 0x40) != 0) {
        file.nWriteError = ENOSPC;
    }
    kestrin::core::TransferCore core(bRead, bNetascii, static_cast<std::uint32_t>(content.size()));
    Checker checker(bRead, content);
    std::time_t now = 1'000'000'000;

    Bytes lastData;
    bool bLive = checker.Check(core.Start(file, now), lastData);
    for (int i = 0; bLive && i < kMaxEvents && input.remaining_bytes() > 0; ++i) {
        const auto nBlockNear = [&]() {
            return static_cast<std::uint16_t>(checker.LastBlock() +
                                              input.ConsumeIntegralInRange<int>(-2, 2));
        };
        Bytes datagram;
        switch (input.ConsumeIntegralInRange<int>(0, 4)) {
            case 0:
                now += input.ConsumeIntegralInRange<int>(0, 300);
                bLive = checker.Check(core.OnTimeout(now), lastData);
                continue;
            case 1:
                datagram = kestrin::test::Ack(nBlockNear());
                break;
            case 2: {
                const auto nLen = input.ConsumeIntegralInRange<std::size_t>(0, 514);
                std::string payload = input.ConsumeBytesAsString(nLen);
                payload.resize(nLen, 'x');
                datagram = kestrin::test::Data(nBlockNear(), payload);
                lastData = datagram;
                break;
            }
            default: {
                const std::string raw = input.ConsumeRandomLengthString(600);
                datagram.assign(raw.begin(), raw.end());
                if (datagram.size() >= 4 &&
                    kestrin::test::Opcode(datagram) == kestrin::test::kOpData) {
                    lastData = datagram;
                }
                break;
            }
        }
        bLive =
            checker.Check(core.OnDatagram(file, datagram.data(), datagram.size(), now), lastData);
    }
    if (!bRead) {
        Require(file.written == checker.Accepted(),
                "an upload writes exactly the blocks it took as new");
    }
    return 0;
}
