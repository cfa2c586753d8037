#include "Serve.h"

#include <grp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KestrindBroker.h"
#include "Privileges.h"
#include "RefusalLog.h"
#include "host/SettingsTable.h"
#include "kestrin/platform/EventLoop.h"
#include "kestrin/platform/RepeatingTimer.h"
#include "kestrin/platform/SocketAddress.h"

namespace {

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

// The engine's policy for this process: the settings' own, but for the
// window memory, which each of --workers budgets for itself and so gets its
// share of.
kestrin::ServerPolicy ProcessPolicy(const kestrin::host::Settings& settings) {
    kestrin::ServerPolicy policy = settings.policy;
    policy.nWindowMemoryMax /= static_cast<std::uint64_t>(std::max(settings.nWorkers, 1));
    return policy;
}

}  // namespace

int Serve(const ServeOptions& options, const SetupReport& report) {
    int nStatus = 0;
    {
        CKestrindBroker broker(STDOUT_FILENO, options.settings.eLogFormat);
        broker.SetServicePort(options.settings.nPort);
        broker.SetServicePortShared(options.bSharePort);
        broker.SetServiceSocket(options.fdService);
        // Refusals go to standard error, a few a second at most.
        kestrin::ServerPolicy policy = ProcessPolicy(options.settings);
        // Shared with the reload, which gives it the new access rules to name.
        auto pRefusals =
            std::make_shared<kestrin::host::RefusalLog>([](const std::string& strLine) {
                std::fprintf(stderr, "kestrind: %s\n", strLine.c_str());
            });
        pRefusals->SetAccessList(options.settings.network.access);
        // The engine tells the entries a name matched only in case just
        // before it reports the refusal, whose line names them.
        auto pAmbiguous = std::make_shared<std::vector<std::string>>();
        policy.onAmbiguousName = [pAmbiguous](const char*, const char*,
                                              const std::vector<std::string>& entries) {
            *pAmbiguous = entries;
        };
        policy.onRefusal = [pRefusals, pAmbiguous, &broker](kestrin::ServerPolicy::Refusal eWhy,
                                                            const char* pszClientIP, bool bRead,
                                                            const char* pszName) {
            pRefusals->Refuse(eWhy, pszClientIP, bRead, pszName,
                              kestrin::host::RefusalLog::Clock::now(),
                              std::exchange(*pAmbiguous, {}));
            broker.OnRefusal(eWhy, pszClientIP, bRead, pszName);
        };
        if (options.pCounters != nullptr) {
            options.pCounters->pid = ::getpid();
            broker.SetCounters(options.pCounters);
            policy.onRefusal = [pCounters = options.pCounters, log = std::move(policy.onRefusal)](
                                   kestrin::ServerPolicy::Refusal eWhy, const char* pszClientIP,
                                   bool bRead, const char* pszName) {
                pCounters->CountRefusal(eWhy);
                log(eWhy, pszClientIP, bRead, pszName);
            };
        }
        broker.SetPolicy(policy);
        broker.SetNetworkPolicy(options.settings.network);
        if (broker.Setup() != CKestrinBroker::eSvcReady) {
            // A failed setup always leaves its reason; the fallback only
            // keeps a report from ever reading as success.
            const int nError = broker.GetSetupError();
            report(nError != 0 ? nError : -EIO, 0);
            return 1;
        }
        broker.SetRoot(options.settings.strRoot.c_str());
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
            // files and values they were set up with. What is looked at per
            // request changes; what the sockets and the process were set up
            // with stays as it started.
            g_onHangup = [&options, &broker, pRefusals, running = options.settings]() mutable {
                const std::optional<kestrin::host::Settings> next =
                    options.reload(!options.bSharePort);
                if (!next) {
                    return;
                }
                kestrin::host::TakeReloadable(*next, running);
                kestrin::ServerPolicy nextPolicy = ProcessPolicy(running);
                nextPolicy.onRefusal = broker.GetPolicy().onRefusal;
                nextPolicy.onAmbiguousName = broker.GetPolicy().onAmbiguousName;
                broker.SetPolicy(nextPolicy);
                broker.SetRoot(running.strRoot.c_str());
                broker.SetNetworkPolicy(running.network);
                pRefusals->SetAccessList(running.network.access);
            };
            platform::WatchSignal(SIGHUP, &OnHangup);
        }
        report(0, broker.GetServicePort());
        // Checked on the loop, so a watchdog ping also says the loop runs.
        platform::RepeatingTimer status;
        platform::RepeatingTimer watchdog;
        if (ServiceNotifier* pNotifier = options.pNotifier;
            pNotifier != nullptr && pNotifier->IsOn()) {
            pNotifier->Ready(broker.GetLiveTransferCount());
            status.Start(kStatusIntervalMs, [pNotifier, &broker] {
                pNotifier->Status(broker.GetLiveTransferCount());
            });
            if (pNotifier->WatchdogIntervalMs() != 0) {
                watchdog.Start(pNotifier->WatchdogIntervalMs(),
                               [pNotifier] { pNotifier->Watchdog(); });
            }
        }
        nStatus = platform::RunEventLoop();
        g_onHangup = nullptr;
        if (options.pNotifier != nullptr) {
            options.pNotifier->Stopping();
        }
        // Transfers still running end in the log as aborted.
        broker.AbortAllClients();
    }
    platform::PumpEventLoop();
    return nStatus == 0 ? 0 : 1;
}
