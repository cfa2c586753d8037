#include "ScriptedClient.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

#include "LoopbackPeer.h"
#include "Netascii.h"
#include "Packets.h"

namespace kestrin::test {

namespace {

using Clock = std::chrono::steady_clock;

// One exchange with one server: the socket, the peer's transfer port once
// known, what was sent last for resending (one packet, or a window of
// them), and the clock of the whole run.
class Exchange {
  public:
    Exchange(std::uint16_t nPort, const ScriptedClient::Settings& settings)
        : m_settings(settings), m_end(Clock::now() + settings.bound), m_nPeerPort(nPort) {}

    void Send(Bytes packet) { Send(std::vector<Bytes>{std::move(packet)}); }

    void Send(std::vector<Bytes> packets) {
        m_last = std::move(packets);
        m_nResends = 0;
        Transmit();
    }

    // The next packet from the transfer's port, resending the last packets
    // on silence; nothing once the resends or the time bound run out, with
    // the reason in strReason. ERROR packets are returned like any other.
    std::optional<Bytes> Next(std::string& strReason) {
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
            if (std::optional<Bytes> packet = Receive(std::min(resendAt, m_end) - now)) {
                return packet;
            }
        }
    }

    // The next packet from the transfer's port within the wait, sending
    // nothing again.
    std::optional<Bytes> Within(std::chrono::milliseconds wait) {
        const Clock::time_point end = std::min(Clock::now() + wait, m_end);
        for (Clock::time_point now = Clock::now(); now < end; now = Clock::now()) {
            if (std::optional<Bytes> packet = Receive(end - now)) {
                return packet;
            }
        }
        return std::nullopt;
    }

  private:
    // One datagram of the transfer within the wait, if it came.
    std::optional<Bytes> Receive(Clock::duration wait) {
        std::optional<Bytes> packet =
            m_socket.Receive(std::chrono::ceil<std::chrono::milliseconds>(wait));
        if (!packet || packet->size() < 4) {
            return std::nullopt;
        }
        if (!m_bPeerKnown) {
            // The first answer names the transfer's port.
            m_nPeerPort = m_socket.LastFromPort();
            m_bPeerKnown = true;
        } else if (m_socket.LastFromPort() != m_nPeerPort) {
            return std::nullopt;
        }
        return packet;
    }

    void Transmit() const {
        for (const Bytes& packet : m_last) {
            m_socket.SendTo(m_nPeerPort, packet);
        }
    }

    const ScriptedClient::Settings& m_settings;
    Clock::time_point m_end;
    LoopbackPeer m_socket;
    std::uint16_t m_nPeerPort;
    bool m_bPeerKnown = false;
    std::vector<Bytes> m_last;
    int m_nResends = 0;
};

// The next packet from the server that is no ERROR; nothing once the
// exchange ends, with the reason (an ERROR's code and message among them)
// in strReason.
std::optional<Bytes> NextAnswer(Exchange& exchange, std::string& strReason) {
    std::optional<Bytes> packet = exchange.Next(strReason);
    if (packet && Opcode(*packet) == kOpError) {
        strReason = "ERROR " + std::to_string(ErrorCode(*packet)) + " " + ErrorMessage(*packet);
        return std::nullopt;
    }
    return packet;
}

const char* ModeOf(bool bNetascii) {
    return bNetascii ? "netascii" : "octet";
}

// The request, with the options asked for; a write request's tsize is the
// size it will send.
Bytes Request(bool bRead, const std::string& strName, bool bNetascii, const AskedOptions& asked,
              std::size_t nTsize) {
    std::string strOptions;
    if (asked.nBlksize != 0) {
        strOptions += OptionFields({"blksize", std::to_string(asked.nBlksize)});
    }
    if (asked.nWindowsize != 0) {
        strOptions += OptionFields({"windowsize", std::to_string(asked.nWindowsize)});
    }
    if (asked.bTsize) {
        strOptions += OptionFields({"tsize", std::to_string(nTsize)});
    }
    const Bytes request = bRead ? Rrq(strName, ModeOf(bNetascii)) : Wrq(strName, ModeOf(bNetascii));
    return strOptions.empty() ? request : WithOptions(request, strOptions);
}

// What a transfer runs with: the base protocol's block and window, or what
// an OACK granted.
struct Running {
    std::size_t nBlock = 512;
    std::size_t nWindow = 1;
};

// The OACK's options into the outcome, and what the transfer runs with;
// nothing, with the reason in the outcome, for a block or window that is
// not a number the server may grant.
std::optional<Running> FromOack(const Bytes& oack, ClientOutcome& outcome) {
    outcome.granted = OptionMap(ZeroFields(
        std::string_view(reinterpret_cast<const char*>(oack.data()), oack.size()).substr(2)));
    Running running;
    const auto number = [&](const char* pszName, std::size_t& nValue, std::size_t nMax) {
        const auto it = outcome.granted.find(pszName);
        if (it == outcome.granted.end()) {
            return true;
        }
        const char* pszEnd = it->second.data() + it->second.size();
        const auto [pszStop, ec] = std::from_chars(it->second.data(), pszEnd, nValue);
        return ec == std::errc() && pszStop == pszEnd && nValue >= 1 && nValue <= nMax;
    };
    if (!number("blksize", running.nBlock, 65464) || running.nBlock < 8 ||
        !number("windowsize", running.nWindow, 65535)) {
        outcome.strReason = "the OACK grants a block size or window out of range";
        return std::nullopt;
    }
    return running;
}

}  // namespace

ClientOutcome ScriptedClient::Download(std::uint16_t nPort, const std::string& strName,
                                       bool bNetascii, std::string& strContent) const {
    Exchange exchange(nPort, m_settings);
    exchange.Send(Request(true, strName, bNetascii, m_settings.options, 0));
    std::string strWire;
    std::uint16_t nExpected = 1;
    std::size_t nUnacknowledged = 0;  // blocks in order since the last ACK
    bool bAnswered = false;
    Running running;
    ClientOutcome outcome;
    while (true) {
        std::optional<Bytes> packet = NextAnswer(exchange, outcome.strReason);
        if (!packet) {
            return outcome;
        }
        const std::uint16_t nOpcode = Opcode(*packet);
        if (nOpcode == kOpOack) {
            // A repeated OACK: the server missed ACK 0.
            if (!bAnswered) {
                const std::optional<Running> granted = FromOack(*packet, outcome);
                if (!granted) {
                    return outcome;
                }
                running = *granted;
            }
            if (!bAnswered || nExpected == 1) {
                bAnswered = true;
                exchange.Send(Ack(0));
            }
            continue;
        }
        if (nOpcode != kOpData) {
            continue;
        }
        bAnswered = true;
        const std::uint16_t nBlock = Block(*packet);
        if (nBlock != nExpected) {
            // Behind: the server repeats what is here already (an ACK was
            // lost, or the network repeated a block late). Ahead, inside the
            // window: a block was lost. Either way the last block in order,
            // acknowledged, tells the server where to go on from.
            const auto nBehind = static_cast<std::uint16_t>(nExpected - nBlock);
            const auto nAhead = static_cast<std::uint16_t>(nBlock - nExpected);
            outcome.nLate += nBehind < 0x8000 ? 1 : 0;
            if (nBehind <= running.nWindow || nAhead < running.nWindow) {
                exchange.Send(Ack(static_cast<std::uint16_t>(nExpected - 1)));
                nUnacknowledged = 0;
            }
            continue;
        }
        const std::size_t nData = packet->size() - 4;
        strWire += Payload(*packet);
        ++nExpected;
        const bool bLast = nData < running.nBlock;
        if (bLast || ++nUnacknowledged == running.nWindow) {
            exchange.Send(Ack(nBlock));
            nUnacknowledged = 0;
        }
        if (bLast) {
            // The server repeats its last block while it misses the last ACK.
            while (const std::optional<Bytes> repeated = exchange.Within(m_settings.dally)) {
                if (Opcode(*repeated) == kOpData && Block(*repeated) == nBlock) {
                    exchange.Send(Ack(nBlock));
                }
            }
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
    exchange.Send(Request(false, strName, bNetascii, m_settings.options, strWire.size()));
    Running running;
    // Block b carries the wire bytes from (b - 1) * the block size; the count
    // goes on past 65535, the block field wraps.
    std::size_t nAcked = 0;  // blocks the server acknowledged
    std::size_t nBlocks = 0;
    bool bStarted = false;         // the server took the request
    bool bRepeatAnswered = false;  // the window went out again for a repeated ACK
    const auto sendWindow = [&] {
        std::vector<Bytes> window;
        for (std::size_t n = nAcked + 1; n <= std::min(nAcked + running.nWindow, nBlocks); ++n) {
            window.push_back(
                Data(static_cast<std::uint16_t>(n),
                     std::string_view(strWire).substr((n - 1) * running.nBlock, running.nBlock)));
        }
        exchange.Send(std::move(window));
    };
    ClientOutcome outcome;
    while (true) {
        std::optional<Bytes> packet = NextAnswer(exchange, outcome.strReason);
        if (!packet) {
            return outcome;
        }
        const std::uint16_t nOpcode = Opcode(*packet);
        if (!bStarted) {
            if (nOpcode == kOpOack) {
                const std::optional<Running> granted = FromOack(*packet, outcome);
                if (!granted) {
                    return outcome;
                }
                running = *granted;
            } else if (nOpcode != kOpAck || Block(*packet) != 0) {
                continue;
            }
            bStarted = true;
            nBlocks = strWire.size() / running.nBlock + 1;
            sendWindow();
            continue;
        }
        // A repeated OACK stands for ACK 0: the server missed DATA 1.
        if (nOpcode != kOpAck && nOpcode != kOpOack) {
            continue;
        }
        const std::uint16_t nBlock = nOpcode == kOpAck ? Block(*packet) : 0;
        const auto nAhead = static_cast<std::uint16_t>(nBlock - nAcked);
        const std::size_t nInFlight = std::min(nAcked + running.nWindow, nBlocks) - nAcked;
        if (nAhead == 0 || nAhead > nInFlight) {
            ++outcome.nLate;
            // A window's server repeats its last ACK when the window's first
            // block was lost: send the window again, once. The lock-step
            // client leaves that to its own resend.
            if (nAhead == 0 && running.nWindow > 1 && !bRepeatAnswered) {
                bRepeatAnswered = true;
                sendWindow();
            }
            continue;
        }
        nAcked += nAhead;
        bRepeatAnswered = false;
        if (nAcked == nBlocks) {
            outcome.bSuccess = true;
            outcome.nBytes = strContent.size();
            return outcome;
        }
        sendWindow();
    }
}

}  // namespace kestrin::test
