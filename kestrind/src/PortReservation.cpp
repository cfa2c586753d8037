/*
 * Binds a UDP socket on each address to be served, all on one port, and holds them open as the
 * reservation. The constructor does the work and leaves the port or a negative errno as the
 * result; Release closes the sockets.
 */
#include "PortReservation.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "kestrin/platform/ServicePort.h"
#include "kestrin/platform/SocketAddress.h"

PortReservation::PortReservation(int nPort, const kestrin::NetworkPolicy& network) {
    if (nPort < 0) {
        nPort = platform::TftpServicePort();
        if (nPort < 0) {
            m_nResult = nPort;
            return;
        }
    }
    std::vector<platform::SocketAddress> addresses;
    for (const std::string& strAddress : network.vecAddresses) {
        if (const auto address = platform::SocketAddress::Parse(strAddress)) {
            addresses.push_back(*address);
        }
    }
    if (addresses.empty()) {
        addresses.push_back(
            platform::SocketAddress::Any(network.bDualStack ? AF_INET6 : AF_INET, 0));
    }
    const int nOn = 1;
    for (platform::SocketAddress& address : addresses) {
        address.SetPort(static_cast<std::uint16_t>(nPort));
        const int fd = ::socket(address.Family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            m_nResult = -errno;
            return;
        }
        m_fds.push_back(fd);
        // Only the dual-stack wildcard takes IPv4 as well; any other IPv6 socket leaves the IPv4
        // side of the port free for a socket of its own.
        const int nV6Only = network.bDualStack && address.IsWildcard() ? 0 : 1;
        sockaddr_storage bound{};
        socklen_t nLen = sizeof bound;
        // Sharing is asked for only once bound, so that the bind itself
        // still fails on a port another program holds, shared or not.
        if ((address.IsIpv6() &&
             ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &nV6Only, sizeof nV6Only) != 0) ||
            ::bind(fd, address.Raw(), address.Length()) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &nLen) != 0 ||
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &nOn, sizeof nOn) != 0) {
            // Saved before Release, whose close calls may change errno.
            m_nResult = -errno;
            Release();
            return;
        }
        // Given port 0, the first bind lets the kernel choose, and the remaining addresses then
        // use that port.
        nPort = platform::SocketAddress::FromRaw(bound).Port();
    }
    m_nResult = nPort;
}

void PortReservation::Release() {
    for (const int fd : m_fds) {
        ::close(fd);
    }
    // The destructor calls Release again; numbers left here could by then belong to other files.
    m_fds.clear();
}
