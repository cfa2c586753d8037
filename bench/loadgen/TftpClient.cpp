/*
 * Runs one TFTP transfer at a time as a state machine on a non-blocking socket. Begin opens the
 * socket and sends the request; from then on the owner calls OnReadable when data is waiting and
 * OnDue once the time given by Due has come. HandleDatagram passes each packet to OnData, OnOack
 * or OnAck, which build the next packet in m_packet. That buffer keeps the last packet built, so a
 * retransmission is simply another Transmit. End closes the socket and stores the result for
 * TakeOutcome, after which Begin can start the next transfer.
 */
#include "TftpClient.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "TftpWire.h"

namespace kestrin::bench {

namespace {

using kestrin::test::Get16;
using kestrin::test::kBlockBytes;
using kestrin::test::kHeaderBytes;
using kestrin::test::kOpAck;
using kestrin::test::kOpData;
using kestrin::test::kOpError;
using kestrin::test::kOpOack;
using kestrin::test::kOpRrq;
using kestrin::test::kOpWrq;
using kestrin::test::Put16;

constexpr std::size_t kMaxDatagram = 65464 + kHeaderBytes;

// Appends "name\0value\0" to a request.
std::size_t AppendOption(std::uint8_t* p, const char* pszName, const std::string& strValue) {
    // Both lengths include the terminating zero. The caller must leave enough room at p, as
    // nothing is checked here.
    const std::size_t nName = std::strlen(pszName) + 1;
    std::memcpy(p, pszName, nName);
    std::memcpy(p + nName, strValue.c_str(), strValue.size() + 1);
    return nName + strValue.size() + 1;
}

}  // namespace

TftpClient::TftpClient(const TransferPlan& plan, std::string strRemote)
    : m_plan(plan),
      m_strRemote(std::move(strRemote)),
      m_packet(plan.bUpload && plan.nBlksize > 0
                   ? kHeaderBytes + static_cast<std::size_t>(plan.nBlksize)
                   : 1024) {}

TftpClient::~TftpClient() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

// Resets all state of the previous transfer, which must have ended, because m_fd is overwritten
// without being closed. Returns the new socket, or -errno with SocketFailure already stored as the
// outcome.
int TftpClient::Begin(Clock::time_point now) {
    m_nServerPort = 0;
    // In a download this is the next block expected; in an upload it is the last block sent, where
    // 0 stands for the request itself, so that ACK 0 releases block 1.
    m_nBlock = m_plan.bUpload ? 0 : 1;
    m_nOffset = 0;
    m_bLastBlock = false;
    m_bSendPending = false;
    m_nRetries = 0;
    m_nRetransmissions = 0;
    m_started = now;
    m_outcome.reset();
    // The classic values hold until an OACK changes them, so a server that ignores the options is
    // still understood.
    m_nBlockSize = kBlockBytes;
    m_nWindow = 1;
    m_nUnacked = 0;
    m_bGapAcked = false;
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        const int nError = -errno;
        m_outcome = TransferOutcome::SocketFailure;
        return nError;
    }
    if (m_plan.nReceiveBuffer > 0) {
        // Beyond net.core.rmem_max when privileged, else what is allowed.
        if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &m_plan.nReceiveBuffer,
                         sizeof m_plan.nReceiveBuffer) != 0) {
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &m_plan.nReceiveBuffer,
                         sizeof m_plan.nReceiveBuffer);
        }
    }

    const char* pszMode = m_plan.bNetascii ? "netascii" : "octet";
    // The request is the opcode, then name and mode, each ending in a zero: "a.bin" in octet mode
    // takes 2 + 6 + 6 = 14 bytes before any options.
    Put16(m_packet.data(), m_plan.bUpload ? kOpWrq : kOpRrq);
    std::size_t nLen = 2;
    // The options parser keeps names short enough for the packet buffer.
    std::memcpy(m_packet.data() + nLen, m_strRemote.c_str(), m_strRemote.size() + 1);
    nLen += m_strRemote.size() + 1;
    std::memcpy(m_packet.data() + nLen, pszMode, std::strlen(pszMode) + 1);
    nLen += std::strlen(pszMode) + 1;
    if (m_plan.nBlksize > 0) {
        nLen += AppendOption(m_packet.data() + nLen, "blksize", std::to_string(m_plan.nBlksize));
    }
    if (m_plan.nWindowsize > 0) {
        nLen +=
            AppendOption(m_packet.data() + nLen, "windowsize", std::to_string(m_plan.nWindowsize));
    }
    if (m_plan.bTsize) {
        // A read asks with 0; a write announces its size.
        nLen += AppendOption(m_packet.data() + nLen, "tsize",
                             std::to_string(m_plan.bUpload ? m_plan.pWire->size() : 0));
    }
    m_nPacketLen = nLen;
    Transmit();
    m_due = now + m_plan.retry;
    return m_fd;
}

void TftpClient::OnReadable(Clock::time_point now) {
    // One buffer for every client of the loop: a datagram is handled before
    // the next is read.
    static thread_local std::array<std::uint8_t, kMaxDatagram> buffer{};
    // Bounded, so one busy client cannot starve the others.
    for (int i = 0; i < 16 && Running(); ++i) {
        sockaddr_in from{};
        socklen_t nFromLen = sizeof from;
        // MSG_TRUNC makes recvfrom return the datagram's real length, so one that was cut to fit
        // the buffer is recognised below and dropped.
        const ssize_t nGot = ::recvfrom(m_fd, buffer.data(), buffer.size(), MSG_TRUNC,
                                        reinterpret_cast<sockaddr*>(&from), &nFromLen);
        if (nGot < 0) {
            return;  // EAGAIN, or an ICMP error that the retransmission covers
        }
        if (from.sin_addr.s_addr != m_plan.server.sin_addr.s_addr ||
            static_cast<std::size_t>(nGot) > buffer.size()) {
            continue;
        }
        const std::uint16_t nPort = ntohs(from.sin_port);
        // The server answers from a port of its own choosing. The first datagram from its address
        // fixes that port, and Transmit sends there from then on.
        if (m_nServerPort == 0) {
            m_nServerPort = nPort;
        } else if (nPort != m_nServerPort) {
            continue;  // a stranger, or the service port answering a late request
        }
        HandleDatagram(buffer.data(), static_cast<std::size_t>(nGot), now);
    }
}

void TftpClient::HandleDatagram(const std::uint8_t* pData, std::size_t nLen,
                                Clock::time_point now) {
    if (nLen < kHeaderBytes) {
        return;
    }
    switch (Get16(pData)) {
        case kOpError:
            End(TransferOutcome::ErrorReply);
            return;
        case kOpOack:
            OnOack(pData + 2, nLen - 2, now);
            return;
        case kOpData:
            // DATA longer than the block size in force is dropped without ending the transfer.
            if (!m_plan.bUpload && nLen <= kHeaderBytes + m_nBlockSize) {
                OnData(Get16(pData + 2), pData + kHeaderBytes, nLen - kHeaderBytes, now);
            }
            return;
        case kOpAck:
            if (m_plan.bUpload) {
                OnAck(Get16(pData + 2), now);
            }
            return;
        default:
            return;
    }
}

void TftpClient::OnData(std::uint16_t nBlock, const std::uint8_t* pData, std::size_t nLen,
                        Clock::time_point now) {
    if (nBlock != m_nBlock) {
        if (m_nWindow == 1) {
            // A repeat of the block already acknowledged: our ACK was lost or late.
            if (static_cast<std::uint16_t>(m_nBlock - 1) == nBlock && !m_bSendPending) {
                Transmit();
                ++m_nRetransmissions;
            }
            return;
        }
        // A block after a gap: the server hears once which block came last
        // in order and resends from there; an earlier block is a duplicate.
        const auto nAhead = static_cast<std::uint16_t>(nBlock - m_nBlock);
        // The 16-bit difference tells ahead from behind even across the wrap. With block 5
        // expected, block 7 gives 2 and is a gap, while block 3 gives 65534 and is ignored.
        // m_bGapAcked keeps the rest of the same window from causing further ACKs until a block
        // arrives in order.
        if (nAhead < 0x8000 && !m_bGapAcked && !m_bSendPending) {
            m_bGapAcked = true;
            m_nUnacked = 0;
            PrepareAck();
            Transmit();
            ++m_nRetransmissions;
            m_due = now + m_plan.retry;
        }
        return;
    }
    const std::string& wire = *m_plan.pWire;
    // The length is compared first, so that memcmp stays inside the expected bytes. m_nOffset
    // never passes their size, so the subtraction cannot wrap.
    if (nLen > wire.size() - m_nOffset || std::memcmp(wire.data() + m_nOffset, pData, nLen) != 0) {
        End(TransferOutcome::WrongContent);
        return;
    }
    m_nOffset += nLen;
    // A block shorter than the block size ends the transfer, so 1024 bytes in 512-byte blocks need
    // an empty third one. If it comes before all expected bytes are in, the download was cut
    // short.
    m_bLastBlock = nLen < m_nBlockSize;
    if (m_bLastBlock && m_nOffset != wire.size()) {
        End(TransferOutcome::WrongContent);
        return;
    }
    ++m_nBlock;
    m_bGapAcked = false;
    // With a window of 4, blocks 1 to 3 only renew the deadline and block 4 sends the ACK. The
    // last block is acknowledged at once, however full its window is.
    if (++m_nUnacked < m_nWindow && !m_bLastBlock) {
        m_nRetries = 0;
        m_due = now + m_plan.retry;
        return;  // the window's ACK comes with its last block
    }
    m_nUnacked = 0;
    PrepareAck();
    SendPrepared(now);
}

// Acknowledges the block before the expected one, which is ACK 0 while block 1 is still awaited.
void TftpClient::PrepareAck() {
    Put16(m_packet.data(), kOpAck);
    Put16(m_packet.data() + 2, static_cast<std::uint16_t>(m_nBlock - 1));
    m_nPacketLen = kHeaderBytes;
}

void TftpClient::OnOack(const std::uint8_t* pData, std::size_t nLen, Clock::time_point now) {
    // Only the answer to the request counts; a repeated OACK is answered by
    // the retransmission of what followed the first.
    const bool bFirst = m_plan.bUpload ? m_nBlock == 0 && !m_bSendPending
                                       : m_nBlock == 1 && m_nOffset == 0 && m_nUnacked == 0;
    if (!bFirst) {
        return;
    }
    const auto* pEnd = pData + nLen;
    // Walks the name and value pairs; one without its closing zero ends the walk, and the pairs
    // before it still count.
    while (pData < pEnd) {
        const auto* pNameEnd = std::find(pData, pEnd, std::uint8_t{0});
        if (pNameEnd == pEnd) {
            break;
        }
        const auto* pValue = pNameEnd + 1;
        const auto* pValueEnd = std::find(pValue, pEnd, std::uint8_t{0});
        if (pValueEnd == pEnd) {
            break;
        }
        std::string strName(pData, pNameEnd);
        std::transform(strName.begin(), strName.end(), strName.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const long nValue = std::strtol(std::string(pValue, pValueEnd).c_str(), nullptr, 10);
        // A server may lower a requested value but not raise it. An option that was not requested
        // has a limit of 0 here, so no value for it is accepted, and text that is not a number
        // reads as 0 and is refused too.
        if (strName == "blksize" && nValue >= 8 && nValue <= m_plan.nBlksize) {
            m_nBlockSize = static_cast<std::size_t>(nValue);
        } else if (strName == "windowsize" && nValue >= 1 && nValue <= m_plan.nWindowsize) {
            m_nWindow = static_cast<int>(nValue);
        }
        pData = pValueEnd + 1;
    }
    if (m_plan.bUpload) {
        OnAck(0, now);  // the OACK stands for ACK 0
        return;
    }
    m_nUnacked = 0;
    PrepareAck();  // ACK 0
    SendPrepared(now);
}

void TftpClient::OnAck(std::uint16_t nBlock, Clock::time_point now) {
    // Answering a repeated ACK would send the following block twice. While a paced send is
    // pending, m_nBlock already names a block that has not gone out, so no ACK can be meant for
    // it.
    if (nBlock != m_nBlock || m_bSendPending) {
        return;  // a repeated ACK
    }
    if (m_bLastBlock) {
        End(TransferOutcome::Completed);
        return;
    }
    const std::string& wire = *m_plan.pWire;
    // A 1000-byte file goes out as 512 and 488 bytes; one of 1024 bytes ends with an empty block,
    // because only a short block marks the end.
    const std::size_t nChunk = std::min(m_nBlockSize, wire.size() - m_nOffset);
    ++m_nBlock;
    Put16(m_packet.data(), kOpData);
    Put16(m_packet.data() + 2, m_nBlock);
    std::memcpy(m_packet.data() + kHeaderBytes, wire.data() + m_nOffset, nChunk);
    m_nPacketLen = kHeaderBytes + nChunk;
    m_nOffset += nChunk;
    m_bLastBlock = nChunk < m_nBlockSize;
    SendPrepared(now);
}

void TftpClient::SendPrepared(Clock::time_point now) {
    // A new packet means the transfer has moved on, so the count of retries starts over.
    m_nRetries = 0;
    if (m_plan.pace.count() > 0) {
        m_bSendPending = true;
        m_due = now + m_plan.pace;
        return;
    }
    Transmit();
    // The final ACK of a download needs no answer.
    if (!m_plan.bUpload && m_bLastBlock) {
        End(TransferOutcome::Completed);
        return;
    }
    m_due = now + m_plan.retry;
}

void TftpClient::OnDue(Clock::time_point now) {
    if (!Running() || now < m_due) {
        return;
    }
    // The one deadline has two meanings: here the pace has run out and the prepared packet goes
    // out for the first time; below, the server has been silent for too long.
    if (m_bSendPending) {
        m_bSendPending = false;
        Transmit();
        if (!m_plan.bUpload && m_bLastBlock) {
            End(TransferOutcome::Completed);
            return;
        }
        m_due = now + m_plan.retry;
        return;
    }
    // With nMaxRetries 8 and a retry time of 1000 ms, the packet is repeated after 1 to 8 seconds
    // and the transfer gives up after 9.
    if (++m_nRetries > m_plan.nMaxRetries) {
        End(TransferOutcome::TimedOut);
        return;
    }
    if (!m_plan.bUpload && m_nUnacked > 0) {
        // Part of a window came: the server resends from the block after it.
        m_nUnacked = 0;
        PrepareAck();
    }
    Transmit();
    ++m_nRetransmissions;
    m_due = now + m_plan.retry;
}

void TftpClient::Transmit() {
    sockaddr_in to = m_plan.server;
    // Until the first answer there is no such port, so a repeated request goes to the service port
    // again.
    if (m_nServerPort != 0) {
        to.sin_port = htons(m_nServerPort);
    }
    // A failed send is covered by the retransmission, as a lost datagram is.
    ::sendto(m_fd, m_packet.data(), m_nPacketLen, 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
}

std::optional<TftpClient::Clock::time_point> TftpClient::Due() const {
    if (!Running()) {
        return std::nullopt;
    }
    return m_due;
}

// The descriptor is gone after this, so callers return at once; -1 keeps the destructor from
// closing it a second time.
void TftpClient::End(TransferOutcome eOutcome) {
    m_outcome = eOutcome;
    ::close(m_fd);
    m_fd = -1;
}

std::optional<TransferOutcome> TftpClient::TakeOutcome() {
    // Hands the result out once; a second call returns nothing until another transfer has ended.
    return std::exchange(m_outcome, std::nullopt);
}

}  // namespace kestrin::bench
