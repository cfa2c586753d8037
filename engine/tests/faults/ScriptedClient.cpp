#include "ScriptedClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <vector>

namespace kestrin::test {

namespace {

using Clock = std::chrono::steady_clock;
using Packet = std::vector<unsigned char>;

constexpr std::size_t kBlock = 512;
constexpr std::uint16_t kData = 3;
constexpr std::uint16_t kAck = 4;
constexpr std::uint16_t kError = 5;

std::uint16_t Field(const Packet& packet, std::size_t nAt) {
    return static_cast<std::uint16_t>((packet[nAt] << 8) | packet[nAt + 1]);
}

// Packets are sized once and filled in place.
void Put16(unsigned char* p, std::uint16_t n) {
    p[0] = static_cast<unsigned char>(n >> 8);
    p[1] = static_cast<unsigned char>(n & 0xff);
}

Packet Header(std::uint16_t nOpcode, std::uint16_t nSecond, std::size_t nRest = 0) {
    Packet packet(4 + nRest);
    Put16(packet.data(), nOpcode);
    Put16(packet.data() + 2, nSecond);
    return packet;
}

Packet Request(std::uint16_t nOpcode, const std::string& strName, bool bNetascii) {
    const std::string strMode = bNetascii ? "netascii" : "octet";
    Packet packet(2 + strName.size() + 1 + strMode.size() + 1);
    Put16(packet.data(), nOpcode);
    std::memcpy(packet.data() + 2, strName.data(), strName.size());
    std::memcpy(packet.data() + 3 + strName.size(), strMode.data(), strMode.size());
    return packet;
}

// One exchange with one server: the socket, the peer's transfer port once
// known, the last packet for resending, and the clock of the whole run.
class Exchange {
  public:
    Exchange(std::uint16_t nPort, const ScriptedClient::Settings& settings)
        : m_settings(settings), m_end(Clock::now() + settings.bound) {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        m_peer.sin_family = AF_INET;
        m_peer.sin_port = htons(nPort);
        m_peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~Exchange() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    void Send(Packet packet) {
        m_last = std::move(packet);
        m_nResends = 0;
        Transmit();
    }

    // The next packet from the transfer's port, resending the last packet
    // on silence; nothing once the resends or the time bound run out, with
    // the reason in strReason. ERROR packets are returned like any other.
    std::optional<Packet> Next(std::string& strReason) {
        unsigned char buffer[1024];
        Clock::time_point resendAt = Clock::now() + m_settings.resend;
        while (true) {
            const Clock::time_point now = Clock::now();
            if (now >= m_end) {
                strReason = "time bound reached";
                return std::nullopt;
            }
            if (now >= resendAt) {
                if (m_nResends >= m_settings.nResends) {
                    strReason = "no answer after " + std::to_string(m_nResends) + " resends";
                    return std::nullopt;
                }
                ++m_nResends;
                Transmit();
                resendAt = now + m_settings.resend;
            }
            const auto wait = std::min(resendAt, m_end) - now;
            pollfd polled{m_fd, POLLIN, 0};
            const int nWaitMs =
                static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
            if (::poll(&polled, 1, nWaitMs) <= 0) {
                continue;
            }
            sockaddr_in from{};
            socklen_t nFromLen = sizeof from;
            const ssize_t n = ::recvfrom(m_fd, buffer, sizeof buffer, MSG_TRUNC,
                                         reinterpret_cast<sockaddr*>(&from), &nFromLen);
            if (n < 4 || static_cast<std::size_t>(n) > sizeof buffer ||
                from.sin_addr.s_addr != m_peer.sin_addr.s_addr) {
                continue;
            }
            if (!m_bPeerKnown) {
                // The first answer names the transfer's port.
                m_peer.sin_port = from.sin_port;
                m_bPeerKnown = true;
            } else if (from.sin_port != m_peer.sin_port) {
                continue;
            }
            return Packet(buffer, buffer + n);
        }
    }

  private:
    void Transmit() {
        ::sendto(m_fd, m_last.data(), m_last.size(), 0, reinterpret_cast<const sockaddr*>(&m_peer),
                 sizeof m_peer);
    }

    const ScriptedClient::Settings& m_settings;
    Clock::time_point m_end;
    int m_fd = -1;
    sockaddr_in m_peer{};
    bool m_bPeerKnown = false;
    Packet m_last;
    int m_nResends = 0;
};

std::string ErrorReason(const Packet& packet) {
    std::string strMessage(packet.begin() + 4, packet.end());
    strMessage = strMessage.c_str();
    return "ERROR " + std::to_string(Field(packet, 2)) + " " + strMessage;
}

}  // namespace

ClientOutcome ScriptedClient::Download(std::uint16_t nPort, const std::string& strName,
                                       bool bNetascii, std::string& strContent) const {
    Exchange exchange(nPort, m_settings);
    exchange.Send(Request(1, strName, bNetascii));
    std::string strWire;
    std::uint16_t nExpected = 1;
    ClientOutcome outcome;
    while (true) {
        std::optional<Packet> packet = exchange.Next(outcome.strReason);
        if (!packet) {
            return outcome;
        }
        const std::uint16_t nOpcode = Field(*packet, 0);
        if (nOpcode == kError) {
            outcome.strReason = ErrorReason(*packet);
            return outcome;
        }
        if (nOpcode != kData) {
            continue;
        }
        const std::uint16_t nBlock = Field(*packet, 2);
        if (nBlock == static_cast<std::uint16_t>(nExpected - 1)) {
            // Our ACK was lost: say it again.
            exchange.Send(Header(kAck, nBlock));
            continue;
        }
        if (nBlock != nExpected) {
            continue;
        }
        const std::size_t nData = packet->size() - 4;
        strWire.append(packet->begin() + 4, packet->end());
        exchange.Send(Header(kAck, nBlock));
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
    exchange.Send(Request(2, strName, bNetascii));
    // Block b carries the wire bytes from (b - 1) * 512; the count goes on
    // past 65535, the block field wraps.
    std::size_t nSent = 0;  // blocks sent and acknowledged
    const std::size_t nBlocks = strWire.size() / kBlock + 1;
    ClientOutcome outcome;
    while (true) {
        std::optional<Packet> packet = exchange.Next(outcome.strReason);
        if (!packet) {
            return outcome;
        }
        const std::uint16_t nOpcode = Field(*packet, 0);
        if (nOpcode == kError) {
            outcome.strReason = ErrorReason(*packet);
            return outcome;
        }
        if (nOpcode != kAck || Field(*packet, 2) != static_cast<std::uint16_t>(nSent)) {
            continue;
        }
        if (nSent == nBlocks) {
            outcome.bSuccess = true;
            outcome.nBytes = strContent.size();
            return outcome;
        }
        const std::size_t nFrom = nSent * kBlock;
        const std::size_t nLen = std::min(kBlock, strWire.size() - nFrom);
        ++nSent;
        Packet data = Header(kData, static_cast<std::uint16_t>(nSent), nLen);
        std::memcpy(data.data() + 4, strWire.data() + nFrom, nLen);
        exchange.Send(std::move(data));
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
