// Starts a program the way systemd's socket activation does, without
// systemd: binds the sockets, puts them at descriptor 3 on, sets LISTEN_FDS
// and LISTEN_PID, and executes the program in its own place (so that
// LISTEN_PID is the program's).
//
//   kestrin_socket_launcher [--kind udp|tcp|udp6|udp6any] [--count N] -- COMMAND...
//
// Each socket is bound to a free port on loopback (udp6any: on the IPv6
// wildcard, dual-stack, as systemd's ListenDatagram=69 is); the first one's
// port is written to standard error before the program starts.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int Usage() {
    std::fputs(
        "usage: kestrin_socket_launcher [--kind udp|tcp|udp6|udp6any] [--count N] -- COMMAND...\n",
        stderr);
    return 2;
}

// A socket of the kind on loopback and a free port; -1 on failure.
int BoundSocket(const std::string& strKind, std::uint16_t& nPort) {
    const bool bAny = strKind == "udp6any";
    const bool bIpv6 = strKind == "udp6" || bAny;
    const int fd =
        ::socket(bIpv6 ? AF_INET6 : AF_INET, strKind == "tcp" ? SOCK_STREAM : SOCK_DGRAM, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_storage addr{};
    socklen_t nLen = 0;
    if (bIpv6) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(addr);
        in6.sin6_family = AF_INET6;
        in6.sin6_addr = bAny ? in6addr_any : in6addr_loopback;
        nLen = sizeof in6;
        const int nV6Only = 0;
        if (bAny && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &nV6Only, sizeof nV6Only) != 0) {
            ::close(fd);
            return -1;
        }
    } else {
        auto& in4 = reinterpret_cast<sockaddr_in&>(addr);
        in4.sin_family = AF_INET;
        in4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        nLen = sizeof in4;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), nLen) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &nLen) != 0 ||
        (strKind == "tcp" && ::listen(fd, 8) != 0)) {
        ::close(fd);
        return -1;
    }
    nPort = ntohs(bIpv6 ? reinterpret_cast<const sockaddr_in6&>(addr).sin6_port
                        : reinterpret_cast<const sockaddr_in&>(addr).sin_port);
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    std::string strKind = "udp";
    int nCount = 1;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (i + 1 >= argc) {
            return Usage();
        }
        if (std::strcmp(argv[i], "--kind") == 0) {
            strKind = argv[++i];
        } else if (std::strcmp(argv[i], "--count") == 0) {
            nCount = std::atoi(argv[++i]);
        } else {
            return Usage();
        }
    }
    if (i + 1 >= argc || nCount < 1 || nCount > 8 ||
        (strKind != "udp" && strKind != "tcp" && strKind != "udp6" && strKind != "udp6any")) {
        return Usage();
    }
    std::vector<int> fds;
    std::uint16_t nFirstPort = 0;
    for (int n = 0; n < nCount; ++n) {
        std::uint16_t nPort = 0;
        const int fd = BoundSocket(strKind, nPort);
        if (fd < 0) {
            std::fprintf(stderr, "kestrin_socket_launcher: cannot bind: %s\n",
                         std::strerror(errno));
            return 1;
        }
        if (n == 0) {
            nFirstPort = nPort;
        }
        fds.push_back(fd);
    }
    // Moved up past 3 + count first, so that placing one cannot close another.
    for (int& fd : fds) {
        const int nMoved = ::fcntl(fd, F_DUPFD, 3 + nCount);
        ::close(fd);
        fd = nMoved;
    }
    for (int n = 0; n < nCount; ++n) {
        ::dup2(fds[static_cast<std::size_t>(n)], 3 + n);
        ::close(fds[static_cast<std::size_t>(n)]);
    }
    ::setenv("LISTEN_FDS", std::to_string(nCount).c_str(), 1);
    ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
    ::unsetenv("LISTEN_FDNAMES");
    std::fprintf(stderr, "kestrin_socket_launcher: passing %s port %u\n", strKind.c_str(),
                 static_cast<unsigned>(nFirstPort));
    std::fflush(stderr);
    ::execvp(argv[i + 1], argv + i + 1);
    std::fprintf(stderr, "kestrin_socket_launcher: cannot run %s: %s\n", argv[i + 1],
                 std::strerror(errno));
    return 127;
}
