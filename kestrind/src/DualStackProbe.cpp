/*
 * Finds out by trying: it opens an IPv6 datagram socket, turns IPV6_V6ONLY off and binds it, and a
 * failure at any step means no.
 */
#include "DualStackProbe.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kestrin/platform/SocketAddress.h"

bool DualStackAvailable() {
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const int nOff = 0;
    const platform::SocketAddress any = platform::SocketAddress::Any(AF_INET6, 0);
    // The option goes first, since Linux refuses to change it once the socket is bound.
    const bool bAvailable = ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &nOff, sizeof nOff) == 0 &&
                            ::bind(fd, any.Raw(), any.Length()) == 0;
    ::close(fd);
    return bAvailable;
}
