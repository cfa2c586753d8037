#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "MetricCounters.h"
#include "ServiceManager.h"
#include "host/HostSettings.h"

// What one serving process needs: its settings, and what the start has made
// of the machine it serves on.
struct ServeOptions {
    // The settings kestrind read, as the start adjusted them: strRoot the
    // served directory made absolute, nPort the port to bind (-1: the "tftp"
    // service entry, 0: any free port, else that port; with --workers, the
    // one the first process found), the live transfers lowered to what the
    // open-file limit holds, IPv4 alone where the host has no IPv6.
    kestrin::host::Settings settings;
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
    // Once the port is bound and the root open, serve as this user and
    // group, with no supplementary groups.
    bool bDropPrivileges = false;
    uid_t nUid = 0;
    gid_t nGid = 0;
    // Set when the settings come from a file that SIGHUP reads again: the
    // settings read (the root made absolute), of which those the table marks
    // as applying on reload serve the next requests; or nothing, to keep
    // serving as before. bReport: this process is the one to say so.
    std::function<std::optional<kestrin::host::Settings>(bool bReport)> reload;
};

// Told once the service port is open (nError 0, the port bound) or could not
// be opened (a negative errno).
using SetupReport = std::function<void(int nError, std::uint16_t nPort)>;
