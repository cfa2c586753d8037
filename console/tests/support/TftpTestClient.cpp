/*
 * Speaks TFTP to a server from within a Qt test, one packet at a time. SendRequest goes to the
 * server's port and forgets the previous transfer; the first reply Receive accepts sets
 * m_nTransferPort, where acks, data and errors are then sent, so those need a received reply
 * first. Receive polls the socket and runs Qt's event loop between looks, which lets a server
 * living on that loop answer. Download puts these together into a complete read.
 */
#include "TftpTestClient.h"

#include <QDeadlineTimer>
#include <QTest>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "Packets.h"

namespace dispens::test {
namespace {

// One look at the socket that does not wait: between looks the client runs
// Qt's event loop itself.
constexpr kestrin::test::Waiting kOneLook{.eachLook = std::chrono::milliseconds(0)};

}  // namespace

TftpTestClient::TftpTestClient(std::uint16_t nServerPort) : m_nServerPort(nServerPort) {}

// options is a flat list of names and values in turn, each ended by a zero byte: "blksize", "1024"
// becomes 13 bytes.
void TftpTestClient::SendRequest(Opcode opcode, const QByteArray& name, const QByteArray& mode,
                                 const QList<QByteArray>& options) {
    std::string strOptions;
    for (const QByteArray& field : options) {
        strOptions += field.toStdString();
        strOptions += '\0';
    }
    // A TFTP server answers from a port chosen for the transfer, so 0 marks it as not known until
    // a reply comes.
    m_nTransferPort = 0;
    m_peer.SendTo(
        m_nServerPort,
        kestrin::test::WithOptions(
            kestrin::test::Request(opcode, name.toStdString(), mode.toStdString()), strOptions));
}

void TftpTestClient::SendAck(std::uint16_t nBlock) {
    m_peer.SendTo(m_nTransferPort, kestrin::test::Ack(nBlock));
}

void TftpTestClient::SendData(std::uint16_t nBlock, const QByteArray& data) {
    m_peer.SendTo(
        m_nTransferPort,
        kestrin::test::Data(
            nBlock, std::string_view(data.constData(), static_cast<std::size_t>(data.size()))));
}

void TftpTestClient::SendError(std::uint16_t nCode, const QByteArray& message) {
    m_peer.SendTo(m_nTransferPort, kestrin::test::Error(nCode, message.toStdString()));
}

bool TftpTestClient::Receive(Packet& packet, int nTimeoutMs) {
    const QDeadlineTimer deadline(nTimeoutMs);
    unsigned char buffer[2048];
    while (m_peer.IsOpen()) {
        const std::optional<std::size_t> nLen = m_peer.ReceiveInto(buffer, kOneLook);
        // Anything shorter than a header is dropped, and the wait goes on.
        if (nLen && *nLen >= kestrin::test::kHeaderBytes) {
            if (m_nTransferPort == 0) {
                m_nTransferPort = m_peer.LastFromPort();
            }
            packet.opcode = kestrin::test::Get16(buffer);
            // In an ERROR packet these two bytes are the error code, so tests read the code from
            // block.
            packet.block = kestrin::test::Get16(buffer + 2);
            packet.data =
                QByteArray(reinterpret_cast<const char*>(buffer) + kestrin::test::kHeaderBytes,
                           static_cast<qsizetype>(*nLen - kestrin::test::kHeaderBytes));
            // The message ends in a zero byte on the wire; without it tests can compare plain
            // text.
            if (packet.opcode == Error && packet.data.endsWith('\0')) {
                packet.data.chop(1);
            }
            return true;
        }
        // Checked after the look at the socket, so even a timeout of 0 takes a packet already
        // waiting.
        if (deadline.hasExpired()) {
            return false;
        }
        QTest::qWait(2);
    }
    return false;
}

// Takes blocks strictly in order and asks for nothing again: a repeated, skipped or late block
// ends it with false, content holding what came before.
bool TftpTestClient::Download(const QByteArray& name, const QByteArray& mode, QByteArray& content,
                              int nMaxBlocks) {
    content.clear();
    SendRequest(Rrq, name, mode);
    for (int i = 1; i <= nMaxBlocks; ++i) {
        Packet packet;
        if (!Receive(packet) || packet.opcode != Data ||
            packet.block != static_cast<std::uint16_t>(i)) {
            return false;
        }
        content.append(packet.data);
        SendAck(packet.block);
        // Without options a block is 512 bytes and a shorter one ends the file. A file of 1,024
        // bytes comes as 512, 512 and 0, so nMaxBlocks must be at least 3 for it.
        if (packet.data.size() < 512) {
            return true;
        }
    }
    return false;
}

}  // namespace dispens::test
