#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "kestrin/NetworkPolicy.h"
#include "kestrin/ServerPolicy.h"

// The settings of the hosts, kestrind and the console, and how a host reads
// them from its command line and a configuration file. Each setting's flag
// is a row of the table in host/SettingsTable.h: a flag both hosts take is
// declared once, with its type, range and help, so that it means the same on
// each.
namespace kestrin::host {

enum class HostProgram { Kestrind, Dispens };

// kestrind's transfer log: the request and done blocks, or one JSON record
// per line (to the journal under systemd).
enum class LogFormat { Blocks, Json };

struct Settings {
    // The served directory; empty for the current one. kestrind only (the
    // console keeps its directory in its profile).
    std::string strRoot;
    // -1 for the "tftp" service entry, 0 for any free port (kestrind only).
    int nPort = -1;
    int nWorkers = 1;
    // What the engine does beyond RFC 1350; onRefusal is left to the host.
    // policy.pRemap holds the rules read from strRemap.
    ServerPolicy policy;
    // The remap rules file (--remap); empty for none.
    std::string strRemap;
    // The umask uploads are created under (kestrind only); -1: the one the
    // server starts with.
    int nUmask = -1;
    // Where and to whom the host serves.
    NetworkPolicy network;
    // Serve as this user and group once the port is bound; empty: as started.
    std::string strUser;
    std::string strGroup;
    LogFormat eLogFormat = LogFormat::Blocks;
    // The TOML file the settings were read from (--config); empty for none.
    std::string strConfig;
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

// Fills the settings from the command line, and first from the file of
// --config when it names one: the command line wins over the file. The file
// is strict TOML, each key of the type its setting takes (a number bare, a
// switch true or false, a text in quotes, a list an array of texts). A bad
// file (not TOML, a key given twice, a section, a value of another type or
// one the flag refuses) is told in one line naming the file, the line and
// the key, with status 2. The console takes the same file and passes over
// the keys only kestrind takes; an unknown key stops both. Returns nothing
// when the host is to go on, else the status to exit with: 0 once --help or
// --version has been written to out, 2 once a bad argument has been told on
// err in one line naming the flag and the value, with a pointer to --help.
std::optional<int> ParseCommandLine(HostProgram eHost, std::string_view version, int argc,
                                    const char* const* argv, Settings& settings, std::ostream& out,
                                    std::ostream& err);

// The versions of the libraries the host library is built on, for a host's
// --version: "CLI11 2.1.2, nlohmann-json 3.11.2, libsystemd 252, toml++ 3.3.0".
std::string HostLibraryVersions();

// The settings as a configuration file: one "key=value" line for each that
// has a value, read back by --config to the same settings.
std::string ConfigFileText(HostProgram eHost, const Settings& settings);

}  // namespace kestrin::host
