#include "NegotiatedTransfer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

namespace kestrin::core {
namespace {

// A slot's first block is read here, so that the slot can be made no larger
// than the block. The loop runs one transfer step at a time.
unsigned char s_firstBlock[65536];

// How far behind the last acknowledged block a block number may be and
// still count as a late duplicate rather than one from the future.
constexpr std::uint16_t kLateWindow = 32768;

// The granted timeout in seconds, 0 if none; its bounds keep it within 255.
unsigned TimeoutS(const GrantedOptions& granted) {
    return static_cast<unsigned>(granted.timeout.value_or(0));
}

// The time a client that has answered nothing is given. A client that fixed
// the interval gets its sends and one interval more, for its own resend.
unsigned UnansweredGiveUpMs(const Negotiation& negotiation) {
    const unsigned nBoundMs = negotiation.nUnansweredGiveUpMs;
    if (nBoundMs == 0 || negotiation.nUnansweredSendsMax == 0) {
        return nBoundMs;
    }
    const std::uint64_t nIntervalsMs = (std::uint64_t{negotiation.nUnansweredSendsMax} + 1) *
                                       1000U * TimeoutS(negotiation.granted);
    return static_cast<unsigned>(
        std::clamp<std::uint64_t>(nIntervalsMs, nBoundMs, std::numeric_limits<unsigned>::max()));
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
                : std::nullopt,
            negotiation.nRtoLinkFloorMs),
      m_granted(negotiation.granted),
      m_nUnansweredSendsMax(negotiation.nUnansweredSendsMax),
      m_nUnansweredGiveUpMs(UnansweredGiveUpMs(negotiation)),
      m_bOpenByAcks(negotiation.bOpenWindowByAcks),
      m_nInFlightMax(m_bOpenByAcks ? 1 : m_nWindow),
      m_bResendLostOnly(negotiation.bResendLostOnly),
      m_pMemory(negotiation.pWindowMemory),
      // The base protocol's 512-byte lock-step blocks gain nothing worth a
      // mapping of the file.
      m_bMappingWanted(negotiation.bSendFromMapping && bRead && !bNetascii &&
                       nFileSize >= kMappedSizeMin &&
                       (m_nWindow > 1 || m_nBlockSize > kBlockSize)) {
    if (negotiation.oRoundTrip) {
        m_rto.Seed(*negotiation.oRoundTrip);
    }
    if (bRead) {
        // Nothing is allocated before a block goes out: a request that is
        // never answered holds no window.
        m_nSlotsReserved = WindowSlots(bNetascii, nFileSize, m_nBlockSize, m_nWindow);
        if (m_pMemory != nullptr) {
            m_pMemory->Reserve(m_nSlotsReserved * SlotSize());
        }
    }
}

NegotiatedTransfer::~NegotiatedTransfer() {
    if (m_pMemory == nullptr) {
        return;
    }
    for (const WindowSlot& slot : m_slots) {
        m_pMemory->Drop(slot.nCapacity);
    }
    m_pMemory->Release(m_nSlotsReserved * SlotSize());
}

std::uint64_t NegotiatedTransfer::WindowSlots(bool bNetascii, std::uint64_t nFileSize,
                                              std::uint16_t nBlockSize, std::uint16_t nWindow) {
    // The last block is the short one, empty when the size is a multiple of
    // the block size.
    const std::uint64_t nSent = bNetascii ? 2 * nFileSize : nFileSize;
    const std::uint64_t nBlocks = nSent / std::max<std::uint16_t>(nBlockSize, 1) + 1;
    return std::min<std::uint64_t>(std::max<std::uint16_t>(nWindow, 1), nBlocks);
}

const NegotiatedTransfer::WindowSlot& NegotiatedTransfer::SlotOf(std::uint64_t nBlock) const {
    return m_slots[(m_nHead + (nBlock - m_nAcked - 1)) % m_slots.size()];
}

PacketParts NegotiatedTransfer::WindowPacket(std::uint64_t nBlock) const {
    const WindowSlot& slot = SlotOf(nBlock);
    if (m_eSource == Source::Mapping) {
        return {slot.header, {slot.pMapped, slot.nLen}};
    }
    return {{slot.pPacket.get(), kHeaderSize + slot.nLen}, {}};
}

BlockNote NegotiatedTransfer::NoteFor(std::uint64_t nBlock) const {
    const std::uint64_t nTotal = (nBlock - 1) * m_nBlockSize + SlotOf(nBlock).nLen;
    const std::uint64_t nRemaining = m_bNetascii || nTotal > m_nFileSize ? 0 : m_nFileSize - nTotal;
    return {true, static_cast<std::uint16_t>(nBlock), nTotal, nRemaining};
}

Step NegotiatedTransfer::Start(BlockFile& file, std::uint64_t nNowMs) {
    Step step;
    m_nLastAnswerMs = nNowMs;
    m_nSentAtMs = nNowMs;
    m_nFirstSentMs = nNowMs;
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
    return Conclude(outcome, step, nNowMs);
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
    return Conclude(outcome, step, nNowMs);
}

Step NegotiatedTransfer::OnTimeout(std::uint64_t nNowMs) {
    Step step;
    if (nNowMs - m_nLastAnswerMs >= m_nGiveUpMs || UnansweredTooLong(nNowMs)) {
        step.oEnd = Ending::Timeout;
        return step;
    }
    if (UnansweredSendsSpent()) {
        // Its sends spent, the transfer waits out the time bound in silence:
        // a client whose answer was lost resends on its own timer, which
        // each packet it gets from here would start again.
        step.oRearmMs = NextWaitMs(nNowMs);
        return step;
    }
    m_rto.OnExpiry();
    m_bResent = true;
    if (!m_bAnswered) {
        ++m_nUnansweredSends;
    }
    if (m_bOackOut || !m_bRead) {
        // The OACK, or the ACK of the last block written in order, which
        // tells the client where to go on from.
        if (!m_bOackOut) {
            SendAck(m_nReceived, step);
        } else {
            step.send = {m_Packet, m_nPacketLen};
        }
    } else {
        step.burst = TimeoutBurst();
    }
    step.oRearmMs = NextWaitMs(nNowMs);
    return step;
}

Burst NegotiatedTransfer::TimeoutBurst() const {
    const std::uint64_t nInFlight = m_nSent - m_nAcked;
    if (m_bResendLostOnly) {
        // The first block tells which loss it was: a client that lacks it
        // takes it in order, one that holds it answers with where it is.
        return Burst{m_nAcked + 1, std::min<std::uint64_t>(nInFlight, 1), m_nSent + 1};
    }
    return Burst{m_nAcked + 1, nInFlight, m_nSent + 1};
}

void NegotiatedTransfer::OnRepeatedAck(Step& step) {
    if (m_nSent == m_nAcked) {
        return;
    }
    // The client hears us: what it lacks was lost, not held up by a
    // crowded path, and backing off would only stretch its wait.
    m_rto.OnAnswer();
    if (m_bRepeatAnswered) {
        return;
    }
    m_bRepeatAnswered = true;
    m_bResent = true;
    step.burst = Burst{m_nAcked + 1, m_nSent - m_nAcked, m_nSent + 1};
}

bool NegotiatedTransfer::UnansweredSendsSpent() const {
    return !m_bAnswered && m_nUnansweredSendsMax != 0 &&
           m_nUnansweredSends >= m_nUnansweredSendsMax;
}

bool NegotiatedTransfer::UnansweredTooLong(std::uint64_t nNowMs) const {
    if (m_bAnswered) {
        return false;
    }
    if (m_nUnansweredGiveUpMs != 0) {
        return nNowMs - m_nFirstSentMs >= m_nUnansweredGiveUpMs;
    }
    return UnansweredSendsSpent();
}

unsigned NegotiatedTransfer::NextWaitMs(std::uint64_t nNowMs) const {
    const unsigned nRtoMs = m_rto.TimeoutMs();
    if (m_bAnswered || m_nUnansweredGiveUpMs == 0) {
        return nRtoMs;
    }
    // The expiry at the bound ends the transfer; one that fired past it
    // (a late timer) gives up at the next, soonest moment.
    const std::uint64_t nSpent = nNowMs - m_nFirstSentMs;
    const std::uint64_t nLeft = nSpent < m_nUnansweredGiveUpMs ? m_nUnansweredGiveUpMs - nSpent : 1;
    if (UnansweredSendsSpent()) {
        return static_cast<unsigned>(nLeft);  // within the bound, an unsigned
    }
    return static_cast<unsigned>(std::min<std::uint64_t>(nRtoMs, nLeft));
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
    m_bAnswered = true;
    m_nLastAnswerMs = nNowMs;
    m_nSentAtMs = nNowMs;
}

void NegotiatedTransfer::OpenWindow(std::uint64_t nAhead) {
    m_nInFlightMax =
        static_cast<std::uint16_t>(std::min<std::uint64_t>(m_nWindow, m_nInFlightMax + nAhead));
}

Step& NegotiatedTransfer::Conclude(Outcome outcome, Step& step, std::uint64_t nNowMs) {
    if (outcome) {
        step.oEnd = outcome;
    } else {
        step.oRearmMs = NextWaitMs(nNowMs);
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
        if (m_bOpenByAcks) {
            // On the shared service port anyone may send this ACK blind: it
            // proves nothing of the client, and the DATA it lets go is one
            // more send to a client that has not answered.
            m_bAnswered = false;
            ++m_nUnansweredSends;
        }
        return SendWindow(file, step);
    }
    const auto nAhead = static_cast<std::uint16_t>(b - static_cast<std::uint16_t>(m_nAcked));
    if (nAhead == 0 || nAhead > m_nSent - m_nAcked) {
        if (nAhead == 0 && m_bResendLostOnly) {
            OnRepeatedAck(step);
            return std::nullopt;
        }
        if (nAhead == 0 ||
            static_cast<std::uint16_t>(static_cast<std::uint16_t>(m_nAcked) - b) < kLateWindow) {
            return std::nullopt;  // a duplicate or a late ACK: never a resend
        }
        return ProtocolError(Ending::SyncError, step);  // a block never sent
    }
    m_nAcked += nAhead;
    m_nHead = (m_nHead + nAhead) % m_slots.size();
    OpenWindow(nAhead);
    if (!m_bResent) {
        m_bRepeatAnswered = false;
    }
    Answered(nNowMs);
    if (m_nAcked == m_nFinal) {
        return Ending::Success;
    }
    // Blocks after the one acknowledged were lost on the way: they go again,
    // with the new ones the window now has room for.
    return SendWindow(file, step);
}

NegotiatedTransfer::Outcome NegotiatedTransfer::SendWindow(BlockFile& file, Step& step) {
    if (m_eSource == Source::Undecided) {
        ChooseSource(file);
    }
    const std::uint64_t nFirstNew = m_nSent + 1;
    if (m_eSource == Source::Mapping) {
        try {
            MapWindow();
        } catch (const std::bad_alloc&) {
            return FileFailed(ENOMEM, step);
        }
    } else if (Outcome outcome = ReadWindow(file, step)) {
        return outcome;
    }
    step.burst = Burst{m_nAcked + 1, m_nSent - m_nAcked, nFirstNew};
    return std::nullopt;
}

void NegotiatedTransfer::ChooseSource(BlockFile& file) {
    m_eSource = Source::Reads;
    if (!m_bMappingWanted) {
        return;
    }
    m_mapping = file.Mapped();
    if (m_mapping.empty()) {
        return;
    }
    m_eSource = Source::Mapping;
    // The window's blocks stay in the page cache: what was reserved for
    // copies of them is free for other windows.
    if (m_pMemory != nullptr) {
        m_pMemory->Release(m_nSlotsReserved * SlotSize());
    }
    m_nSlotsReserved = 0;
}

NegotiatedTransfer::Outcome NegotiatedTransfer::ReadWindow(BlockFile& file, Step& step) {
    while (m_nFinal == 0 && m_nSent < m_nAcked + m_nInFlightMax) {
        if (ReadIntoSlots(file) > 0) {
            if (file.Error() != 0) {
                return FileFailed(file, step);
            }
            continue;
        }
        const std::uint64_t nBlock = m_nSent + 1;
        unsigned short n = 0;
        try {
            WindowSlot* pSlot = FreeSlot();
            if (pSlot == nullptr) {
                break;  // the file grew past what the budget has room for
            }
            n = ReadInto(*pSlot, file);
        } catch (const std::bad_alloc&) {
            // This transfer ends; the server and its other transfers go on.
            return FileFailed(ENOMEM, step);
        }
        if (file.Error() != 0) {
            return FileFailed(file, step);
        }
        m_nSent = nBlock;
        if (n < m_nBlockSize) {
            m_nFinal = nBlock;
        }
    }
    return std::nullopt;
}

void NegotiatedTransfer::MapWindow() {
    // The mapping holds the file at the size its open found: the last block
    // is the one shorter than the block size, empty when the size is a
    // multiple of it.
    const std::uint64_t nSize = m_mapping.size();
    while (m_nFinal == 0 && m_nSent < m_nAcked + m_nInFlightMax) {
        WindowSlot& slot = *FreeSlot();
        const std::uint64_t nBlock = m_nSent + 1;
        const std::uint64_t nAt = std::min(nSize, (nBlock - 1) * m_nBlockSize);
        const auto n =
            static_cast<std::uint16_t>(std::min<std::uint64_t>(m_nBlockSize, nSize - nAt));
        Put16(slot.header.data(), kOpData);
        Put16(slot.header.data() + 2, static_cast<std::uint16_t>(nBlock));
        slot.pMapped = m_mapping.data() + nAt;
        slot.nLen = n;
        m_nSent = nBlock;
        if (n < m_nBlockSize) {
            m_nFinal = nBlock;
        }
    }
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

NegotiatedTransfer::WindowSlot* NegotiatedTransfer::FreeSlot() {
    const std::uint64_t nInFlight = m_nSent - m_nAcked;
    if (nInFlight < m_slots.size()) {
        return &m_slots[(m_nHead + nInFlight) % m_slots.size()];
    }
    if (m_eSource != Source::Mapping && m_slots.size() >= m_nSlotsReserved) {
        // Only a file that grew since it was opened has more blocks than were
        // reserved for.
        if (m_pMemory != nullptr && !m_pMemory->TryReserve(SlotSize())) {
            return nullptr;
        }
        ++m_nSlotsReserved;
    }
    // Every slot is in flight: the new one goes after the last of them. The
    // slots move, their packets do not.
    if (m_nHead == 0) {
        return &m_slots.emplace_back();
    }
    WindowSlot& slot = *m_slots.emplace(m_slots.begin() + static_cast<std::ptrdiff_t>(m_nHead));
    ++m_nHead;
    return &slot;
}

unsigned short NegotiatedTransfer::ReadInto(WindowSlot& slot, BlockFile& file) {
    const std::uint64_t nBlock = m_nSent + 1;
    const bool bWhole = slot.nCapacity >= SlotSize();
    unsigned char* pData = bWhole ? slot.pPacket.get() + kHeaderSize : s_firstBlock;
    const unsigned short n = file.ReadBlock(reinterpret_cast<char*>(pData));
    if (file.Error() != 0) {
        return n;
    }
    if (!bWhole && slot.nCapacity < kHeaderSize + n) {
        auto pPacket = std::make_unique_for_overwrite<unsigned char[]>(kHeaderSize + n);
        std::memcpy(pPacket.get() + kHeaderSize, s_firstBlock, n);
        if (m_pMemory != nullptr) {
            m_pMemory->Drop(slot.nCapacity);
            m_pMemory->Hold(kHeaderSize + n);
        }
        slot.pPacket = std::move(pPacket);
        slot.nCapacity = kHeaderSize + n;
    } else if (!bWhole) {
        std::memcpy(slot.pPacket.get() + kHeaderSize, s_firstBlock, n);
    }
    Put16(slot.pPacket.get(), kOpData);
    Put16(slot.pPacket.get() + 2, static_cast<std::uint16_t>(nBlock));
    slot.nLen = n;
    return n;
}

std::uint64_t NegotiatedTransfer::ReadIntoSlots(BlockFile& file) {
    constexpr std::size_t kMaxBlocks = 64;
    std::array<char*, kMaxBlocks> buffers{};
    std::array<unsigned short, kMaxBlocks> lens{};
    const std::uint64_t nInFlight = m_nSent - m_nAcked;
    const std::uint64_t nRoom =
        std::min<std::uint64_t>(m_nAcked + m_nInFlightMax - m_nSent, kMaxBlocks);
    std::size_t nSlots = 0;
    while (nSlots < nRoom && nInFlight + nSlots < m_slots.size()) {
        WindowSlot& slot = m_slots[(m_nHead + nInFlight + nSlots) % m_slots.size()];
        if (slot.nCapacity < SlotSize()) {
            break;
        }
        buffers[nSlots++] = reinterpret_cast<char*>(slot.pPacket.get() + kHeaderSize);
    }
    if (nSlots < 2) {
        return 0;
    }
    const std::size_t nRead =
        file.ReadBlocks({buffers.data(), nSlots}, {lens.data(), nSlots}, m_nBlockSize);
    if (file.Error() != 0) {
        return std::max<std::size_t>(nRead, 1);
    }
    for (std::size_t i = 0; i < nRead; ++i) {
        WindowSlot& slot = m_slots[(m_nHead + nInFlight + i) % m_slots.size()];
        const std::uint64_t nBlock = m_nSent + 1;
        Put16(slot.pPacket.get(), kOpData);
        Put16(slot.pPacket.get() + 2, static_cast<std::uint16_t>(nBlock));
        slot.nLen = lens[i];
        m_nSent = nBlock;
        if (lens[i] < m_nBlockSize) {
            m_nFinal = nBlock;
            break;
        }
    }
    return nRead;
}

NegotiatedTransfer::Outcome NegotiatedTransfer::FileFailed(const BlockFile& file, Step& step) {
    return FileFailed(file.Error(), step);
}

NegotiatedTransfer::Outcome NegotiatedTransfer::FileFailed(int nError, Step& step) {
    m_nPacketLen = BuildFileErrorPacket(m_Packet, sizeof m_Packet, nError);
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
