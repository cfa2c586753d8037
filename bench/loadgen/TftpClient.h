#pragma once

#include <netinet/in.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::bench {

// What every client of a run does: the same server, direction, mode and
// content, the same pacing and retransmission.
struct TransferPlan {
    sockaddr_in server{};
    bool bUpload = false;
    bool bNetascii = false;
    // The bytes as they travel: the expected download, or the upload to send.
    const std::string* pWire = nullptr;
    std::chrono::milliseconds pace{0};
    std::chrono::milliseconds retry{1000};
    int nMaxRetries = 8;
    // Options asked for in the request (0 / false: not asked).
    int nBlksize = 0;
    int nWindowsize = 0;
    bool bTsize = false;
    int nReceiveBuffer = 0;  // SO_RCVBUF of each socket, 0 for the kernel's
};

enum class TransferOutcome { Completed, TimedOut, WrongContent, ErrorReply, SocketFailure };

// One TFTP client running one transfer at a time on a non-blocking socket of
// its own (a fresh one, so a fresh port, per transfer). It acknowledges every
// DATA (or sends every DATA of an upload), checks each downloaded block
// against the expected bytes as it arrives, waits `pace` before each ACK or
// DATA when asked, and resends its last packet when the server is silent.
// With options it takes what the OACK grants: blocks of that size, and on a
// download an ACK per window (and at once on a gap, for the last block in
// order), as RFC 7440 has a client do.
class TftpClient {
  public:
    using Clock = std::chrono::steady_clock;

    TftpClient(const TransferPlan& plan, std::string strRemote);
    ~TftpClient();
    TftpClient(const TftpClient&) = delete;
    TftpClient& operator=(const TftpClient&) = delete;

    // Opens a socket and sends the request. Returns the socket, or a negative
    // errno when none could be opened (the transfer then ended as failed).
    int Begin(Clock::time_point now);

    // The socket has datagrams to read.
    void OnReadable(Clock::time_point now);

    // The due time has come (or passed).
    void OnDue(Clock::time_point now);

    // When the client next needs OnDue, while a transfer runs.
    std::optional<Clock::time_point> Due() const;

    // The outcome of the transfer that just ended, once; its socket is closed.
    std::optional<TransferOutcome> TakeOutcome();

    bool Running() const { return m_fd >= 0; }
    // Whether the server has answered the running transfer at least once.
    bool HeardServer() const { return m_nServerPort != 0; }
    Clock::time_point StartedAt() const { return m_started; }
    // Of the running (or just ended) transfer.
    std::uint64_t Retransmissions() const { return m_nRetransmissions; }

  private:
    void HandleDatagram(const std::uint8_t* pData, std::size_t nLen, Clock::time_point now);
    void OnData(std::uint16_t nBlock, const std::uint8_t* pData, std::size_t nLen,
                Clock::time_point now);
    void OnAck(std::uint16_t nBlock, Clock::time_point now);
    void OnOack(const std::uint8_t* pData, std::size_t nLen, Clock::time_point now);
    // Prepares the ACK of the last block received in order.
    void PrepareAck();
    // Sends the prepared packet now, or after the pace.
    void SendPrepared(Clock::time_point now);
    void Transmit();
    void End(TransferOutcome eOutcome);

    const TransferPlan& m_plan;
    std::string m_strRemote;
    int m_fd = -1;
    std::uint16_t m_nServerPort = 0;  // the transfer's port, learnt from the first reply
    std::uint16_t m_nBlock = 0;       // download: next DATA expected; upload: last DATA sent
    std::size_t m_nOffset = 0;        // bytes of the wire form checked or sent
    bool m_bLastBlock = false;        // the final DATA has been received or sent
    bool m_bSendPending = false;      // the prepared packet waits for its pace
    int m_nRetries = 0;
    std::uint64_t m_nRetransmissions = 0;
    Clock::time_point m_started;
    Clock::time_point m_due;
    std::optional<TransferOutcome> m_outcome;
    std::size_t m_nBlockSize = 512;  // granted by the OACK, else the classic size
    int m_nWindow = 1;               // download: blocks per ACK
    int m_nUnacked = 0;              // download: blocks in order since the last ACK
    bool m_bGapAcked = false;        // download: the gap in this window was answered
    // A request may be longer than a classic DATA; an upload's DATA as long
    // as the largest block.
    std::vector<std::uint8_t> m_packet;
    std::size_t m_nPacketLen = 0;
};

}  // namespace kestrin::bench
