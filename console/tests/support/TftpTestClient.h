#pragma once

#include <QByteArray>
#include <QList>
#include <cstdint>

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

    enum Opcode : std::uint16_t { Rrq = 1, Wrq = 2, Data = 3, Ack = 4, Error = 5, Oack = 6 };

    explicit TftpTestClient(std::uint16_t nServerPort);
    ~TftpTestClient();
    TftpTestClient(const TftpTestClient&) = delete;
    TftpTestClient& operator=(const TftpTestClient&) = delete;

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
    void SendTo(std::uint16_t nPort, const QByteArray& datagram);

    int m_fd = -1;
    std::uint16_t m_nServerPort;
    std::uint16_t m_nTransferPort = 0;
};

}  // namespace dispens::test
