#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "RtoEstimator.h"
#include "kestrin/platform/SocketAddress.h"

namespace kestrin {

// The round trips that ended transfers measured, by client address and by
// the client's subnet (an IPv4 /24, an IPv6 /64), so that the next transfer
// to the same client, or to a neighbour of it, starts its timer from the
// path it is on instead of the 1 s meant for a path never measured. A fleet
// fetches a kernel and then an initrd and a configuration, and boots on one
// segment: each transfer after the first knows its link, and a client's
// first file knows its neighbours'. Bounded: a server that meets many
// clients forgets the oldest first. One event loop serves all of a
// server's transfers, so nothing here needs a lock.
class RoundTripMemory {
  public:
    static constexpr std::size_t kMaxClients = 4096;

    // How long a measurement is kept; 0: nothing is kept or recalled.
    void SetMaxAge(std::uint64_t nMs) { m_nMaxAgeMs = nMs; }
    bool IsOn() const { return m_nMaxAgeMs != 0; }

    // The client's round trip if one was measured within the age, else the
    // latest its subnet measured within it.
    std::optional<core::RoundTrip> Recall(const platform::SocketAddress& client,
                                          std::uint64_t nNowMs) const {
        if (!IsOn()) {
            return std::nullopt;
        }
        if (auto own = Fresh(m_byHost, HostOf(client), nNowMs)) {
            return own;
        }
        return Fresh(m_bySubnet, SubnetOf(client), nNowMs);
    }

    void Remember(const platform::SocketAddress& client, const core::RoundTrip& measured,
                  std::uint64_t nNowMs) {
        if (!IsOn()) {
            return;
        }
        Keep(m_byHost, HostOf(client), Entry{measured, nNowMs});
        Keep(m_bySubnet, SubnetOf(client), Entry{measured, nNowMs});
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

    using Table = std::unordered_map<platform::SocketAddress, Entry, HostHash>;

    static platform::SocketAddress HostOf(const platform::SocketAddress& client) {
        platform::SocketAddress host = client.Unmapped();
        host.SetPort(0);
        return host;
    }

    // The client's address with its host part cleared: the segment it
    // shares with its neighbours, as far as the server can tell.
    static platform::SocketAddress SubnetOf(const platform::SocketAddress& client) {
        platform::SocketAddress subnet = HostOf(client);
        if (subnet.IsIpv6()) {
            sockaddr_in6 raw = subnet.V6();
            std::memset(&raw.sin6_addr.s6_addr[8], 0, 8);
            return raw;
        }
        sockaddr_in raw = subnet.V4();
        raw.sin_addr.s_addr &= htonl(0xFFFFFF00U);
        return raw;
    }

    std::optional<core::RoundTrip> Fresh(const Table& table, const platform::SocketAddress& key,
                                         std::uint64_t nNowMs) const {
        const auto it = table.find(key);
        if (it == table.end() || nNowMs - it->second.nAtMs > m_nMaxAgeMs) {
            return std::nullopt;
        }
        return it->second.roundTrip;
    }

    void Keep(Table& table, const platform::SocketAddress& key, const Entry& entry) {
        if (table.size() >= kMaxClients && !table.contains(key)) {
            ForgetOldest(table, entry.nAtMs);
        }
        table[key] = entry;
    }

    // Whatever is past its age, or else the single oldest entry: a full
    // table costs one pass per new client, rare next to a transfer.
    void ForgetOldest(Table& table, std::uint64_t nNowMs) const {
        std::erase_if(table,
                      [&](const auto& entry) { return nNowMs - entry.second.nAtMs > m_nMaxAgeMs; });
        if (table.size() < kMaxClients) {
            return;
        }
        auto itOldest = table.begin();
        for (auto it = table.begin(); it != table.end(); ++it) {
            if (it->second.nAtMs < itOldest->second.nAtMs) {
                itOldest = it;
            }
        }
        table.erase(itOldest);
    }

    std::uint64_t m_nMaxAgeMs = 0;
    Table m_byHost;
    Table m_bySubnet;
};

}  // namespace kestrin
