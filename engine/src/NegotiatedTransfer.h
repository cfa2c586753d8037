#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Options.h"
#include "RtoEstimator.h"
#include "TftpPacket.h"
#include "TransferCore.h"

namespace kestrin::core {

// What a transfer under the server's option policy runs with.
struct Negotiation {
    GrantedOptions granted;  // all empty: no OACK, 512-byte blocks in lock-step
    unsigned nRtoMinMs = 250;
    unsigned nRtoMaxMs = 5000;
    // Silence after which the transfer gives up.
    unsigned nGiveUpMs = 60000;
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

    Step Start(BlockFile& file, std::uint64_t nNowMs);
    Step OnDatagram(BlockFile& file, const unsigned char* pDatagram, std::size_t nLen,
                    std::uint64_t nNowMs);
    Step OnTimeout(std::uint64_t nNowMs);

    // A DATA packet of the window, by its block counted from 1 without
    // wrapping; valid for the blocks of the last burst.
    std::span<const unsigned char> WindowPacket(std::uint64_t nBlock) const;
    BlockNote NoteFor(std::uint64_t nBlock) const;

    std::uint16_t BlockSize() const { return m_nBlockSize; }
    std::uint16_t WindowSize() const { return m_nWindow; }
    // The largest datagram this transfer takes from its client.
    std::size_t ReceiveSize() const { return kHeaderSize + m_nBlockSize + kBlockSize; }

  private:
    using Outcome = std::optional<Ending>;

    Outcome OnAck(BlockFile& file, std::uint16_t b, std::uint64_t nNowMs, Step& step);
    Outcome OnData(BlockFile& file, std::uint16_t b, const unsigned char* pData, std::size_t n,
                   std::uint64_t nNowMs, Step& step);
    // Reads and queues new blocks up to the window's end, then sends from
    // the block after the last acknowledged one.
    Outcome SendWindow(BlockFile& file, Step& step);
    Outcome FileFailed(const BlockFile& file, Step& step);
    // How a client's ERROR ends the transfer (bNoError: its code is 0): a
    // whole file the client closed is delivered.
    Ending ClientEnded(bool bNoError) const;
    Ending ProtocolError(Ending eEnding, Step& step);
    void SendAck(std::uint64_t nBlock, Step& step);
    void Answered(std::uint64_t nNowMs);
    Step& Conclude(Outcome outcome, Step& step);
    unsigned char* Slot(std::uint64_t nBlock);
    const unsigned char* Slot(std::uint64_t nBlock) const;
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
    std::vector<unsigned char> m_window;      // the window's DATA packets
    std::vector<std::uint16_t> m_windowLens;  // their data lengths
    unsigned char m_Packet[128] = {};         // OACK, ACK or ERROR
    std::size_t m_nPacketLen = 0;
};

}  // namespace kestrin::core
