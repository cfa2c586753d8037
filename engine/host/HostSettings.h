#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "kestrin/ServerPolicy.h"

// The settings of the hosts, kestrind and the console, and the one place
// their flags are declared: a flag both hosts take is declared once, with its
// type, range and help, so that it means the same on each.
namespace kestrin::host {

enum class HostProgram { Kestrind, Dispens };

struct Settings {
    // The served directory; empty for the current one. kestrind only (the
    // console keeps its directory in its profile).
    std::string strRoot;
    // -1 for the "tftp" service entry, 0 for any free port (kestrind only).
    int nPort = -1;
    int nWorkers = 1;
    // What the engine does beyond RFC 1350; onRefusal is left to the host.
    ServerPolicy policy;
    // Serve as this user and group once the port is bound; empty: as started.
    std::string strUser;
    std::string strGroup;
    // Where to serve metrics over HTTP ([ADDR:]PORT, as ParseMetricsEndpoint
    // reads it); empty: nowhere (kestrind only).
    std::string strMetrics;
    // Take the socket and send the notifications of a service manager that
    // offers them; false binds and stays silent as when started by hand
    // (kestrind only).
    bool bServiceManager = true;
};

// The settings a host starts with when its command line says nothing: kestrind
// negotiates options and refuses uploads, the console serves the classic way
// and takes uploads.
Settings DefaultSettings(HostProgram eHost);

// Fills the settings from the command line. Returns nothing when the host is
// to go on, else the status to exit with: 0 once --help or --version has been
// written to out, 2 once a bad argument has been told on err in one line
// naming the flag and the value, with a pointer to --help.
std::optional<int> ParseCommandLine(HostProgram eHost, std::string_view version, int argc,
                                    const char* const* argv, Settings& settings, std::ostream& out,
                                    std::ostream& err);

}  // namespace kestrin::host
