#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "RtoEstimator.h"
#include "kestrin/platform/SocketAddress.h"

namespace kestrin {

// The round trips that ended transfers measured, by client address, so
// that the next transfer to the same client starts its timer from the path
// it is on instead of the 1 s meant for a path never measured. A fleet
// fetches a kernel and then an initrd and a configuration: each transfer
// after the first knows its link. Bounded: a server that meets many
// clients forgets the oldest first. One event loop serves all of a
// server's transfers, so nothing here needs a lock.
class RoundTripMemory {
  public:
    static constexpr std::size_t kMaxClients = 4096;

    // How long a measurement is kept; 0: nothing is kept or recalled.
    void SetMaxAge(std::uint64_t nMs) { m_nMaxAgeMs = nMs; }
    bool IsOn() const { return m_nMaxAgeMs != 0; }

    // The client's round trip, if one was measured within the age.
    std::optional<core::RoundTrip> Recall(const platform::SocketAddress& client,
                                          std::uint64_t nNowMs) const {
        if (!IsOn()) {
            return std::nullopt;
        }
        const auto it = m_byHost.find(HostOf(client));
        if (it == m_byHost.end() || nNowMs - it->second.nAtMs > m_nMaxAgeMs) {
            return std::nullopt;
        }
        return it->second.roundTrip;
    }

    void Remember(const platform::SocketAddress& client, const core::RoundTrip& measured,
                  std::uint64_t nNowMs) {
        if (!IsOn()) {
            return;
        }
        const platform::SocketAddress host = HostOf(client);
        if (m_byHost.size() >= kMaxClients && !m_byHost.contains(host)) {
            ForgetOldest(nNowMs);
        }
        m_byHost[host] = Entry{measured, nNowMs};
    }

    std::size_t Size() const { return m_byHost.size(); }

  private:
    struct Entry {
        core::RoundTrip roundTrip;
        std::uint64_t nAtMs = 0;
    };
    struct HostHash {
        std::size_t operator()(const platform::SocketAddress& a) const { return a.HostHash(); }
    };

    static platform::SocketAddress HostOf(const platform::SocketAddress& client) {
        platform::SocketAddress host = client.Unmapped();
        host.SetPort(0);
        return host;
    }

    // Whatever is past its age, or else the single oldest entry: a full
    // table costs one pass per new client, rare next to a transfer.
    void ForgetOldest(std::uint64_t nNowMs) {
        std::erase_if(m_byHost,
                      [&](const auto& entry) { return nNowMs - entry.second.nAtMs > m_nMaxAgeMs; });
        if (m_byHost.size() < kMaxClients) {
            return;
        }
        auto itOldest = m_byHost.begin();
        for (auto it = m_byHost.begin(); it != m_byHost.end(); ++it) {
            if (it->second.nAtMs < itOldest->second.nAtMs) {
                itOldest = it;
            }
        }
        m_byHost.erase(itOldest);
    }

    std::uint64_t m_nMaxAgeMs = 0;
    std::unordered_map<platform::SocketAddress, Entry, HostHash> m_byHost;
};

}  // namespace kestrin
