#include "Serve.h"

#include <grp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "KestrindBroker.h"
#include "RefusalLog.h"
#include "kestrin/platform/EventLoop.h"

namespace {

std::string PortText(int nPort) {
    return nPort < 0 ? std::string("of the \"tftp\" service") : std::to_string(nPort);
}

void OnSignal(int) {
    platform::StopEventLoop();
}

// What SIGHUP does while Serve runs; a signal handler takes no context.
std::function<void()> g_onHangup;

void OnHangup(int) {
    if (g_onHangup) {
        g_onHangup();
    }
}

// The group first, while the process may still change it; then the user,
// after which nothing of root's is left to get back.
int DropPrivileges(uid_t nUid, gid_t nGid) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(nGid) != 0 || ::setuid(nUid) != 0) {
        return -errno;
    }
    if (::setuid(0) == 0 && nUid != 0) {
        return -EPERM;  // root could be taken back
    }
    // The change of user made the process's /proc entries root's; uploads
    // name their unnamed files through /proc/self/fd, so they are made the
    // new user's again.
    ::prctl(PR_SET_DUMPABLE, 1);
    return 0;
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

void RaiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int Serve(const ServeOptions& options, const SetupReport& report) {
    int nStatus = 0;
    {
        CKestrindBroker broker(STDOUT_FILENO, options.eLogFormat);
        broker.SetServicePort(options.nPort);
        broker.SetServicePortShared(options.bSharePort);
        // Refusals go to standard error, a few a second at most.
        kestrin::ServerPolicy policy = options.policy;
        policy.onRefusal = [log = kestrin::host::RefusalLog([](const std::string& strLine) {
                                std::fprintf(stderr, "kestrind: %s\n", strLine.c_str());
                            }),
                            &broker](kestrin::ServerPolicy::Refusal eWhy, const char* pszClientIP,
                                     bool bRead, const char* pszName) mutable {
            log.Refuse(eWhy, pszClientIP, bRead, pszName);
            broker.OnRefusal(eWhy, pszClientIP, bRead, pszName);
        };
        broker.SetPolicy(policy);
        if (broker.Setup() != CKestrinBroker::eSvcReady) {
            // A failed setup always leaves its reason; the fallback only
            // keeps a report from ever reading as success.
            const int nError = broker.GetSetupError();
            report(nError != 0 ? nError : -EIO, 0);
            return 1;
        }
        broker.SetRoot(options.strRoot.c_str());
        if (options.bDropPrivileges) {
            if (const int nError = DropPrivileges(options.nUid, options.nGid); nError != 0) {
                std::fprintf(stderr, "kestrind: cannot change to user %u, group %u: %s\n",
                             static_cast<unsigned>(options.nUid),
                             static_cast<unsigned>(options.nGid), std::strerror(-nError));
                return 1;
            }
        }
        platform::WatchSignal(SIGINT, &OnSignal);
        platform::WatchSignal(SIGTERM, &OnSignal);
        if (options.reload) {
            // The loop runs one thing at a time, so no request is being set
            // up while the root and policy change; running transfers keep the
            // files and values they were set up with.
            g_onHangup = [&options, &broker] {
                const std::optional<ServeOptions> next = options.reload(!options.bSharePort);
                if (!next) {
                    return;
                }
                kestrin::ServerPolicy nextPolicy = next->policy;
                nextPolicy.onRefusal = broker.GetPolicy().onRefusal;
                broker.SetPolicy(nextPolicy);
                broker.SetRoot(next->strRoot.c_str());
            };
            platform::WatchSignal(SIGHUP, &OnHangup);
        }
        report(0, broker.GetServicePort());
        nStatus = platform::RunEventLoop();
        g_onHangup = nullptr;
        // Transfers still running end in the log as aborted.
        broker.AbortAllClients();
    }
    platform::PumpEventLoop();
    return nStatus == 0 ? 0 : 1;
}
