#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "HostSettings.h"
#include "Metrics.h"
#include "ServiceManager.h"
#include "kestrin/NetworkPolicy.h"
#include "kestrin/ServerPolicy.h"

// What one serving process needs: the root to serve and the port to bind
// (-1: the "tftp" service entry, 0: any free port, else that port).
struct ServeOptions {
    std::string strRoot;
    int nPort = -1;
    // Binds the port shared with the other workers of this server.
    bool bSharePort = false;
    // A bound socket to serve instead of binding the port: the one socket
    // activation handed over; -1: none.
    int fdService = -1;
    // Where this process counts its transfers and refusals; nullptr: nowhere.
    kestrin::host::MetricCounters* pCounters = nullptr;
    // Told that this process is ready, how many transfers it runs, and
    // that it is alive; nullptr when another process (the first of
    // --workers) talks to the service manager.
    ServiceNotifier* pNotifier = nullptr;
    // What the engine does beyond RFC 1350.
    kestrin::ServerPolicy policy;
    kestrin::host::LogFormat eLogFormat = kestrin::host::LogFormat::Blocks;
    // Where and to whom it serves.
    kestrin::NetworkPolicy network;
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
// The same for the port, or the socket handed over, of these options.
std::string SetupFailureText(int nError, const ServeOptions& options);

// Changes to the user and group, with no supplementary groups, so that
// root cannot be taken back. 0 or a negative errno.
int DropPrivileges(uid_t nUid, gid_t nGid);

// Where the server listens, as its start-up line tells it: " on every IPv6
// and IPv4 address", " on 192.0.2.1 and 2001:db8::1", and how its transfers
// answer when they do not do so from ports the kernel picks.
std::string ServedWhere(const kestrin::NetworkPolicy& network);

// Whether this host can serve IPv6 and IPv4 on one socket: false on a kernel
// without IPv6, or with it switched off.
bool DualStackAvailable();

// The open-file limit leaves room for this many transfers (two descriptors
// each, and a few for the server itself).
std::size_t TransfersTheFileLimitHolds();

// A server holds two descriptors per transfer; the usual soft limit of 1024
// would cap it near 500 transfers, so it takes what the hard limit allows.
void RaiseOpenFileLimit();
