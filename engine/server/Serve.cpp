/*
 * Runs one TFTP serving process and words the messages about where it serves and why it could not
 * start. Serve hands its options to a broker, opens the service port and the root, gives up root
 * if asked, reports the port and runs the event loop until SIGINT or SIGTERM. SIGHUP goes through
 * the global g_onHangup, which swaps root, policy and access rules in the running broker. The
 * order matters: the port is opened before the change of user, and success is reported only once
 * the signals are watched.
 */
#include "Serve.h"

#include <grp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "KestrindBroker.h"
#include "RefusalLog.h"
#include "kestrin/platform/EventLoop.h"
#include "kestrin/platform/RepeatingTimer.h"
#include "kestrin/platform/SocketAddress.h"

namespace {

// A negative port stands for the services entry, so -1 reads as UDP port of the "tftp" service.
std::string PortText(int nPort) {
    return nPort < 0 ? std::string("of the \"tftp\" service") : std::to_string(nPort);
}

void OnSignal(int) {
    platform::StopEventLoop();
}

// What SIGHUP does while Serve runs; a signal handler takes no context.
std::function<void()> g_onHangup;

void OnHangup(int) {
    // Empty before Serve sets it and again once the loop has ended; a SIGHUP then does nothing.
    if (g_onHangup) {
        g_onHangup();
    }
}

}  // namespace

// Takes the negative errno a SetupReport carries, so the cases are negated and the default turns
// the sign back for strerror.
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

std::string ServedWhere(const kestrin::NetworkPolicy& network) {
    std::string strWhere;
    if (network.vecAddresses.empty()) {
        strWhere =
            network.bDualStack ? " on every IPv6 and IPv4 address" : " on every IPv4 address";
    } else {
        for (std::size_t i = 0; i < network.vecAddresses.size(); ++i) {
            // The test for the first address comes first, so a single one gets "on" and not "and";
            // three read " on A, B and C".
            strWhere += i == 0 ? " on " : i + 1 == network.vecAddresses.size() ? " and " : ", ";
            strWhere += platform::SocketAddress::Parse(network.vecAddresses[i])->Text();
        }
    }
    // A single port hides any range, and a low port of 0 means no range was set. With 5000 and
    // 5010 the text ends ", transfers on ports 5000-5010".
    if (network.bSinglePort) {
        strWhere += ", every transfer on that port";
    } else if (network.nPortLow != 0) {
        strWhere += ", transfers on ports " + std::to_string(network.nPortLow) + "-" +
                    std::to_string(network.nPortHigh);
    }
    return strWhere;
}

bool DualStackAvailable() {
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const int nOff = 0;
    // Port 0 lets the kernel pick a free one, so the test cannot fail because the service port is
    // taken.
    const platform::SocketAddress any = platform::SocketAddress::Any(AF_INET6, 0);
    // Both steps must work: the option lets one IPv6 socket take IPv4 as well, and the bind shows
    // that the wildcard address can be used.
    const bool bAvailable = ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &nOff, sizeof nOff) == 0 &&
                            ::bind(fd, any.Raw(), any.Length()) == 0;
    ::close(fd);
    return bAvailable;
}

// Counts from the soft limit as it stands, so RaiseOpenFileLimit has to run first to make a
// difference. 64 descriptors are set aside and each transfer takes two: 1024 gives (1024 - 64) / 2
// = 480.
std::size_t TransfersTheFileLimitHolds() {
    constexpr rlim_t kOwnDescriptors = 64;
    rlimit limit{};
    // SIZE_MAX reads as no cap, for a limit that is infinite or cannot be read.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return SIZE_MAX;
    }
    // The comparison keeps the unsigned subtraction from wrapping; a limit of 64 or less gives 1.
    return limit.rlim_cur > kOwnDescriptors ? (limit.rlim_cur - kOwnDescriptors) / 2 : 1;
}

std::string SetupFailureText(int nError, const ServeOptions& options) {
    // No descriptor was handed over, so the process binds the port itself and the port's own
    // messages fit.
    if (options.fdService < 0) {
        return PortFailureText(nError, options.nPort);
    }
    const std::string strFix =
        "; its socket unit must have one ListenDatagram=, or run without socket activation "
        "(--no-systemd)";
    switch (nError) {
        case -ENOTSOCK:
        case -EBADF:
            return "the service manager passed a descriptor that is not a socket" + strFix;
        case -EPROTOTYPE:
            return "the service manager passed a socket that is not a UDP socket" + strFix;
        case -EAFNOSUPPORT:
            return "the service manager passed a socket that is neither IPv4 nor IPv6" + strFix;
        case -EDESTADDRREQ:
            return "the service manager passed a socket bound to no port" + strFix;
        default:
            return std::string("cannot serve the socket the service manager passed: ") +
                   std::strerror(-nError);
    }
}

// The group first, while the process may still change it; then the user,
// after which nothing of root's is left to get back.
int DropPrivileges(uid_t nUid, gid_t nGid) {
    // The calls stop at the first failure, so errno is still that call's.
    if (::setgroups(0, nullptr) != 0 || ::setgid(nGid) != 0 || ::setuid(nUid) != 0) {
        return -errno;
    }
    // With nUid 0 the process was asked to stay root, so setuid(0) succeeding is no error then.
    if (::setuid(0) == 0 && nUid != 0) {
        return -EPERM;  // root could be taken back
    }
    // The change of user made the process's /proc entries root's; uploads
    // name their unnamed files through /proc/self/fd, so they are made the
    // new user's again.
    ::prctl(PR_SET_DUMPABLE, 1);
    return 0;
}

void RaiseOpenFileLimit() {
    rlimit limit{};
    // Raising the soft limit up to the hard one needs no privilege. A failure is ignored and the
    // old limit stays.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int Serve(const ServeOptions& options, const SetupReport& report) {
    // The block below ends the broker and the timers before the final pump. The timers are
    // declared after the broker and so go first, as the status callback refers to it.
    int nStatus = 0;
    {
        CKestrindBroker broker(STDOUT_FILENO, options.eLogFormat);
        broker.SetServicePort(options.nPort);
        broker.SetServicePortShared(options.bSharePort);
        broker.SetServiceSocket(options.fdService);
        // Refusals go to standard error, a few a second at most.
        kestrin::ServerPolicy policy = options.policy;
        // Shared with the reload, which gives it the new access rules to name.
        auto pRefusals =
            std::make_shared<kestrin::host::RefusalLog>([](const std::string& strLine) {
                std::fprintf(stderr, "kestrind: %s\n", strLine.c_str());
            });
        pRefusals->SetAccessList(options.network.access);
        // Replaces any handler that came with the options. The shared pointer keeps the log alive
        // for as long as a policy holds this handler.
        policy.onRefusal = [pRefusals, &broker](kestrin::ServerPolicy::Refusal eWhy,
                                                const char* pszClientIP, bool bRead,
                                                const char* pszName) {
            pRefusals->Refuse(eWhy, pszClientIP, bRead, pszName);
            broker.OnRefusal(eWhy, pszClientIP, bRead, pszName);
        };
        if (options.pCounters != nullptr) {
            // In a worker this is the child's own pid; a replacement worker takes over the same
            // slot and overwrites it.
            options.pCounters->pid = ::getpid();
            broker.SetCounters(options.pCounters);
            // The earlier handler is moved into the new one before the assignment, so a refusal is
            // counted, then logged, then passed to the broker.
            policy.onRefusal = [pCounters = options.pCounters, log = std::move(policy.onRefusal)](
                                   kestrin::ServerPolicy::Refusal eWhy, const char* pszClientIP,
                                   bool bRead, const char* pszName) {
                pCounters->CountRefusal(eWhy);
                log(eWhy, pszClientIP, bRead, pszName);
            };
        }
        broker.SetPolicy(policy);
        broker.SetNetworkPolicy(options.network);
        if (broker.Setup() != CKestrinBroker::eSvcReady) {
            // A failed setup always leaves its reason; the fallback only
            // keeps a report from ever reading as success.
            const int nError = broker.GetSetupError();
            report(nError != 0 ? nError : -EIO, 0);
            return 1;
        }
        broker.SetRoot(options.strRoot.c_str());
        if (options.bDropPrivileges) {
            // This path ends without calling report. For a worker, the supervisor sees the pipe
            // close with no message and counts the setup as failed.
            if (const int nError = DropPrivileges(options.nUid, options.nGid); nError != 0) {
                std::fprintf(stderr, "kestrind: cannot change to user %u, group %u: %s\n",
                             static_cast<unsigned>(options.nUid),
                             static_cast<unsigned>(options.nGid), std::strerror(-nError));
                return 1;
            }
        }
        // Watched before the report, so a caller that sends SIGTERM as soon as it hears of success
        // stops the loop instead of killing the process.
        platform::WatchSignal(SIGINT, &OnSignal);
        platform::WatchSignal(SIGTERM, &OnSignal);
        if (options.reload) {
            // The loop runs one thing at a time, so no request is being set
            // up while the root and policy change; running transfers keep the
            // files and values they were set up with.
            g_onHangup = [&options, &broker, pRefusals] {
                // A worker shares its port and stays quiet, since the supervisor reads the file
                // too and says how it went; a single server speaks for itself.
                const std::optional<ServeOptions> next = options.reload(!options.bSharePort);
                if (!next) {
                    return;
                }
                kestrin::ServerPolicy nextPolicy = next->policy;
                // The policy just read does not hold the handler built above; without this line
                // that counting and logging would end at the first reload.
                nextPolicy.onRefusal = broker.GetPolicy().onRefusal;
                broker.SetPolicy(nextPolicy);
                broker.SetRoot(next->strRoot.c_str());
                // What is looked at per request changes; the sockets stay.
                kestrin::NetworkPolicy network = broker.GetNetworkPolicy();
                // Copied field by field onto the current policy, so the addresses, dual-stack and
                // single-port settings stay as the open sockets have them.
                network.access = next->network.access;
                network.nMaxTransfers = next->network.nMaxTransfers;
                network.nMaxPerClient = next->network.nMaxPerClient;
                network.nPortLow = next->network.nPortLow;
                network.nPortHigh = next->network.nPortHigh;
                network.bAnswerStrangers = next->network.bAnswerStrangers;
                broker.SetNetworkPolicy(network);
                pRefusals->SetAccessList(network.access);
            };
            platform::WatchSignal(SIGHUP, &OnHangup);
        }
        // The port comes from the broker because a requested port of 0 leaves the choice open
        // until the bind.
        report(0, broker.GetServicePort());
        // Checked on the loop, so a watchdog ping also says the loop runs.
        platform::RepeatingTimer status;
        platform::RepeatingTimer watchdog;
        // A worker gets a null notifier, as the supervisor talks to the service manager for all of
        // them.
        if (ServiceNotifier* pNotifier = options.pNotifier;
            pNotifier != nullptr && pNotifier->IsOn()) {
            pNotifier->Ready(broker.GetLiveTransferCount());
            status.Start(kStatusIntervalMs, [pNotifier, &broker] {
                pNotifier->Status(broker.GetLiveTransferCount());
            });
            // 0 means the manager asked for no watchdog, so the timer is left unstarted.
            if (pNotifier->WatchdogIntervalMs() != 0) {
                watchdog.Start(pNotifier->WatchdogIntervalMs(),
                               [pNotifier] { pNotifier->Watchdog(); });
            }
        }
        nStatus = platform::RunEventLoop();
        // The function refers to the broker, which ends with this block while the global lives on.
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
