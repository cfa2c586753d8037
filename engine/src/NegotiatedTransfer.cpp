#include "NegotiatedTransfer.h"

#include <algorithm>

namespace kestrin::core {
namespace {

// How far behind the last acknowledged block a block number may be and
// still count as a late duplicate rather than one from the future.
constexpr std::uint16_t kLateWindow = 32768;

// The granted timeout in seconds, 0 if none; its bounds keep it within 255.
unsigned TimeoutS(const GrantedOptions& granted) {
    return static_cast<unsigned>(granted.timeout.value_or(0));
}

}  // namespace

NegotiatedTransfer::NegotiatedTransfer(bool bRead, bool bNetascii, std::uint64_t nFileSize,
                                       const Negotiation& negotiation)
    : m_bRead(bRead),
      m_bNetascii(bNetascii),
      m_nFileSize(nFileSize),
      m_nBlockSize(static_cast<std::uint16_t>(negotiation.granted.blksize.value_or(kBlockSize))),
      m_nWindow(static_cast<std::uint16_t>(negotiation.granted.windowsize.value_or(1))),
      m_nGiveUpMs(std::max(negotiation.nGiveUpMs, 4000U * TimeoutS(negotiation.granted))),
      m_rto(negotiation.nRtoMinMs, negotiation.nRtoMaxMs,
            negotiation.granted.timeout
                ? std::optional<unsigned>(1000U * TimeoutS(negotiation.granted))
                : std::nullopt),
      m_granted(negotiation.granted) {
    if (bRead) {
        m_window.resize(static_cast<std::size_t>(m_nWindow) * SlotSize());
        m_windowLens.resize(m_nWindow);
    }
}

unsigned char* NegotiatedTransfer::Slot(std::uint64_t nBlock) {
    return m_window.data() + ((nBlock - 1) % m_nWindow) * SlotSize();
}

const unsigned char* NegotiatedTransfer::Slot(std::uint64_t nBlock) const {
    return m_window.data() + ((nBlock - 1) % m_nWindow) * SlotSize();
}

std::span<const unsigned char> NegotiatedTransfer::WindowPacket(std::uint64_t nBlock) const {
    return {Slot(nBlock), kHeaderSize + m_windowLens[(nBlock - 1) % m_nWindow]};
}

BlockNote NegotiatedTransfer::NoteFor(std::uint64_t nBlock) const {
    const std::uint64_t nTotal =
        (nBlock - 1) * m_nBlockSize + m_windowLens[(nBlock - 1) % m_nWindow];
    const std::uint64_t nRemaining = m_bNetascii || nTotal > m_nFileSize ? 0 : m_nFileSize - nTotal;
    return {true, static_cast<std::uint16_t>(nBlock), nTotal, nRemaining};
}

Step NegotiatedTransfer::Start(BlockFile& file, std::uint64_t nNowMs) {
    Step step;
    m_nLastAnswerMs = nNowMs;
    m_nSentAtMs = nNowMs;
    Outcome outcome;
    if (m_granted.Any()) {
        m_nPacketLen = BuildOack(m_granted, m_Packet, sizeof m_Packet);
        step.send = {m_Packet, m_nPacketLen};
        m_bOackOut = true;
    } else if (m_bRead) {
        outcome = SendWindow(file, step);
    } else {
        SendAck(0, step);
    }
    return Conclude(outcome, step);
}

Step NegotiatedTransfer::OnDatagram(BlockFile& file, const unsigned char* pDatagram,
                                    std::size_t nLen, std::uint64_t nNowMs) {
    Step step;
    if (!IsReadablePacket(pDatagram, nLen)) {
        return step;
    }
    const std::uint16_t nOpcode = Get16(pDatagram);
    Outcome outcome;
    if (nOpcode == kOpAck && m_bRead) {
        outcome = OnAck(file, Get16(pDatagram + 2), nNowMs, step);
    } else if (nOpcode == kOpData && !m_bRead) {
        outcome = OnData(file, Get16(pDatagram + 2), pDatagram + kHeaderSize, nLen - kHeaderSize,
                         nNowMs, step);
    } else if (nOpcode == kOpError) {
        // An ERROR is never answered.
        outcome = ClientEnded(nLen >= kHeaderSize && Get16(pDatagram + 2) == kErrNotDefined);
    } else {
        outcome = ProtocolError(Ending::StateError, step);
    }
    if (!outcome && step.send.empty() && !step.burst && !step.note) {
        return step;  // a duplicate changes nothing: the timer runs on
    }
    return Conclude(outcome, step);
}

Step NegotiatedTransfer::OnTimeout(std::uint64_t nNowMs) {
    Step step;
    if (nNowMs - m_nLastAnswerMs >= m_nGiveUpMs) {
        step.oEnd = Ending::Timeout;
        return step;
    }
    m_rto.OnExpiry();
    m_bResent = true;
    if (m_bOackOut || !m_bRead) {
        // The OACK, or the ACK of the last block written in order, which
        // tells the client where to go on from.
        if (!m_bOackOut) {
            SendAck(m_nReceived, step);
        } else {
            step.send = {m_Packet, m_nPacketLen};
        }
    } else {
        step.burst = Burst{m_nAcked + 1, m_nSent - m_nAcked, m_nSent + 1};
    }
    step.oRearmMs = m_rto.TimeoutMs();
    return step;
}

Ending NegotiatedTransfer::ClientEnded(bool bNoError) const {
    // Firmware that only wanted the size ends the exchange after the OACK;
    // that is an answer, not a failure.
    if (m_bOackOut) {
        return Ending::SizeQuery;
    }
    // PXELINUX, once it holds the tsize bytes of a file whose size is a
    // multiple of its block, says ERROR 0 "No error, file close" in place of
    // the ACK that would ask for the empty last block: it has the whole file.
    if (bNoError && m_bRead && m_nSent > 0) {
        const std::uint64_t nSentBytes = NoteFor(m_nSent).dwTotal;
        if (m_nFinal != 0 || (m_granted.tsize && nSentBytes >= *m_granted.tsize)) {
            return Ending::Success;
        }
    }
    return Ending::StateError;
}

void NegotiatedTransfer::Answered(std::uint64_t nNowMs) {
    if (!m_bResent) {
        m_rto.OnSample(nNowMs - m_nSentAtMs);
    }
    m_rto.OnAnswer();
    m_bResent = false;
    m_nLastAnswerMs = nNowMs;
    m_nSentAtMs = nNowMs;
}

Step& NegotiatedTransfer::Conclude(Outcome outcome, Step& step) {
    if (outcome) {
        step.oEnd = outcome;
    } else {
        step.oRearmMs = m_rto.TimeoutMs();
    }
    return step;
}

NegotiatedTransfer::Outcome NegotiatedTransfer::OnAck(BlockFile& file, std::uint16_t b,
                                                      std::uint64_t nNowMs, Step& step) {
    if (m_bOackOut) {
        if (b != 0) {
            return ProtocolError(Ending::SyncError, step);
        }
        m_bOackOut = false;
        Answered(nNowMs);
        return SendWindow(file, step);
    }
    const auto nAhead = static_cast<std::uint16_t>(b - static_cast<std::uint16_t>(m_nAcked));
    if (nAhead == 0 || nAhead > m_nSent - m_nAcked) {
        if (nAhead == 0 ||
            static_cast<std::uint16_t>(static_cast<std::uint16_t>(m_nAcked) - b) < kLateWindow) {
            return std::nullopt;  // a duplicate or a late ACK: never a resend
        }
        return ProtocolError(Ending::SyncError, step);  // a block never sent
    }
    m_nAcked += nAhead;
    Answered(nNowMs);
    if (m_nAcked == m_nFinal) {
        return Ending::Success;
    }
    // Blocks after the one acknowledged were lost on the way: they go again,
    // with the new ones the window now has room for.
    return SendWindow(file, step);
}

NegotiatedTransfer::Outcome NegotiatedTransfer::SendWindow(BlockFile& file, Step& step) {
    const std::uint64_t nFirstNew = m_nSent + 1;
    while (m_nFinal == 0 && m_nSent < m_nAcked + m_nWindow) {
        const std::uint64_t nBlock = m_nSent + 1;
        unsigned char* pSlot = Slot(nBlock);
        const unsigned short n = file.ReadBlock(reinterpret_cast<char*>(pSlot + kHeaderSize));
        if (file.Error() != 0) {
            return FileFailed(file, step);
        }
        Put16(pSlot, kOpData);
        Put16(pSlot + 2, static_cast<std::uint16_t>(nBlock));
        m_windowLens[(nBlock - 1) % m_nWindow] = n;
        m_nSent = nBlock;
        if (n < m_nBlockSize) {
            m_nFinal = nBlock;
        }
    }
    step.burst = Burst{m_nAcked + 1, m_nSent - m_nAcked, nFirstNew};
    return std::nullopt;
}

NegotiatedTransfer::Outcome NegotiatedTransfer::OnData(BlockFile& file, std::uint16_t b,
                                                       const unsigned char* pData, std::size_t n,
                                                       std::uint64_t nNowMs, Step& step) {
    if (n > m_nBlockSize) {
        SendAck(b, step);
        return std::nullopt;
    }
    const std::uint64_t nExpected = m_nReceived + 1;
    const auto nAhead = static_cast<std::uint16_t>(b - static_cast<std::uint16_t>(nExpected));
    if (nAhead == 0) {
        m_bOackOut = false;
        m_bGapAcked = false;
        const bool bLast = n < m_nBlockSize;
        const std::uint64_t nTotal = (nExpected - 1) * m_nBlockSize + n;
        // An upload that goes past, or ends short of, the size its client
        // announced is not the file the client meant: curl, for one, answers
        // a repeated OACK with an empty DATA 1 after its first DATA 1 was lost.
        // A tsize of 0 may mean "not known" as well as empty: it binds nothing.
        const std::uint64_t nAnnounced = m_granted.tsize.value_or(0);
        if (nAnnounced > 0 && (nTotal > nAnnounced || (bLast && nTotal != nAnnounced))) {
            m_nPacketLen = BuildErrorPacket(m_Packet, sizeof m_Packet, kErrNotDefined,
                                            "Upload size differs from its tsize");
            step.send = {m_Packet, m_nPacketLen};
            return Ending::StateError;
        }
        if (!file.WriteBlock(reinterpret_cast<const char*>(pData),
                             static_cast<unsigned short>(n))) {
            return FileFailed(file, step);
        }
        if (bLast && !file.Commit()) {
            return FileFailed(file, step);
        }
        m_nReceived = nExpected;
        step.note = BlockNote{false, b, nTotal, 0};
        Answered(nNowMs);
        if (bLast) {
            SendAck(nExpected, step);
            return Ending::Success;
        }
        if (nExpected % m_nWindow == 0) {
            SendAck(nExpected, step);
        }
        return std::nullopt;
    }
    if (m_nReceived > 0 && b == static_cast<std::uint16_t>(m_nReceived)) {
        SendAck(m_nReceived, step);  // our ACK of it may have been lost
        return std::nullopt;
    }
    if (nAhead < m_nWindow) {
        // A gap: the blocks between were lost. Say once where to go on from.
        if (!m_bGapAcked) {
            m_bGapAcked = true;
            SendAck(m_nReceived, step);
        }
        return std::nullopt;
    }
    if (static_cast<std::uint16_t>(static_cast<std::uint16_t>(m_nReceived) - b) < kLateWindow) {
        return std::nullopt;  // a late duplicate of a block already written
    }
    return ProtocolError(Ending::SyncError, step);
}

NegotiatedTransfer::Outcome NegotiatedTransfer::FileFailed(const BlockFile& file, Step& step) {
    m_nPacketLen = BuildFileErrorPacket(m_Packet, sizeof m_Packet, file.Error());
    step.burst.reset();
    step.send = {m_Packet, m_nPacketLen};
    return Ending::FileError;
}

Ending NegotiatedTransfer::ProtocolError(Ending eEnding, Step& step) {
    // Told to the client, as RFC 1350 signals errors, so that it does not
    // take a broken transfer for a finished one.
    m_nPacketLen =
        BuildErrorPacket(m_Packet, sizeof m_Packet, kErrIllegalOperation, "Illegal TFTP operation");
    step.send = {m_Packet, m_nPacketLen};
    return eEnding;
}

void NegotiatedTransfer::SendAck(std::uint64_t nBlock, Step& step) {
    Put16(m_Packet, kOpAck);
    Put16(m_Packet + 2, static_cast<std::uint16_t>(nBlock));
    m_nPacketLen = kHeaderSize;
    step.send = {m_Packet, m_nPacketLen};
}

}  // namespace kestrin::core
