#pragma once

#include <QByteArray>
#include <QList>
#include <cstdint>

#include "LoopbackPeer.h"
#include "TftpWire.h"

namespace dispens::test {

// A TFTP client on a loopback socket, driven one packet at a time, so a
// test can hold a transfer at any step. Waiting runs the Qt event loop,
// which is what lets the console's engine in the same thread answer.
class TftpTestClient {
  public:
    struct Packet {
        std::uint16_t opcode = 0;
        std::uint16_t block = 0;  // also the error code of an ERROR
        QByteArray data;          // also the message of an ERROR
    };

    enum Opcode : std::uint16_t {
        Rrq = kestrin::test::kOpRrq,
        Wrq = kestrin::test::kOpWrq,
        Data = kestrin::test::kOpData,
        Ack = kestrin::test::kOpAck,
        Error = kestrin::test::kOpError,
        Oack = kestrin::test::kOpOack
    };

    explicit TftpTestClient(std::uint16_t nServerPort);

    // options: names and values in turn, as they follow the mode.
    void SendRequest(Opcode opcode, const QByteArray& name, const QByteArray& mode,
                     const QList<QByteArray>& options = {});
    // To the transfer's own port, learned from the first packet received.
    void SendAck(std::uint16_t nBlock);
    void SendData(std::uint16_t nBlock, const QByteArray& data);
    void SendError(std::uint16_t nCode, const QByteArray& message);

    // The next datagram, or false when none came within nTimeoutMs.
    bool Receive(Packet& packet, int nTimeoutMs = 5000);

    // Reads the whole file: acknowledges every DATA; false on anything
    // else. At most nMaxBlocks blocks.
    bool Download(const QByteArray& name, const QByteArray& mode, QByteArray& content,
                  int nMaxBlocks = 4096);

  private:
    kestrin::test::LoopbackPeer m_peer;
    std::uint16_t m_nServerPort;
    std::uint16_t m_nTransferPort = 0;
};

}  // namespace dispens::test
