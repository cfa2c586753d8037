#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin::host {

// Where the metrics are served: an IPv4 or IPv6 address and a TCP port.
struct MetricsEndpoint {
    std::string strAddress;
    bool bIpv6 = false;
    std::uint16_t nPort = 0;

    // "ADDR:PORT", "[ADDR]:PORT" for IPv6.
    std::string Text() const;
};

// Reads "PORT", "ADDR:PORT" or "[IPV6]:PORT" (port 0: any free one). A bare
// port is served on loopback only: metrics say what is loaded where, and go
// to other hosts only where the operator names an address for them.
std::optional<MetricsEndpoint> ParseMetricsEndpoint(std::string_view strText);

}  // namespace kestrin::host
