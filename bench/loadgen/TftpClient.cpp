#include "TftpClient.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace kestrin::bench {

namespace {

constexpr std::size_t kBlockSize = 512;
constexpr std::uint16_t kOpRrq = 1;
constexpr std::uint16_t kOpWrq = 2;
constexpr std::uint16_t kOpData = 3;
constexpr std::uint16_t kOpAck = 4;
constexpr std::uint16_t kOpError = 5;

std::uint16_t ReadU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

void WriteU16(std::uint8_t* p, std::uint16_t n) {
    p[0] = static_cast<std::uint8_t>(n >> 8);
    p[1] = static_cast<std::uint8_t>(n & 0xff);
}

}  // namespace

TftpClient::TftpClient(const TransferPlan& plan, std::string strRemote)
    : m_plan(plan), m_strRemote(std::move(strRemote)) {}

TftpClient::~TftpClient() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

int TftpClient::Begin(Clock::time_point now) {
    m_nServerPort = 0;
    m_nBlock = m_plan.bUpload ? 0 : 1;
    m_nOffset = 0;
    m_bLastBlock = false;
    m_bSendPending = false;
    m_nRetries = 0;
    m_nRetransmissions = 0;
    m_started = now;
    m_outcome.reset();
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        const int nError = -errno;
        m_outcome = TransferOutcome::SocketFailure;
        return nError;
    }

    const char* pszMode = m_plan.bNetascii ? "netascii" : "octet";
    WriteU16(m_packet.data(), m_plan.bUpload ? kOpWrq : kOpRrq);
    std::size_t nLen = 2;
    // The options parser keeps names short enough for the packet buffer.
    std::memcpy(m_packet.data() + nLen, m_strRemote.c_str(), m_strRemote.size() + 1);
    nLen += m_strRemote.size() + 1;
    std::memcpy(m_packet.data() + nLen, pszMode, std::strlen(pszMode) + 1);
    nLen += std::strlen(pszMode) + 1;
    m_nPacketLen = nLen;
    Transmit();
    m_due = now + m_plan.retry;
    return m_fd;
}

void TftpClient::OnReadable(Clock::time_point now) {
    std::array<std::uint8_t, 1024> buffer{};
    // Bounded, so one busy client cannot starve the others.
    for (int i = 0; i < 16 && Running(); ++i) {
        sockaddr_in from{};
        socklen_t nFromLen = sizeof from;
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
    if (nLen < 4) {
        return;
    }
    switch (ReadU16(pData)) {
        case kOpError:
            End(TransferOutcome::ErrorReply);
            return;
        case kOpData:
            if (!m_plan.bUpload && nLen <= 4 + kBlockSize) {
                OnData(ReadU16(pData + 2), pData + 4, nLen - 4, now);
            }
            return;
        case kOpAck:
            if (m_plan.bUpload) {
                OnAck(ReadU16(pData + 2), now);
            }
            return;
        default:
            return;
    }
}

void TftpClient::OnData(std::uint16_t nBlock, const std::uint8_t* pData, std::size_t nLen,
                        Clock::time_point now) {
    if (nBlock != m_nBlock) {
        // A repeat of the block already acknowledged: our ACK was lost or late.
        if (static_cast<std::uint16_t>(m_nBlock - 1) == nBlock && !m_bSendPending) {
            Transmit();
            ++m_nRetransmissions;
        }
        return;
    }
    const std::string& wire = *m_plan.pWire;
    if (nLen > wire.size() - m_nOffset || std::memcmp(wire.data() + m_nOffset, pData, nLen) != 0) {
        End(TransferOutcome::WrongContent);
        return;
    }
    m_nOffset += nLen;
    m_bLastBlock = nLen < kBlockSize;
    if (m_bLastBlock && m_nOffset != wire.size()) {
        End(TransferOutcome::WrongContent);
        return;
    }
    WriteU16(m_packet.data(), kOpAck);
    WriteU16(m_packet.data() + 2, nBlock);
    m_nPacketLen = 4;
    ++m_nBlock;
    SendPrepared(now);
}

void TftpClient::OnAck(std::uint16_t nBlock, Clock::time_point now) {
    if (nBlock != m_nBlock || m_bSendPending) {
        return;  // a repeated ACK
    }
    if (m_bLastBlock) {
        End(TransferOutcome::Completed);
        return;
    }
    const std::string& wire = *m_plan.pWire;
    const std::size_t nChunk = std::min(kBlockSize, wire.size() - m_nOffset);
    ++m_nBlock;
    WriteU16(m_packet.data(), kOpData);
    WriteU16(m_packet.data() + 2, m_nBlock);
    std::memcpy(m_packet.data() + 4, wire.data() + m_nOffset, nChunk);
    m_nPacketLen = 4 + nChunk;
    m_nOffset += nChunk;
    m_bLastBlock = nChunk < kBlockSize;
    SendPrepared(now);
}

void TftpClient::SendPrepared(Clock::time_point now) {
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
    if (++m_nRetries > m_plan.nMaxRetries) {
        End(TransferOutcome::TimedOut);
        return;
    }
    Transmit();
    ++m_nRetransmissions;
    m_due = now + m_plan.retry;
}

void TftpClient::Transmit() {
    sockaddr_in to = m_plan.server;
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

void TftpClient::End(TransferOutcome eOutcome) {
    m_outcome = eOutcome;
    ::close(m_fd);
    m_fd = -1;
}

std::optional<TransferOutcome> TftpClient::TakeOutcome() {
    return std::exchange(m_outcome, std::nullopt);
}

}  // namespace kestrin::bench
