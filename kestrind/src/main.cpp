// kestrind: serves a directory over TFTP and writes the transfer log to
// standard output.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "DualStackProbe.h"
#include "MetricsExposition.h"
#include "MetricsServer.h"
#include "OpenFileLimit.h"
#include "Serve.h"
#include "ServiceManager.h"
#include "ServingTexts.h"
#include "SharedMetricCounters.h"
#include "Workers.h"
#include "host/HostSettings.h"
#include "host/MetricsEndpoint.h"
#include "host/SettingsTable.h"

namespace {

int Fail(const std::string& strMessage) {
    std::fprintf(stderr, "kestrind: %s\n", strMessage.c_str());
    return 1;
}

int UsageError(const std::string& strMessage) {
    std::fprintf(stderr, "kestrind: %s\nTry 'kestrind --help' for more information.\n",
                 strMessage.c_str());
    return 2;
}

// The user and group that --user and --group name, looked up before
// anything is served so that a typo stops the start. 0 or an exit status.
int ResolveIdentity(const std::string& strUser, const std::string& strGroup,
                    ServeOptions& options) {
    if (strUser.empty() && strGroup.empty()) {
        return 0;
    }
    options.nUid = ::geteuid();
    options.nGid = ::getegid();
    if (!strUser.empty()) {
        const passwd* pUser = ::getpwnam(strUser.c_str());
        if (pUser == nullptr) {
            return UsageError("unknown user '" + strUser + "'");
        }
        options.nUid = pUser->pw_uid;
        options.nGid = pUser->pw_gid;
    }
    if (!strGroup.empty()) {
        const group* pGroup = ::getgrnam(strGroup.c_str());
        if (pGroup == nullptr) {
            return UsageError("unknown group '" + strGroup + "'");
        }
        options.nGid = pGroup->gr_gid;
    }
    options.bDropPrivileges = true;
    return 0;
}

// The version, then the build: how it was compiled and on what.
std::string VersionText() {
    return KESTRIN_VERSION "\n" KESTRIND_BUILD ", " + kestrin::host::HostLibraryVersions() +
           "\nfeatures: TFTP options (blksize, timeout, tsize, windowsize), --workers, "
           "--config with reload on SIGHUP, --log-format json, journal records";
}

// The directory to serve, absolute and without a trailing slash, in
// strServed; empty, or what is wrong with it and what to do.
std::string ServedRoot(const std::string& strRoot, std::string& strServed) {
    std::error_code ec;
    std::filesystem::path root =
        strRoot.empty() ? std::filesystem::current_path(ec) : std::filesystem::path(strRoot);
    root = std::filesystem::absolute(root, ec).lexically_normal();
    strServed = root.string();
    while (strServed.size() > 1 && strServed.back() == '/') {
        strServed.pop_back();
    }
    struct stat st {};
    if (::stat(strServed.c_str(), &st) != 0) {
        return "cannot serve " + strServed + ": " + std::strerror(errno) +
               "; give an existing directory with --root";
    }
    if (!S_ISDIR(st.st_mode)) {
        return "cannot serve " + strServed + ": not a directory; give a directory with --root";
    }
    if (::access(strServed.c_str(), R_OK | X_OK) != 0) {
        return "cannot serve " + strServed + ": " + std::strerror(errno) +
               "; the server needs read and search permission on it";
    }
    return std::string();
}

// SIGHUP: the command line and its configuration file (and the remap rules
// either names) read again, as at the start. The settings come back, the root made absolute, for
// the running server to take those the table marks as applying on reload; those marked as taking a
// restart (a new socket or process) are named when they changed. Only the process that reports says
// so on standard error.
std::optional<kestrin::host::Settings> Reload(int argc, const char* const* argv,
                                              const kestrin::host::Settings& started,
                                              bool bReport) {
    using kestrin::host::HostProgram;
    std::ostringstream unreported;
    std::ostream& err = bReport ? std::cerr : unreported;
    kestrin::host::Settings next = kestrin::host::DefaultSettings(HostProgram::Kestrind);
    std::string strServed;
    std::string strWhy;
    if (kestrin::host::ParseCommandLine(HostProgram::Kestrind, VersionText(), argc, argv, next,
                                        unreported, err)) {
        strWhy = "its settings";
    } else if (strWhy = ServedRoot(next.strRoot, strServed); !strWhy.empty()) {
        err << "kestrind: " << strWhy << "\n";
        strWhy = "its root";
    }
    // What SIGHUP reads again: the configuration file, or without one the
    // remap rules of the command line.
    const std::string strFrom =
        !started.strConfig.empty() ? started.strConfig : "the remap rules " + started.strRemap;
    if (!strWhy.empty()) {
        err << "kestrind: not reloaded: " << strFrom << " gave " << strWhy
            << " a mistake; serving on as before\n";
        return std::nullopt;
    }
    std::string strRestart;
    for (const std::string_view key : kestrin::host::ChangesThatTakeARestart(started, next)) {
        strRestart += (strRestart.empty() ? "" : ", ") + std::string(key);
    }
    err << "kestrind: reloaded " << strFrom << ": serving " << strServed
        << " for the next requests";
    if (!strRestart.empty()) {
        err << "; " << strRestart << " changed, which takes a restart";
    }
    err << "\n" << std::flush;
    next.strRoot = strServed;
    return next;
}

}  // namespace

int main(int argc, char** argv) {
    using kestrin::host::HostProgram;
    kestrin::host::Settings settings = kestrin::host::DefaultSettings(HostProgram::Kestrind);
    if (const auto exitStatus = kestrin::host::ParseCommandLine(
            HostProgram::Kestrind, VersionText(), argc, argv, settings, std::cout, std::cerr)) {
        return *exitStatus;
    }
    const int nPort = settings.nPort;
    ServeOptions options;
    options.settings = settings;

    std::string strServed;
    if (const std::string strWhy = ServedRoot(settings.strRoot, strServed); !strWhy.empty()) {
        return Fail(strWhy);
    }

    // A log reader that goes away (kestrind | head) must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    RaiseOpenFileLimit();
    // Every transfer holds a socket and a file; past the descriptors the
    // process may open, the next request would fail in its own way.
    kestrin::NetworkPolicy& network = options.settings.network;
    if (const std::size_t nHeld = TransfersTheFileLimitHolds(); network.nMaxTransfers > nHeld) {
        std::fprintf(stderr,
                     "kestrind: at most %zu live transfers: the open-file limit holds no more "
                     "(raise it with ulimit -n)\n",
                     nHeld);
        network.nMaxTransfers = nHeld;
    }
    if (network.bDualStack && network.vecAddresses.empty() && !DualStackAvailable()) {
        std::fputs("kestrind: IPv6 is not available here; serving IPv4 only\n", stderr);
        network.bDualStack = false;
    }

    if (const int nResult = ResolveIdentity(settings.strUser, settings.strGroup, options);
        nResult != 0) {
        return nResult;
    }
    if (!options.bDropPrivileges && ::geteuid() == 0) {
        std::fputs("kestrind: warning: serving as root; give --user to serve unprivileged\n",
                   stderr);
    }

    // The mode new uploads get: 0666 less this, as tftpd-hpa's -U sets it.
    if (settings.nUmask >= 0) {
        ::umask(static_cast<mode_t>(settings.nUmask));
    }

    options.settings.strRoot = strServed;
    if (!settings.strConfig.empty() || !settings.strRemap.empty()) {
        options.reload = [argc, argv, settings](bool bReport) {
            return Reload(argc, argv, settings, bReport);
        };
    }
    const int nWorkers = settings.nWorkers;
    std::optional<ServiceNotifier> notifier;
    if (settings.bServiceManager) {
        ActivatedSocket activated = TakeActivatedSocket();
        if (!activated.strError.empty()) {
            return Fail(activated.strError);
        }
        options.fdService = activated.fd;
        if (activated.fd >= 0 && nPort >= 0) {
            std::fputs("kestrind: --port is not used: the service manager passed the socket\n",
                       stderr);
        }
        notifier.emplace();
    }

    // The workers' counters add up here; a single server counts in the
    // first slot. Only made when metrics or the manager's status need them.
    const auto metrics = kestrin::host::ParseMetricsEndpoint(settings.strMetrics);
    std::optional<kestrin::host::SharedMetricCounters> counters;
    if (metrics || (nWorkers > 1 && notifier && notifier->IsOn())) {
        counters.emplace(static_cast<std::size_t>(nWorkers));
        if (counters->Slots().empty()) {
            return Fail(std::string("cannot make the metrics counters: ") + std::strerror(errno));
        }
    }
    if (nWorkers > 1) {
        return RunWorkers(options, nWorkers, counters ? &*counters : nullptr,
                          notifier ? &*notifier : nullptr, metrics ? &*metrics : nullptr);
    }
    // A single server answers the metrics from threads of its own.
    std::unique_ptr<MetricsServer> pMetrics;
    if (metrics) {
        std::string strError;
        pMetrics = MetricsServer::Start(
            *metrics, [&counters] { return kestrin::host::RenderMetrics(counters->Read()); },
            strError);
        if (!pMetrics) {
            PrintMetricsFailure(*metrics, strError);
            return 2;
        }
        PrintMetricsServed(*metrics, pMetrics->Port());
    }
    if (counters) {
        options.pCounters = &counters->Slots()[0];
    }
    options.pNotifier = notifier ? &*notifier : nullptr;
    const bool bActivated = options.fdService >= 0;
    return Serve(options, [&](int nError, std::uint16_t nBound) {
        if (nError != 0) {
            Fail(SetupFailureText(nError, options));
            return;
        }
        std::fprintf(stderr, "kestrind: serving %s on UDP port %u%s\n", strServed.c_str(),
                     static_cast<unsigned>(nBound),
                     bActivated ? ", a socket the service manager passed"
                                : ServedWhere(options.settings.network).c_str());
        std::fflush(stderr);
    });
}
