/*
 * Speaks the client's side of TFTP over a loopback UDP socket, packet by packet, so that a test
 * decides what is sent and when. SendRequest goes to the server's port and clears m_nTransferPort;
 * the next datagram that Receive accepts sets it to the sender's port, where acknowledgements,
 * data and errors then go. A successful Receive therefore has to come between a request and the
 * first of these. Download runs the whole exchange for one file.
 */
#include "TftpTestClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QTest>
#include <cerrno>

namespace dispens::test {
namespace {

void Append16(QByteArray& bytes, std::uint16_t n) {
    bytes.append(static_cast<char>(n >> 8));
    bytes.append(static_cast<char>(n & 0xff));
}

std::uint16_t Get16(const QByteArray& bytes, qsizetype at) {
    // The casts matter where char is signed: a low byte of 0xff would otherwise extend to a
    // negative number and overwrite the high byte.
    return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                                      static_cast<unsigned char>(bytes[at + 1]));
}

sockaddr_in Loopback(std::uint16_t nPort) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(nPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

}  // namespace

TftpTestClient::TftpTestClient(std::uint16_t nServerPort) : m_nServerPort(nServerPort) {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Port 0 lets the system pick a free one.
    const sockaddr_in addr = Loopback(0);
    if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(m_fd);
        // Marks the client as unusable; Receive then returns false at once.
        m_fd = -1;
    }
}

TftpTestClient::~TftpTestClient() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void TftpTestClient::SendTo(std::uint16_t nPort, const QByteArray& datagram) {
    const sockaddr_in to = Loopback(nPort);
    ::sendto(m_fd, datagram.constData(), static_cast<size_t>(datagram.size()), 0,
             reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void TftpTestClient::SendRequest(Opcode opcode, const QByteArray& name, const QByteArray& mode,
                                 const QList<QByteArray>& options) {
    QByteArray packet;
    Append16(packet, opcode);
    packet.append(name).append('\0').append(mode).append('\0');
    // The options form a flat list of name, value, name, value, each closed by a zero byte like
    // the file name and the mode.
    for (const QByteArray& field : options) {
        packet.append(field).append('\0');
    }
    m_nTransferPort = 0;
    SendTo(m_nServerPort, packet);
}

void TftpTestClient::SendAck(std::uint16_t nBlock) {
    QByteArray packet;
    Append16(packet, Ack);
    Append16(packet, nBlock);
    SendTo(m_nTransferPort, packet);
}

void TftpTestClient::SendData(std::uint16_t nBlock, const QByteArray& data) {
    QByteArray packet;
    Append16(packet, Data);
    Append16(packet, nBlock);
    packet.append(data);
    SendTo(m_nTransferPort, packet);
}

void TftpTestClient::SendError(std::uint16_t nCode, const QByteArray& message) {
    QByteArray packet;
    Append16(packet, Error);
    Append16(packet, nCode);
    packet.append(message).append('\0');
    SendTo(m_nTransferPort, packet);
}

bool TftpTestClient::Receive(Packet& packet, int nTimeoutMs) {
    const QDeadlineTimer deadline(nTimeoutMs);
    // A longer datagram would be cut off, so with the 4 header bytes a block of up to 2044 bytes
    // arrives whole.
    QByteArray buffer(2048, '\0');
    while (m_fd >= 0) {
        sockaddr_in from{};
        socklen_t nFromLen = sizeof from;
        const ssize_t nLen = ::recvfrom(m_fd, buffer.data(), static_cast<size_t>(buffer.size()), 0,
                                        reinterpret_cast<sockaddr*>(&from), &nFromLen);
        // Nothing waiting (-1) and datagrams too short for a header are both treated as nothing
        // received.
        if (nLen >= 4) {
            // A TFTP server answers a request from a port chosen for the transfer, not from the
            // one the request went to.
            if (m_nTransferPort == 0) {
                m_nTransferPort = ntohs(from.sin_port);
            }
            packet.opcode = Get16(buffer, 0);
            // In an Error packet this field holds the error code.
            packet.block = Get16(buffer, 2);
            packet.data = buffer.mid(4, nLen - 4);
            if (packet.opcode == Error && packet.data.endsWith('\0')) {
                packet.data.chop(1);
            }
            return true;
        }
        // Checked after an attempt to read, so a timeout of 0 still polls once.
        if (deadline.hasExpired()) {
            return false;
        }
        // Keeps the Qt event loop running, so that a server in the same thread can answer; a plain
        // sleep would hold it up.
        QTest::qWait(2);
    }
    return false;
}

bool TftpTestClient::Download(const QByteArray& name, const QByteArray& mode, QByteArray& content,
                              int nMaxBlocks) {
    content.clear();
    SendRequest(Rrq, name, mode);
    for (int i = 1; i <= nMaxBlocks; ++i) {
        Packet packet;
        // The cast follows the 16-bit block number as it wraps: the 65536th block is expected as
        // 0. A repeated or skipped block fails the download.
        if (!Receive(packet) || packet.opcode != Data ||
            packet.block != static_cast<std::uint16_t>(i)) {
            return false;
        }
        content.append(packet.data);
        SendAck(packet.block);
        // No options are requested, so blocks have 512 bytes and a shorter one is the last. A file
        // of 1024 bytes takes three, the third empty, and nMaxBlocks has to allow for it.
        if (packet.data.size() < 512) {
            return true;
        }
    }
    return false;
}

}  // namespace dispens::test
