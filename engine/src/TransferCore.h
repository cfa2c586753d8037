#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>

#include "RetryTimer.h"
#include "TftpPacket.h"
#include "TftpStateTable.h"

// The protocol of one transfer, without sockets or a clock: each step takes
// an event and the time and returns what to send, what to tell the monitor,
// and whether to set the timer again or end. The shell that owns it carries
// that out.
namespace kestrin::core {

// How a transfer ends; the values are those of the broker's finish status.
enum class Ending : int {
    Success = 1,
    StateError = 2,
    SyncError = 3,
    Timeout = 4,
    FileError = 6,
    SizeQuery = 7,
};

// The file behind a transfer, as the protocol sees it.
class BlockFile {
  public:
    // Fills pBuffer with the next block of the transfer's block size (512
    // unless negotiated); 0 when no data is left. A short block after a
    // failed read is told by Error().
    virtual unsigned short ReadBlock(char* pBuffer) = 0;
    // Reads the next blocks into the buffers as ReadBlock would one after
    // the other, their lengths into lens, stopping after one shorter than
    // nBlockSize or a failure; returns how many it read, at least one. A
    // file that can reads them in one call.
    virtual std::size_t ReadBlocks(std::span<char* const> buffers, std::span<unsigned short> lens,
                                   unsigned short nBlockSize) {
        std::size_t n = 0;
        while (n < buffers.size()) {
            lens[n] = ReadBlock(buffers[n]);
            if (lens[n++] < nBlockSize || Error() != 0) {
                break;
            }
        }
        return n;
    }
    // The file's bytes where they lie in memory already (a read-only
    // mapping of it), for a download that sends its blocks from there
    // instead of reading them; empty when it has none. The transfer never
    // reads these bytes itself, it only hands them on to be sent.
    virtual std::span<const unsigned char> Mapped() { return {}; }
    virtual bool WriteBlock(const char* pData, unsigned short nLen) = 0;
    // Puts a completely received upload in place of its target.
    virtual bool Commit() = 0;
    // The errno of the first failure; 0 if none.
    virtual int Error() const = 0;

  protected:
    ~BlockFile() = default;
};

// A new block, for the monitor: sent by a download, or received and written
// by an upload.
struct BlockNote {
    bool bSent;
    std::uint16_t wBlock;
    std::uint64_t dwTotal;
    std::uint64_t dwRemaining;
};

// DATA packets a negotiated download sends in one go: nCount packets from
// block number nFirst on (counted from 1 without wrapping); those from
// nFirstNew on are sent for the first time and told to the monitor.
struct Burst {
    std::uint64_t nFirst;
    std::uint64_t nCount;
    std::uint64_t nFirstNew;
};

// A DATA packet of a download's window, sent as one datagram of its two
// parts: the whole packet in head for a block read into the window, or the
// header in head and the block in body for one sent from the file's mapping.
struct PacketParts {
    std::span<const unsigned char> head;
    std::span<const unsigned char> body;

    std::size_t Size() const { return head.size() + body.size(); }
};

// What a step asks of the shell, to be carried out in this order: a
// received block is told to the monitor, the packet is sent, a sent block is
// told to the monitor, then the timer is set again or the transfer ends.
// A step with neither leaves the timer running: the event changed nothing.
struct Step {
    std::span<const unsigned char> send;
    std::optional<Burst> burst;
    std::optional<BlockNote> note;
    std::optional<unsigned> oRearmMs;
    std::optional<Ending> oEnd;
};

class TransferCore {
  public:
    // dwFileSize counts for an octet download only.
    TransferCore(bool bRead, bool bNetascii, std::uint32_t dwFileSize);

    // The first packet: DATA 1 of a download, ACK 0 of an upload.
    Step Start(BlockFile& file, std::time_t now);
    // A datagram from the client, whole as it arrived.
    Step OnDatagram(BlockFile& file, const unsigned char* pDatagram, std::size_t nLen,
                    std::time_t now);
    // The timer set by the last step fired.
    Step OnTimeout(std::time_t now);

    bool IsRead() const { return m_bRead; }

  private:
    using Outcome = std::optional<Ending>;  // empty: the transfer goes on

    Outcome Dispatch(BlockFile& file, const unsigned char* pPacket, std::size_t nLen, Step& step);
    // b is the block before the current one, counted modulo 65536, so that
    // block 65535 comes before block 0.
    bool IsBlockBefore(std::uint16_t b) const;
    // An ACK of the block before the DATA that is out.
    bool IsRepeatedAck(const unsigned char* pPacket) const;
    Outcome OnAck(BlockFile& file, std::uint16_t b, Step& step);
    Outcome OnData(BlockFile& file, std::uint16_t b, const unsigned char* pData, std::size_t n,
                   Step& step);
    Outcome FileFailed(const BlockFile& file, Step& step);
    // Sends the n bytes already in place after m_LastPacket's header.
    void SendData(std::size_t n, std::uint16_t wBlock, Step& step);
    void SendAck(std::uint16_t wBlock, Step& step);
    // Ends the step: the timer is set again unless the transfer ends.
    Step& Conclude(Outcome outcome, Step& step, std::time_t now);

    bool m_bRead;
    bool m_bNetascii;
    RetryTimer m_Timer{};
    int m_nState = 0;
    std::uint16_t m_wBlock = 0;
    std::int16_t m_nLastLen = static_cast<std::int16_t>(kBlockSize);
    CTftpStateTable m_StateTable;
    std::uint32_t m_dwTotal = 0;
    std::uint32_t m_dwRemaining = 0;
    unsigned char m_LastPacket[kHeaderSize + kBlockSize] = {};
    std::uint16_t m_wLastPacketLen = 0;
};

}  // namespace kestrin::core
