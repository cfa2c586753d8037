#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "HostSettings.h"
#include "kestrin/ServerPolicy.h"

// What one serving process needs: the root to serve and the port to bind
// (-1: the "tftp" service entry, 0: any free port, else that port).
struct ServeOptions {
    std::string strRoot;
    int nPort = -1;
    // Binds the port shared with the other workers of this server.
    bool bSharePort = false;
    // What the engine does beyond RFC 1350.
    kestrin::ServerPolicy policy;
    kestrin::host::LogFormat eLogFormat = kestrin::host::LogFormat::Blocks;
    // Once the port is bound and the root open, serve as this user and
    // group, with no supplementary groups.
    bool bDropPrivileges = false;
    uid_t nUid = 0;
    gid_t nGid = 0;
    // Set when the settings come from a file that SIGHUP reads again: the
    // root and policy for the next requests, or nothing to keep serving as
    // before. bReport: this process is the one to say so.
    std::function<std::optional<ServeOptions>(bool bReport)> reload;
};

// Told once the service port is open (nError 0, the port bound) or could not
// be opened (a negative errno).
using SetupReport = std::function<void(int nError, std::uint16_t nPort)>;

// Opens the service port, reports, and serves until SIGINT or SIGTERM.
// Returns the process's exit status.
int Serve(const ServeOptions& options, const SetupReport& report);

// What a person is told when the port cannot be opened, and what to do.
std::string PortFailureText(int nError, int nPort);

// A server holds two descriptors per transfer; the usual soft limit of 1024
// would cap it near 500 transfers, so it takes what the hard limit allows.
void RaiseOpenFileLimit();
