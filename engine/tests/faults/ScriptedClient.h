#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kestrin::test {

// How a transfer of the scripted client ended.
struct ClientOutcome {
    bool bSuccess = false;
    std::size_t nBytes = 0;  // file bytes moved, before or after netascii translation
    std::string strReason;   // why it failed; empty on success
};

// A TFTP client of RFC 1350 for tests, on 127.0.0.1: octet and netascii,
// read and write requests, with its own retransmission of its last packet
// and an overall time bound, so it always returns. It never resends a DATA
// for a repeated ACK, which keeps duplicated traffic from multiplying. Its
// resend should wait longer than the server's own timeout: the server takes
// a repeated ACK as an answer and starts its timeout again, so a client that
// repeats itself sooner keeps the server from ever resending a lost DATA.
class ScriptedClient {
  public:
    struct Settings {
        std::chrono::milliseconds resend{5000};
        int nResends = 8;  // per packet, before giving up
        std::chrono::seconds bound{120};
    };

    ScriptedClient() = default;
    explicit ScriptedClient(const Settings& settings) : m_settings(settings) {}

    ClientOutcome Download(std::uint16_t nPort, const std::string& strName, bool bNetascii,
                           std::string& strContent) const;
    ClientOutcome Upload(std::uint16_t nPort, const std::string& strName, bool bNetascii,
                         const std::string& strContent) const;

    // The netascii form of a file, and the file of a netascii form.
    static std::string ToNetascii(const std::string& strFile);
    static std::string FromNetascii(const std::string& strWire);

  private:
    Settings m_settings;
};

}  // namespace kestrin::test
