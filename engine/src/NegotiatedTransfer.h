#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Options.h"
#include "RtoEstimator.h"
#include "TftpPacket.h"
#include "TransferCore.h"
#include "WindowMemory.h"

namespace kestrin::core {

// What a transfer under the server's option policy runs with.
struct Negotiation {
    GrantedOptions granted;  // all empty: no OACK, 512-byte blocks in lock-step
    unsigned nRtoMinMs = 250;
    unsigned nRtoMaxMs = 5000;
    // See ServerPolicy: the floor once the round trip is measured (0: none),
    // and a loss answered by its own resend.
    unsigned nRtoLinkFloorMs = 0;
    bool bResendLostOnly = false;
    // The client's round trip as an earlier transfer measured it: the timer
    // starts from it. Unset: from the estimator's first value.
    std::optional<RoundTrip> oRoundTrip;
    // Silence after which the transfer gives up.
    unsigned nGiveUpMs = 60000;
    // Where a download's window is counted: what it reserves for as long as
    // it lives and what its blocks in flight hold. nullptr: nowhere.
    WindowMemory* pWindowMemory = nullptr;
    // An octet download with a block size or window beyond the base
    // protocol's sends its blocks from the file's mapping (BlockFile's
    // Mapped) where the file has one: its window holds headers and places,
    // not copies.
    bool bSendFromMapping = false;
    // Before the client's first answer: sends of the first packet at most
    // (the first counted), and the time after it, waited out in silence
    // once the sends are spent; 0: no bound. Under a negotiated timeout the
    // time is at least the sends' intervals and one more.
    unsigned nUnansweredSendsMax = 0;
    unsigned nUnansweredGiveUpMs = 0;
    // A download puts one block in flight until its first ACK of a DATA
    // block, and one more for each block acknowledged, up to the granted
    // window: one forged ACK then brings one block, not a window. Its ACK of
    // the OACK ends no bound on a silent client; its first ACK of a DATA
    // block does. For a transfer on the shared service port, whose number
    // anyone knows.
    bool bOpenWindowByAcks = false;
};

// The protocol of one transfer under the option policy: an OACK first when
// options were granted, blocks of the granted size, a window of blocks in
// flight (RFC 7440), a millisecond retransmission timer (RFC 6298), late
// duplicates passed over, and protocol errors told to the client with
// ERROR 4. Like TransferCore it takes bytes and the time and returns what to
// do; the time here is a monotonic clock in milliseconds.
class NegotiatedTransfer {
  public:
    // nFileSize: what a download sends, for the monitor's remaining count
    // (octet) ; unused for an upload.
    NegotiatedTransfer(bool bRead, bool bNetascii, std::uint64_t nFileSize,
                       const Negotiation& negotiation);
    ~NegotiatedTransfer();
    // Its reservation and its window's packets are its own.
    NegotiatedTransfer(const NegotiatedTransfer&) = delete;
    NegotiatedTransfer& operator=(const NegotiatedTransfer&) = delete;

    // The smallest file a download sends from its mapping: below it, the
    // mapping's own system calls and page faults cost more than the copy
    // they spare (a 1 KiB file took a fifth longer mapped).
    static constexpr std::uint64_t kMappedSizeMin = std::uint64_t{256} * 1024;

    // The blocks a download's window may hold at once: the window, never
    // more than the file has blocks (netascii sends at most twice its size).
    // The transfer reserves as many slots of kHeaderSize + nBlockSize bytes.
    static std::uint64_t WindowSlots(bool bNetascii, std::uint64_t nFileSize,
                                     std::uint16_t nBlockSize, std::uint16_t nWindow);

    Step Start(BlockFile& file, std::uint64_t nNowMs);
    Step OnDatagram(BlockFile& file, const unsigned char* pDatagram, std::size_t nLen,
                    std::uint64_t nNowMs);
    Step OnTimeout(std::uint64_t nNowMs);

    // A DATA packet of the window, by its block counted from 1 without
    // wrapping; valid for the blocks of the last burst, until the next step.
    PacketParts WindowPacket(std::uint64_t nBlock) const;
    // Whether the window's blocks are sent from the file's mapping, which
    // the shell must then make sure still holds them.
    bool SendsFromMapping() const { return m_eSource == Source::Mapping; }
    BlockNote NoteFor(std::uint64_t nBlock) const;

    std::uint16_t BlockSize() const { return m_nBlockSize; }
    std::uint16_t WindowSize() const { return m_nWindow; }
    // The round trip this transfer measured, for the next one to the client.
    std::optional<RoundTrip> MeasuredRoundTrip() const { return m_rto.Measured(); }
    // The largest datagram this transfer takes from its client.
    std::size_t ReceiveSize() const { return kHeaderSize + m_nBlockSize + kBlockSize; }

  private:
    using Outcome = std::optional<Ending>;

    // One DATA packet of the window, made when the window first needs it and
    // no larger than its first block: a small file's one block takes what it
    // holds, whatever the block size.
    // A block sent from the file's mapping has its header here and its
    // bytes at pMapped, with no packet of its own.
    struct WindowSlot {
        std::unique_ptr<unsigned char[]> pPacket;
        std::size_t nCapacity = 0;  // bytes of pPacket
        std::uint16_t nLen = 0;     // data bytes after the header
        std::array<unsigned char, kHeaderSize> header{};
        const unsigned char* pMapped = nullptr;
    };
    // Where a download's blocks come from, decided at its first window.
    enum class Source : std::uint8_t { Undecided, Reads, Mapping };

    Outcome OnAck(BlockFile& file, std::uint16_t b, std::uint64_t nNowMs, Step& step);
    // An ACK of the last block acknowledged again while blocks are in
    // flight, under bResendLostOnly.
    void OnRepeatedAck(Step& step);
    // What a download sends again when its timer runs out.
    Burst TimeoutBurst() const;
    Outcome OnData(BlockFile& file, std::uint16_t b, const unsigned char* pData, std::size_t n,
                   std::uint64_t nNowMs, Step& step);
    // Reads and queues new blocks up to the window's end, then sends from
    // the block after the last acknowledged one.
    Outcome SendWindow(BlockFile& file, Step& step);
    // Takes the file's mapping when the transfer may send from one and the
    // file has it; else the blocks are read.
    void ChooseSource(BlockFile& file);
    // Queue new blocks up to the window's end: read into their slots, or
    // placed in the mapping (which throws std::bad_alloc when a slot cannot
    // be made).
    Outcome ReadWindow(BlockFile& file, Step& step);
    void MapWindow();
    Outcome FileFailed(const BlockFile& file, Step& step);
    Outcome FileFailed(int nError, Step& step);
    // The slot of the block after the last one sent: a free one, or a new
    // one while the reservation has room for it (a window sent from the
    // mapping needs none); nullptr if it has none.
    // Throws std::bad_alloc when a new slot cannot be made.
    WindowSlot* FreeSlot();
    // Reads the next block into a slot; throws std::bad_alloc when the slot
    // cannot be made large enough for it.
    unsigned short ReadInto(WindowSlot& slot, BlockFile& file);
    // How a client's ERROR ends the transfer (bNoError: its code is 0): a
    // whole file the client closed is delivered.
    Ending ClientEnded(bool bNoError) const;
    // Reads the next blocks, as many as the window has room for and whole
    // slots made for, in one call of the file; 0 when fewer than two such
    // slots are at hand (the first window, which makes them).
    std::uint64_t ReadIntoSlots(BlockFile& file);
    Ending ProtocolError(Ending eEnding, Step& step);
    void SendAck(std::uint64_t nBlock, Step& step);
    void Answered(std::uint64_t nNowMs);
    // The client has answered nothing yet, and its first packet has been
    // sent as often as such a client is given.
    bool UnansweredSendsSpent() const;
    // The client has answered nothing yet, and has had the time such a
    // client is given: the time bound, or without one, the wait after its
    // last send.
    bool UnansweredTooLong(std::uint64_t nNowMs) const;
    // The timer's next wait: the retransmission timeout, cut short where the
    // bound on an unanswered transfer's time comes first; the rest of that
    // time once its sends are spent.
    unsigned NextWaitMs(std::uint64_t nNowMs) const;
    // An ACK moved the window on by nAhead blocks: as many more may go.
    void OpenWindow(std::uint64_t nAhead);
    Step& Conclude(Outcome outcome, Step& step, std::uint64_t nNowMs);
    const WindowSlot& SlotOf(std::uint64_t nBlock) const;
    std::size_t SlotSize() const { return kHeaderSize + m_nBlockSize; }

    bool m_bRead;
    bool m_bNetascii;
    std::uint64_t m_nFileSize;
    std::uint16_t m_nBlockSize;
    std::uint16_t m_nWindow;
    unsigned m_nGiveUpMs;
    RtoEstimator m_rto;
    GrantedOptions m_granted;
    bool m_bOackOut = false;
    // Download: the last block acknowledged, the last one sent, and the final
    // one once it is known (0 while it is not). Upload: the last block
    // written in order.
    std::uint64_t m_nAcked = 0;
    std::uint64_t m_nSent = 0;
    std::uint64_t m_nFinal = 0;
    std::uint64_t m_nReceived = 0;
    bool m_bGapAcked = false;
    // When the packets now awaiting an answer went out first, and whether
    // any was sent again since (no round-trip sample then).
    std::uint64_t m_nSentAtMs = 0;
    bool m_bResent = false;
    std::uint64_t m_nLastAnswerMs = 0;
    // Until the client's first answer: when the first packet went out, how
    // many sends it has had (the first one counted), and the bounds on both.
    bool m_bAnswered = false;
    std::uint64_t m_nFirstSentMs = 0;
    unsigned m_nUnansweredSends = 1;
    unsigned m_nUnansweredSendsMax;
    unsigned m_nUnansweredGiveUpMs;
    // How many blocks may be in flight: the window, or fewer while it opens
    // as ACKs come.
    bool m_bOpenByAcks;
    std::uint16_t m_nInFlightMax;
    // A loss costs its own resend; a repeated ACK has brought its resend
    // since blocks sent only once were last acknowledged.
    bool m_bResendLostOnly;
    bool m_bRepeatAnswered = false;
    WindowMemory* m_pMemory;
    bool m_bMappingWanted;
    Source m_eSource = Source::Undecided;
    std::span<const unsigned char> m_mapping;
    // A download's window: a ring of slots, the block after the last one
    // acknowledged in m_slots[m_nHead] and the rest in flight after it.
    std::vector<WindowSlot> m_slots;
    std::size_t m_nHead = 0;
    // Slots reserved in m_pMemory, each of SlotSize() bytes.
    std::uint64_t m_nSlotsReserved = 0;
    unsigned char m_Packet[128] = {};  // OACK, ACK or ERROR
    std::size_t m_nPacketLen = 0;
};

}  // namespace kestrin::core
