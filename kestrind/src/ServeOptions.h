#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "MetricCounters.h"
#include "ServiceManager.h"
#include "host/HostSettings.h"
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
