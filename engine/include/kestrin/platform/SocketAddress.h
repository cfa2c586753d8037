#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kestrin/Export.h"

namespace platform {

// An IPv4 or IPv6 address and port, as the socket calls take them: an IPv4
// address is kept as a sockaddr_in, an IPv6 one as a sockaddr_in6.
class KESTRIN_EXPORT SocketAddress {
  public:
    SocketAddress() = default;
    // Implicit, so that code written for IPv4 passes its sockaddr_in as it is.
    SocketAddress(const sockaddr_in& addr);
    SocketAddress(const sockaddr_in6& addr);
    // From what recvfrom or getsockname filled in; an unknown family is empty.
    static SocketAddress FromRaw(const sockaddr_storage& raw);

    // "192.0.2.7", "2001:db8::1", "fe80::1%eth0" (a link-local address and
    // its interface), with the port given apart; empty when the text is not
    // an address or names no interface of this host.
    static std::optional<SocketAddress> Parse(std::string_view text, std::uint16_t nPort = 0);
    // The wildcard of the family (AF_INET or AF_INET6) on this port.
    static SocketAddress Any(int nFamily, std::uint16_t nPort);

    int Family() const { return m_v6.sin6_family; }
    bool IsEmpty() const { return Family() == AF_UNSPEC; }
    bool IsIpv6() const { return Family() == AF_INET6; }
    // Both families keep the port at the same place.
    std::uint16_t Port() const { return ntohs(m_v6.sin6_port); }
    void SetPort(std::uint16_t nPort);
    // INADDR_ANY or in6addr_any.
    bool IsWildcard() const;
    // An IPv4 address as a dual-stack socket reports it (::ffff:192.0.2.7).
    bool IsV4Mapped() const;
    // The plain IPv4 form of a v4-mapped address; any other as it is.
    SocketAddress Unmapped() const;
    // The v4-mapped form of an IPv4 address, for a dual-stack socket.
    SocketAddress Mapped() const;

    // The address as text without the port: IPv4 dotted, IPv6 in its usual
    // short form (with %IFNAME for a link-local one); a v4-mapped address
    // as plain IPv4.
    std::string Text() const;
    // The address and port as a person writes them: 192.0.2.7:69, [2001:db8::1]:69.
    std::string EndpointText() const;

    const sockaddr* Raw() const { return reinterpret_cast<const sockaddr*>(&m_v6); }
    socklen_t Length() const;
    // Only when Family() is AF_INET, resp. AF_INET6.
    const sockaddr_in& V4() const { return *reinterpret_cast<const sockaddr_in*>(&m_v6); }
    const sockaddr_in6& V6() const { return m_v6; }

    // Inline, as the registry looks a client up by them for every request.
    // The same family, address (and interface for IPv6) and port.
    friend bool operator==(const SocketAddress& a, const SocketAddress& b) {
        return a.Port() == b.Port() && a.SameHost(b);
    }
    // The same family and address, the port aside.
    bool SameHost(const SocketAddress& other) const {
        if (Family() != other.Family()) {
            return false;
        }
        if (Family() == AF_INET) {
            return V4().sin_addr.s_addr == other.V4().sin_addr.s_addr;
        }
        return std::memcmp(&m_v6.sin6_addr, &other.m_v6.sin6_addr, sizeof m_v6.sin6_addr) == 0 &&
               m_v6.sin6_scope_id == other.m_v6.sin6_scope_id;
    }
    // Hashes of the whole endpoint and of the host alone.
    std::size_t Hash() const {
        return HostHash() ^ (static_cast<std::size_t>(m_v6.sin6_port) << 32U) ^
               static_cast<std::size_t>(Family());
    }
    std::size_t HostHash() const {
        if (Family() == AF_INET) {
            return V4().sin_addr.s_addr;
        }
        std::uint64_t nHigh = 0;
        std::uint64_t nLow = 0;
        std::memcpy(&nHigh, &m_v6.sin6_addr, sizeof nHigh);
        std::memcpy(&nLow, reinterpret_cast<const unsigned char*>(&m_v6.sin6_addr) + 8,
                    sizeof nLow);
        return std::hash<std::uint64_t>()(nHigh ^ (nLow * 0x9e3779b97f4a7c15ULL)) ^
               m_v6.sin6_scope_id;
    }

  private:
    // Large enough for either family; an IPv4 address lies at its start.
    sockaddr_in6 m_v6{};
};

}  // namespace platform
