#pragma once

#include <string>

#include "kestrin/platform/SocketAddress.h"

namespace platform {

// The hardware address the kernel's neighbour table holds for a host on a
// local link (ARP for IPv4, neighbour discovery for IPv6), in lower-case hex
// pairs joined by "-" ("52-54-00-12-34-56"); empty when it holds none: a
// host behind a router, one not heard from, an entry that failed.
std::string NeighbourHardwareAddress(const SocketAddress& host);

}  // namespace platform
