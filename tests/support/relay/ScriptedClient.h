#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace kestrin::test {

// How a transfer of the scripted client ended.
struct ClientOutcome {
    bool bSuccess = false;
    std::size_t nBytes = 0;  // file bytes moved, before or after netascii translation
    std::string strReason;   // why it failed; empty on success
    // The options the server's OACK granted; empty without an OACK.
    std::map<std::string, std::string> granted;
    // Packets of the transfer that came after their turn: DATA of blocks
    // already received (download) or ACKs of blocks already acknowledged
    // (upload), as a lossy, duplicating, reordering network delivers them.
    unsigned nLate = 0;
};

// The options a client asks for; 0 and false ask for none. Blocks up to
// 2044 bytes: what the test socket receives whole.
struct AskedOptions {
    std::uint16_t nBlksize = 0;
    std::uint16_t nWindowsize = 0;
    bool bTsize = false;
};

// A TFTP client for tests, on 127.0.0.1: octet and netascii, read and write
// requests, with its own retransmission of what it sent last and an overall
// time bound, so it always returns. Without options it is the lock-step
// client of RFC 1350. With them it asks for a block size, a window (RFC
// 7440) and the size, takes whatever the OACK grants (or the base protocol
// when no OACK comes), acknowledges every window's last block, answers a
// block out of its turn with an ACK of the last block it has in order, and
// uploads a window at a time from the first block not yet acknowledged.
// It never resends DATA more than once for a repeated ACK, which keeps
// duplicated traffic from multiplying. Its resend should wait longer than
// the server's own timeout: the server takes a repeated ACK as an answer
// and starts its timeout again, so a client that repeats itself sooner
// keeps the server from ever resending a lost DATA.
class ScriptedClient {
  public:
    struct Settings {
        std::chrono::milliseconds resend{5000};
        int nResends = 8;  // per packet, before giving up
        std::chrono::seconds bound{120};
        AskedOptions options{};
        // After its last ACK, a download waits this long for the server to
        // repeat its last block (that ACK was lost) and answers it again;
        // zero returns at once.
        std::chrono::milliseconds dally{0};
    };

    ScriptedClient() = default;
    explicit ScriptedClient(const Settings& settings) : m_settings(settings) {}

    ClientOutcome Download(std::uint16_t nPort, const std::string& strName, bool bNetascii,
                           std::string& strContent) const;
    ClientOutcome Upload(std::uint16_t nPort, const std::string& strName, bool bNetascii,
                         const std::string& strContent) const;

  private:
    Settings m_settings;
};

}  // namespace kestrin::test
