/*
 * Reads a metrics endpoint from text, PORT alone or with an IPv4 or bracketed IPv6 address before
 * it, and writes one back as text.
 */
#include "host/MetricsEndpoint.h"

#include <arpa/inet.h>

#include <charconv>

namespace kestrin::host {

std::string MetricsEndpoint::Text() const {
    return (bIpv6 ? "[" + strAddress + "]" : strAddress) + ":" + std::to_string(nPort);
}

std::optional<MetricsEndpoint> ParseMetricsEndpoint(std::string_view strText) {
    MetricsEndpoint endpoint{"127.0.0.1", false, 0};
    std::string_view strPort = strText;
    // The last colon splits, so those inside brackets stay with the address: [::1]:9100 gives ::1
    // and 9100, while ::1:9100 is refused as IPv4.
    if (const std::size_t nColon = strText.rfind(':'); nColon != std::string_view::npos) {
        std::string_view strAddress = strText.substr(0, nColon);
        strPort = strText.substr(nColon + 1);
        if (strAddress.size() >= 2 && strAddress.front() == '[' && strAddress.back() == ']') {
            strAddress = strAddress.substr(1, strAddress.size() - 2);
            endpoint.bIpv6 = true;
        }
        endpoint.strAddress = std::string(strAddress);
        unsigned char probe[sizeof(in6_addr)];
        if (::inet_pton(endpoint.bIpv6 ? AF_INET6 : AF_INET, endpoint.strAddress.c_str(), probe) !=
            1) {
            return std::nullopt;
        }
    }
    unsigned nPort = 0;
    const auto result = std::from_chars(strPort.data(), strPort.data() + strPort.size(), nPort);
    // The whole text must be digits; 9100x stops early and is refused, 0 passes.
    if (strPort.empty() || result.ec != std::errc() ||
        result.ptr != strPort.data() + strPort.size() || nPort > 65535) {
        return std::nullopt;
    }
    endpoint.nPort = static_cast<std::uint16_t>(nPort);
    return endpoint;
}

}  // namespace kestrin::host
