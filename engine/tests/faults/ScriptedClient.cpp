/*
 * Moves one file to or from a TFTP server and blocks until it succeeds, gets an ERROR, meets
 * silence or runs out of time. Each call to Download or Upload builds its own Exchange, which owns
 * the socket, the server's port and the last packet. The two loops take packets from Next and pass
 * their answers to Send, while Next alone repeats the last one on silence, so Send must come
 * first. Netascii is translated over the whole content, outside the block loop, so a pair split
 * between two blocks needs no care.
 */
#include "ScriptedClient.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "UdpPeer.h"
#include "support/Packets.h"

namespace kestrin::test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kBlock = 512;

// One exchange with one server: the socket, the peer's transfer port once
// known, the last packet for resending, and the clock of the whole run.
class Exchange {
  public:
    // The time bound runs from here, so it covers the request and every block. The settings are
    // held by reference and must outlive the exchange.
    Exchange(std::uint16_t nPort, const ScriptedClient::Settings& settings)
        : m_settings(settings), m_end(Clock::now() + settings.bound), m_nPeerPort(nPort) {}

    // A new packet gets the full number of resends again, so the limit applies to each packet and
    // not to the transfer.
    void Send(Bytes packet) {
        m_last = std::move(packet);
        m_nResends = 0;
        Transmit();
    }

    // The next packet from the transfer's port, resending the last packet
    // on silence; nothing once the resends or the time bound run out, with
    // the reason in strReason. ERROR packets are returned like any other.
    std::optional<Bytes> Next(std::string& strReason) {
        // The wait starts afresh with each call, also when the caller ignored the last packet and
        // sent nothing; the count of resends then carries on.
        Clock::time_point resendAt = Clock::now() + m_settings.resend;
        while (true) {
            const Clock::time_point now = Clock::now();
            if (now >= m_end) {
                strReason = "time bound reached";
                return std::nullopt;
            }
            if (now >= resendAt) {
                // With the default settings the packet goes out again after 5, 10 and so on up to
                // 40 seconds, and the ninth silent wait gives up at 45.
                if (m_nResends >= m_settings.nResends) {
                    strReason = "no answer after " + std::to_string(m_nResends) + " resends";
                    return std::nullopt;
                }
                ++m_nResends;
                Transmit();
                resendAt = now + m_settings.resend;
            }
            // Rounded up, because a remainder of 0.4 ms cut down to 0 would make the loop spin
            // until the deadline. Both deadlines lie ahead of now at this point, so the wait is
            // positive.
            std::optional<Bytes> packet = m_socket.Receive(
                std::chrono::ceil<std::chrono::milliseconds>(std::min(resendAt, m_end) - now));
            // Callers read the opcode and block number and subtract 4 from the size without
            // checking, so shorter packets must not get past here.
            if (!packet || packet->size() < 4) {
                continue;
            }
            // Until an answer comes, packets go to the port of the request; afterwards only the
            // port that answered counts. A resent request may start a second transfer on another
            // port, whose packets are dropped here.
            if (!m_bPeerKnown) {
                // The first answer names the transfer's port.
                m_nPeerPort = m_socket.LastFromPort();
                m_bPeerKnown = true;
            } else if (m_socket.LastFromPort() != m_nPeerPort) {
                continue;
            }
            return packet;
        }
    }

  private:
    void Transmit() const { m_socket.SendTo(m_nPeerPort, m_last); }

    const ScriptedClient::Settings& m_settings;
    Clock::time_point m_end;
    UdpPeer m_socket;
    std::uint16_t m_nPeerPort;
    bool m_bPeerKnown = false;
    Bytes m_last;
    int m_nResends = 0;
};

std::string ErrorReason(const Bytes& packet) {
    return "ERROR " + std::to_string(ErrorCode(packet)) + " " + ErrorMessage(packet);
}

const char* ModeOf(bool bNetascii) {
    return bNetascii ? "netascii" : "octet";
}

}  // namespace

// strContent is assigned only on success; a failed download leaves it as it was.
ClientOutcome ScriptedClient::Download(std::uint16_t nPort, const std::string& strName,
                                       bool bNetascii, std::string& strContent) const {
    Exchange exchange(nPort, m_settings);
    exchange.Send(Rrq(strName, ModeOf(bNetascii)));
    std::string strWire;
    std::uint16_t nExpected = 1;
    ClientOutcome outcome;
    while (true) {
        std::optional<Bytes> packet = exchange.Next(outcome.strReason);
        if (!packet) {
            return outcome;
        }
        const std::uint16_t nOpcode = Opcode(*packet);
        if (nOpcode == kOpError) {
            outcome.strReason = ErrorReason(*packet);
            return outcome;
        }
        if (nOpcode != kOpData) {
            continue;
        }
        const std::uint16_t nBlock = Block(*packet);
        // The subtraction is done in int, so the cast is needed at the wrap: with 0 expected, -1
        // becomes 65535, the block before.
        if (nBlock == static_cast<std::uint16_t>(nExpected - 1)) {
            // Our ACK was lost: say it again.
            exchange.Send(Ack(nBlock));
            continue;
        }
        if (nBlock != nExpected) {
            continue;
        }
        const std::size_t nData = packet->size() - 4;
        strWire += Payload(*packet);
        exchange.Send(Ack(nBlock));
        ++nExpected;
        if (nData < kBlock) {
            strContent = bNetascii ? FromNetascii(strWire) : strWire;
            outcome.bSuccess = true;
            outcome.nBytes = strContent.size();
            return outcome;
        }
    }
}

ClientOutcome ScriptedClient::Upload(std::uint16_t nPort, const std::string& strName,
                                     bool bNetascii, const std::string& strContent) const {
    const std::string strWire = bNetascii ? ToNetascii(strContent) : strContent;
    Exchange exchange(nPort, m_settings);
    exchange.Send(Wrq(strName, ModeOf(bNetascii)));
    // Block b carries the wire bytes from (b - 1) * 512; the count goes on
    // past 65535, the block field wraps.
    std::size_t nSent = 0;  // blocks sent and acknowledged
    // A size that is a multiple of 512 gets an extra empty block to mark the end: 1000 bytes make
    // 2 blocks, 1024 make 3 and an empty file 1.
    const std::size_t nBlocks = strWire.size() / kBlock + 1;
    ClientOutcome outcome;
    while (true) {
        std::optional<Bytes> packet = exchange.Next(outcome.strReason);
        if (!packet) {
            return outcome;
        }
        const std::uint16_t nOpcode = Opcode(*packet);
        if (nOpcode == kOpError) {
            outcome.strReason = ErrorReason(*packet);
            return outcome;
        }
        // ACK 0 accepts the request, as nothing is sent yet. Later the low 16 bits are compared,
        // so block 65536 is matched by ACK 0 as well.
        if (nOpcode != kOpAck || Block(*packet) != static_cast<std::uint16_t>(nSent)) {
            continue;
        }
        if (nSent == nBlocks) {
            outcome.bSuccess = true;
            outcome.nBytes = strContent.size();
            return outcome;
        }
        // For the empty last block the offset equals the size, which substr allows: with 1024
        // bytes the third block starts at 1024.
        const std::string_view block = std::string_view(strWire).substr(nSent * kBlock, kBlock);
        ++nSent;
        exchange.Send(Data(static_cast<std::uint16_t>(nSent), block));
    }
}

std::string ScriptedClient::ToNetascii(const std::string& strFile) {
    std::string strWire;
    strWire.reserve(strFile.size() + strFile.size() / 8);
    for (const char c : strFile) {
        if (c == '\n') {
            strWire += "\r\n";
        } else if (c == '\r') {
            strWire += '\r';
            // Appended as a character, since a literal holding a NUL would be cut short there. A
            // file's own CR LF thus becomes CR NUL CR LF and comes back unchanged.
            strWire += '\0';
        } else {
            strWire += c;
        }
    }
    return strWire;
}

std::string ScriptedClient::FromNetascii(const std::string& strWire) {
    std::string strFile;
    strFile.reserve(strWire.size());
    for (std::size_t i = 0; i < strWire.size(); ++i) {
        // A CR at the very end, or before any other character, is kept as it is.
        if (strWire[i] == '\r' && i + 1 < strWire.size() &&
            (strWire[i + 1] == '\n' || strWire[i + 1] == '\0')) {
            strFile += strWire[i + 1] == '\n' ? '\n' : '\r';
            ++i;
        } else {
            strFile += strWire[i];
        }
    }
    return strFile;
}

}  // namespace kestrin::test
