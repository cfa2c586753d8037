/*
 * Words the start-up messages: where the server listens, or why its port or handed-over socket
 * could not be used. SetupFailureText chooses by fdService and leaves the ordinary bind case to
 * PortFailureText. Both switch on negative errno values, the form SetupReport carries, and negate
 * them again for strerror.
 */
#include "ServingTexts.h"

#include <cerrno>
#include <cstring>

#include "kestrin/platform/SocketAddress.h"

namespace {

std::string PortText(int nPort) {
    // A negative port means the service entry is looked up, so -1 reads as: UDP port of the "tftp"
    // service.
    return nPort < 0 ? std::string("of the \"tftp\" service") : std::to_string(nPort);
}

}  // namespace

std::string PortFailureText(int nError, int nPort) {
    switch (nError) {
        case -EADDRINUSE:
            return "UDP port " + PortText(nPort) +
                   " is already in use by another program; stop that program or choose another "
                   "port with --port";
        case -EACCES:
            return "permission denied opening UDP port " + PortText(nPort) +
                   ": ports below 1024 need root or CAP_NET_BIND_SERVICE; choose a higher port "
                   "with --port";
        case -ENOENT:
            return "cannot open UDP port " + PortText(nPort) +
                   R"(: no "tftp"/"udp" entry in the services database; give a port with --port)";
        default:
            return "cannot open UDP port " + PortText(nPort) + ": " + std::strerror(-nError);
    }
}

std::string ServedWhere(const kestrin::NetworkPolicy& network) {
    std::string strWhere;
    if (network.vecAddresses.empty()) {
        strWhere =
            network.bDualStack ? " on every IPv6 and IPv4 address" : " on every IPv4 address";
    } else {
        for (std::size_t i = 0; i < network.vecAddresses.size(); ++i) {
            // Three addresses read " on A, B and C". Testing i == 0 first gives a lone address,
            // which is also the last, " on " and not " and ".
            strWhere += i == 0 ? " on " : i + 1 == network.vecAddresses.size() ? " and " : ", ";
            strWhere += platform::SocketAddress::Parse(network.vecAddresses[i])->Text();
        }
    }
    // A single port outranks a range: with both set, only the first phrase is added. A low port of
    // 0 means no range, and nothing is added.
    if (network.bSinglePort) {
        strWhere += ", every transfer on that port";
    } else if (network.nPortLow != 0) {
        strWhere += ", transfers on ports " + std::to_string(network.nPortLow) + "-" +
                    std::to_string(network.nPortHigh);
    }
    return strWhere;
}

std::string SetupFailureText(int nError, const ServeOptions& options) {
    // Without a handed-over socket the port was to be bound here, so the advice about --port
    // applies.
    if (options.fdService < 0) {
        return PortFailureText(nError, options.settings.nPort);
    }
    // Added only to the errors a corrected socket unit can cure; the default case gives the
    // system's text alone.
    const std::string strFix =
        "; its socket unit must have one ListenDatagram=, or run without socket activation "
        "(--no-systemd)";
    switch (nError) {
        case -ENOTSOCK:
        case -EBADF:
            return "the service manager passed a descriptor that is not a socket" + strFix;
        case -EPROTOTYPE:
            return "the service manager passed a socket that is not a UDP socket" + strFix;
        case -EAFNOSUPPORT:
            return "the service manager passed a socket that is neither IPv4 nor IPv6" + strFix;
        case -EDESTADDRREQ:
            return "the service manager passed a socket bound to no port" + strFix;
        default:
            return std::string("cannot serve the socket the service manager passed: ") +
                   std::strerror(-nError);
    }
}
