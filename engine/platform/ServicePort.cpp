#include "kestrin/platform/ServicePort.h"

#include <netdb.h>
#include <netinet/in.h>

#include <array>
#include <cerrno>
#include <cstdint>

namespace platform {

int TftpServicePort() {
    // The reentrant lookup: hosts ask from their own threads while an
    // engine may be setting up on another.
    servent entry{};
    servent* pFound = nullptr;
    std::array<char, 1024> buffer{};
    const int nError =
        ::getservbyname_r("tftp", "udp", &entry, buffer.data(), buffer.size(), &pFound);
    if (nError != 0) {
        return -nError;
    }
    if (pFound == nullptr) {
        return -ENOENT;
    }
    return ntohs(static_cast<std::uint16_t>(pFound->s_port));
}

}  // namespace platform
