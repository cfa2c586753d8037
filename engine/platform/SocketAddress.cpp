/*
 * Keeps an IPv4 or IPv6 endpoint in the storage of one sockaddr_in6, whose family field says which
 * layout the bytes follow. Addresses come in from the system's structures, from text or as a
 * wildcard, and ports are held in network byte order. Both text forms go through Unmapped() first,
 * so an IPv4 peer seen on an IPv6 socket prints like a plain IPv4 one.
 */
#include "kestrin/platform/SocketAddress.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <cstring>
#include <string_view>

namespace platform {

SocketAddress::SocketAddress(const sockaddr_in& addr) {
    // The smaller IPv4 structure fits into m_v6, and its family and port land where the IPv6 one
    // keeps them.
    std::memcpy(&m_v6, &addr, sizeof addr);
}

SocketAddress::SocketAddress(const sockaddr_in6& addr) : m_v6(addr) {}

SocketAddress SocketAddress::FromRaw(const sockaddr_storage& raw) {
    if (raw.ss_family == AF_INET) {
        sockaddr_in v4{};
        std::memcpy(&v4, &raw, sizeof v4);
        return v4;
    }
    if (raw.ss_family == AF_INET6) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, &raw, sizeof v6);
        return v6;
    }
    // Neither family: the caller gets a default-constructed address, not an error.
    return {};
}

std::optional<SocketAddress> SocketAddress::Parse(std::string_view text, std::uint16_t nPort) {
    std::string strHost(text);
    std::string strInterface;
    // "fe80::1%eth0" splits into the host "fe80::1" and the interface "eth0".
    if (const auto nAt = strHost.find('%'); nAt != std::string::npos) {
        strInterface = strHost.substr(nAt + 1);
        strHost.resize(nAt);
    }
    sockaddr_in v4{};
    if (strInterface.empty() && ::inet_pton(AF_INET, strHost.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(nPort);
        return v4;
    }
    sockaddr_in6 v6{};
    if (::inet_pton(AF_INET6, strHost.c_str(), &v6.sin6_addr) != 1) {
        return std::nullopt;
    }
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(nPort);
    if (!strInterface.empty()) {
        v6.sin6_scope_id = ::if_nametoindex(strInterface.c_str());
        // Index 0 means no such interface here; the address is refused rather than kept without
        // its scope.
        if (v6.sin6_scope_id == 0) {
            return std::nullopt;
        }
    }
    return v6;
}

SocketAddress SocketAddress::Any(int nFamily, std::uint16_t nPort) {
    if (nFamily == AF_INET6) {
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(nPort);
        v6.sin6_addr = in6addr_any;
        return v6;
    }
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(nPort);
    v4.sin_addr.s_addr = htonl(INADDR_ANY);
    return v4;
}

void SocketAddress::SetPort(std::uint16_t nPort) {
    // Right for IPv4 too, since both structures hold the port at the same offset.
    m_v6.sin6_port = htons(nPort);
}

bool SocketAddress::IsWildcard() const {
    if (Family() == AF_INET) {
        return V4().sin_addr.s_addr == htonl(INADDR_ANY);
    }
    return IsIpv6() && IN6_IS_ADDR_UNSPECIFIED(&m_v6.sin6_addr);
}

bool SocketAddress::IsV4Mapped() const {
    return IsIpv6() && IN6_IS_ADDR_V4MAPPED(&m_v6.sin6_addr);
}

SocketAddress SocketAddress::Unmapped() const {
    if (!IsV4Mapped()) {
        return *this;
    }
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = m_v6.sin6_port;
    std::memcpy(&v4.sin_addr, &m_v6.sin6_addr.s6_addr[12], sizeof v4.sin_addr);
    return v4;
}

SocketAddress SocketAddress::Mapped() const {
    if (Family() != AF_INET) {
        return *this;
    }
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = V4().sin_port;
    // Bytes 0 to 9 stay zero from the initialiser, so these two complete the ::ffff: prefix.
    v6.sin6_addr.s6_addr[10] = 0xff;
    v6.sin6_addr.s6_addr[11] = 0xff;
    std::memcpy(&v6.sin6_addr.s6_addr[12], &V4().sin_addr, sizeof V4().sin_addr);
    return v6;
}

std::string SocketAddress::Text() const {
    const SocketAddress plain = Unmapped();
    char szText[INET6_ADDRSTRLEN + IF_NAMESIZE + 1] = {};
    if (plain.Family() == AF_INET) {
        ::inet_ntop(AF_INET, &plain.V4().sin_addr, szText, sizeof szText);
        return szText;
    }
    if (plain.Family() != AF_INET6) {
        return {};
    }
    ::inet_ntop(AF_INET6, &m_v6.sin6_addr, szText, sizeof szText);
    std::string strText = szText;
    char szInterface[IF_NAMESIZE] = {};
    // An index whose interface has gone leaves the address without a suffix.
    if (m_v6.sin6_scope_id != 0 && ::if_indextoname(m_v6.sin6_scope_id, szInterface) != nullptr) {
        strText += '%';
        strText += szInterface;
    }
    return strText;
}

std::string SocketAddress::EndpointText() const {
    const SocketAddress plain = Unmapped();
    // Appended piece by piece: GCC 12's release build takes "[" + text for
    // an overlapping copy.
    std::string strText;
    if (plain.IsIpv6()) {
        strText.append("[").append(plain.Text()).append("]");
    } else {
        strText.append(plain.Text());
    }
    strText.append(":").append(std::to_string(Port()));
    return strText;
}

socklen_t SocketAddress::Length() const {
    return Family() == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

}  // namespace platform
