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
#include <string>

#include "HostSettings.h"
#include "Metrics.h"
#include "MetricsServer.h"
#include "Serve.h"
#include "ServiceManager.h"
#include "Workers.h"

namespace {

// The returned 1 lets a caller print and end the run in one return statement; the callback given
// to Serve uses only the printing and drops the value.
int Fail(const std::string& strMessage) {
    std::fprintf(stderr, "kestrind: %s\n", strMessage.c_str());
    return 1;
}

// Status 2 sets a bad argument apart from the 1 that Fail gives when the system cannot do what was
// asked.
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
    // The process's own ids are the starting point, so --group alone keeps the current user. With
    // a user whose ids are 100 and 100, --user alone gives 100/100, and adding a group with id 200
    // gives 100/200.
    options.nUid = ::geteuid();
    options.nGid = ::getegid();
    if (!strUser.empty()) {
        const passwd* pUser = ::getpwnam(strUser.c_str());
        if (pUser == nullptr) {
            return UsageError("unknown user '" + strUser + "'");
        }
        // The ids are copied out at once, because getpwnam's result lies in storage that a later
        // lookup may overwrite.
        options.nUid = pUser->pw_uid;
        options.nGid = pUser->pw_gid;
    }
    // This comes after the user's lookup so that a named group replaces the user's primary one.
    if (!strGroup.empty()) {
        const group* pGroup = ::getgrnam(strGroup.c_str());
        if (pGroup == nullptr) {
            return UsageError("unknown group '" + strGroup + "'");
        }
        options.nGid = pGroup->gr_gid;
    }
    // Reached only when each given name was found; with neither given the flag keeps its default,
    // and main's warning about root depends on it.
    options.bDropPrivileges = true;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using kestrin::host::HostProgram;
    kestrin::host::Settings settings = kestrin::host::DefaultSettings(HostProgram::Kestrind);
    // The test is for a value being present, not for a nonzero one: a status of 0 ends the run
    // here too.
    if (const auto exitStatus = kestrin::host::ParseCommandLine(
            HostProgram::Kestrind, KESTRIN_VERSION, argc, argv, settings, std::cout, std::cerr)) {
        return *exitStatus;
    }
    const std::string& strRoot = settings.strRoot;
    const int nPort = settings.nPort;
    ServeOptions options;
    options.policy = settings.policy;

    std::error_code ec;
    std::filesystem::path root =
        strRoot.empty() ? std::filesystem::current_path(ec) : std::filesystem::path(strRoot);
    // Dots are folded by text alone, without reading links: "/srv/tftp/../boot/" becomes
    // "/srv/boot/", and the loop below cuts it to "/srv/boot". The size check there keeps a root
    // of "/" from becoming empty.
    root = std::filesystem::absolute(root, ec).lexically_normal();
    std::string strServed = root.string();
    while (strServed.size() > 1 && strServed.back() == '/') {
        strServed.pop_back();
    }
    struct stat st {};
    // stat follows links, so a link to a directory passes as a root.
    if (::stat(strServed.c_str(), &st) != 0) {
        return Fail("cannot serve " + strServed + ": " + std::strerror(errno) +
                    "; give an existing directory with --root");
    }
    if (!S_ISDIR(st.st_mode)) {
        return Fail("cannot serve " + strServed +
                    ": not a directory; give a directory with --root");
    }
    if (::access(strServed.c_str(), R_OK | X_OK) != 0) {
        return Fail("cannot serve " + strServed + ": " + std::strerror(errno) +
                    "; the server needs read and search permission on it");
    }

    // A log reader that goes away (kestrind | head) must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    RaiseOpenFileLimit();

    if (const int nResult = ResolveIdentity(settings.strUser, settings.strGroup, options);
        nResult != 0) {
        return nResult;
    }
    if (!options.bDropPrivileges && ::geteuid() == 0) {
        std::fputs("kestrind: warning: serving as root; give --user to serve unprivileged\n",
                   stderr);
    }

    options.strRoot = strServed;
    options.nPort = nPort;
    const int nWorkers = settings.nWorkers;
    std::optional<ServiceNotifier> notifier;
    if (settings.bServiceManager) {
        ActivatedSocket activated = TakeActivatedSocket();
        if (!activated.strError.empty()) {
            return Fail(activated.strError);
        }
        options.fdService = activated.fd;
        // A negative port means none was given, so the note appears only when a given port loses
        // to the passed socket.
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
    // One worker under a service manager without metrics makes no counters; four workers with
    // metrics get four slots, one worker with metrics gets one.
    if (metrics || (nWorkers > 1 && notifier && notifier->IsOn())) {
        counters.emplace(static_cast<std::size_t>(nWorkers));
        if (counters->Slots().empty()) {
            return Fail(std::string("cannot make the metrics counters: ") + std::strerror(errno));
        }
    }
    // The pointers refer to objects in this frame, which outlive the call; null stands for a
    // feature that is off.
    if (nWorkers > 1) {
        return RunWorkers(options, nWorkers, counters ? &*counters : nullptr,
                          notifier ? &*notifier : nullptr, metrics ? &*metrics : nullptr);
    }
    // A single server answers the metrics from threads of its own.
    std::unique_ptr<MetricsServer> pMetrics;
    if (metrics) {
        std::string strError;
        // The callback reads the counters by reference from the metrics threads. Having been
        // declared earlier, they are destroyed after pMetrics. A metrics endpoint implies that
        // they were made, so the dereference holds.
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
    // Serve reports the outcome of its set-up through this callback, while the exit status is
    // Serve's own return value.
    return Serve(options, [&](int nError, std::uint16_t nBound) {
        if (nError != 0) {
            Fail(SetupFailureText(nError, options));
            return;
        }
        // The bound port is printed rather than the requested one, which may be negative, 0 for a
        // free port, or overruled by a passed socket.
        std::fprintf(stderr, "kestrind: serving %s on UDP port %u%s\n", strServed.c_str(),
                     static_cast<unsigned>(nBound),
                     bActivated ? ", a socket the service manager passed" : "");
        std::fflush(stderr);
    });
}
