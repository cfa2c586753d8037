#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "LoopbackSocket.h"

namespace kestrin::test {

// What happens to datagrams going one way through the relay, as chances
// from 0 to 1 drawn per datagram. A delayed datagram is held back up to
// nMaxDelayMs, so later ones overtake it.
struct WireFaults {
    double fDrop = 0;
    double fDuplicate = 0;
    double fDelay = 0;
    int nMaxDelayMs = 0;
};

// Counts of what the relay did, per direction.
struct RelayCounts {
    std::uint64_t nForwarded = 0;
    std::uint64_t nDropped = 0;
    std::uint64_t nDuplicated = 0;
    std::uint64_t nDelayed = 0;
};

// The counts of one direction as the tests print them:
// "datagrams_to_server=N dropped=N duplicated=N delayed=N".
inline std::string CountsText(const char* pszDirection, const RelayCounts& counts) {
    return std::string("datagrams_to_") + pszDirection + "=" + std::to_string(counts.nForwarded) +
           " dropped=" + std::to_string(counts.nDropped) +
           " duplicated=" + std::to_string(counts.nDuplicated) +
           " delayed=" + std::to_string(counts.nDelayed);
}

// A UDP relay on 127.0.0.1 between TFTP clients and a server's service
// port that spoils traffic as told, driven by a seed. Each client address
// gets a session: its requests go to the service port from a socket of the
// session's own, and the first reply (from the server's transfer port)
// opens a client-facing socket for the session, so the client sees a new
// server port as it would without the relay and sends the rest there. A
// session draws its faults from the seed and the request that opened it,
// so a seed spoils the same datagrams of each transfer on every run. Runs
// on a thread of its own until destroyed or until its lifetime runs out.
class LossyRelay {
  public:
    struct Settings {
        std::uint16_t nServerPort = 0;
        WireFaults toServer;
        WireFaults toClient;
        std::uint32_t nSeed = 1;
        int nLifetimeSeconds = 600;
    };

    explicit LossyRelay(const Settings& settings);
    ~LossyRelay();
    LossyRelay(const LossyRelay&) = delete;
    LossyRelay& operator=(const LossyRelay&) = delete;

    // The port that clients send their requests to; 0 if it could not open.
    std::uint16_t Port() const { return m_nPort; }

    // Stops the relay's thread; what is still held back is not sent.
    void Stop();

    RelayCounts ToServer() const;
    RelayCounts ToClient() const;
    std::uint64_t Sessions() const { return m_nSessions.load(); }

  private:
    struct AtomicCounts {
        std::atomic<std::uint64_t> nForwarded{0};
        std::atomic<std::uint64_t> nDropped{0};
        std::atomic<std::uint64_t> nDuplicated{0};
        std::atomic<std::uint64_t> nDelayed{0};
        RelayCounts Snapshot() const;
    };

    void Run();

    Settings m_settings;
    LoopbackSocket m_service;  // where clients send their requests
    int m_nWakeFd = -1;
    std::uint16_t m_nPort = 0;
    AtomicCounts m_toServer;
    AtomicCounts m_toClient;
    std::atomic<std::uint64_t> m_nSessions{0};
    std::thread m_thread;
};

}  // namespace kestrin::test
