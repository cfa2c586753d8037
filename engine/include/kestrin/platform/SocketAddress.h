#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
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
    std::uint16_t Port() const;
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

    // The same family, address (and interface for IPv6) and port.
    friend bool operator==(const SocketAddress& a, const SocketAddress& b);
    // The same family and address, the port aside.
    bool SameHost(const SocketAddress& other) const;
    // Hashes of the whole endpoint and of the host alone.
    std::size_t Hash() const;
    std::size_t HostHash() const;

  private:
    // Large enough for either family; an IPv4 address lies at its start.
    sockaddr_in6 m_v6{};
};

}  // namespace platform
