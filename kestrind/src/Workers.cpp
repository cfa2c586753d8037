#include "Workers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "InheritedDescriptors.h"
#include "MetricsProcess.h"
#include "PortReservation.h"
#include "Serve.h"
#include "ServingTexts.h"
#include "host/SettingsTable.h"
#include "kestrin/platform/SocketAddress.h"

namespace {

using Clock = std::chrono::steady_clock;

// A worker that ends sooner than this after starting is not started again:
// it would only end again.
constexpr auto kShortestUsefulLife = std::chrono::seconds(1);

struct SetupMessage {
    int nError;
    std::uint16_t nPort;
};

struct Worker {
    pid_t pid = -1;
    Clock::time_point started;
    kestrin::host::MetricCounters* pCounters = nullptr;
};

[[noreturn]] void RunWorker(const ServeOptions& options, int fdReport, pid_t parent) {
    CloseInheritedDescriptors(fdReport, options.fdService);
    // The supervisor's blocked signals are for it alone; a worker stops on
    // SIGINT and SIGTERM like a single server, and also when the supervisor
    // dies without stopping it.
    sigset_t all;
    sigfillset(&all);
    if (options.reload) {
        // A reload passed on before the worker watches for it must not end
        // the worker; it serves what the supervisor had then.
        std::signal(SIGHUP, SIG_IGN);
    }
    ::sigprocmask(SIG_UNBLOCK, &all, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) {
        std::_Exit(1);
    }
    const int nStatus = Serve(options, [fdReport](int nError, std::uint16_t nPort) {
        const SetupMessage message{nError, nPort};
        [[maybe_unused]] const ssize_t n = ::write(fdReport, &message, sizeof message);
        ::close(fdReport);
    });
    std::exit(nStatus);
}

// The port of a socket handed over, or a negative errno.
int PortOf(int fd) {
    sockaddr_storage addr{};
    socklen_t nLen = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &nLen) != 0) {
        return -errno;
    }
    if (addr.ss_family != AF_INET && addr.ss_family != AF_INET6) {
        return -EAFNOSUPPORT;
    }
    return platform::SocketAddress::FromRaw(addr).Port();
}

// Starts a worker and waits for its setup; a negative errno if it failed.
int StartWorker(const ServeOptions& shared, Worker& worker) {
    ServeOptions options = shared;
    options.pCounters = worker.pCounters;
    options.pNotifier = nullptr;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return -errno;
    }
    std::fflush(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int nError = -errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return nError;
    }
    if (pid == 0) {
        ::close(fds[0]);
        RunWorker(options, fds[1], parent);
    }
    ::close(fds[1]);
    worker.pid = pid;
    worker.started = Clock::now();
    SetupMessage message{-EIO, 0};
    ssize_t n;
    do {
        n = ::read(fds[0], &message, sizeof message);
    } while (n < 0 && errno == EINTR);
    ::close(fds[0]);
    // A worker that ended before it could report failed its setup.
    return n == static_cast<ssize_t>(sizeof message) ? message.nError : -EIO;
}

void StopWorkers(std::vector<Worker>& workers) {
    for (const Worker& worker : workers) {
        if (worker.pid > 0) {
            ::kill(worker.pid, SIGTERM);
        }
    }
    for (Worker& worker : workers) {
        if (worker.pid > 0) {
            while (::waitpid(worker.pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            worker.pid = -1;
        }
    }
}

std::string EndText(int nWaitStatus) {
    if (WIFSIGNALED(nWaitStatus)) {
        return std::string("was ended by signal ") + strsignal(WTERMSIG(nWaitStatus));
    }
    return "exited with status " + std::to_string(WEXITSTATUS(nWaitStatus));
}

// Starts a worker again in the place of each one that ended; false if one
// ended too soon to be worth it, or could not be started.
bool ReplaceEndedWorkers(const ServeOptions& options, std::vector<Worker>& workers,
                         pid_t& metricsPid) {
    int nWaitStatus = 0;
    pid_t pid;
    while ((pid = ::waitpid(-1, &nWaitStatus, WNOHANG)) > 0) {
        if (pid == metricsPid) {
            // The transfers go on; only their metrics are gone.
            metricsPid = -1;
            std::fprintf(stderr, "kestrind: the metrics process %s; metrics are not served\n",
                         EndText(nWaitStatus).c_str());
            continue;
        }
        for (Worker& worker : workers) {
            if (worker.pid != pid) {
                continue;
            }
            worker.pid = -1;
            std::fprintf(stderr, "kestrind: worker %d %s", static_cast<int>(pid),
                         EndText(nWaitStatus).c_str());
            if (Clock::now() - worker.started < kShortestUsefulLife) {
                std::fprintf(stderr, " right after it started; stopping the server\n");
                return false;
            }
            std::fprintf(stderr, "; starting another\n");
            if (const int nError = StartWorker(options, worker); nError != 0) {
                std::fprintf(stderr, "kestrind: %s\n", SetupFailureText(nError, options).c_str());
                return false;
            }
        }
    }
    return true;
}

}  // namespace

int RunWorkers(const ServeOptions& requested, int nWorkers,
               const kestrin::host::SharedMetricCounters* pCounters, ServiceNotifier* pNotifier,
               const kestrin::host::MetricsEndpoint* pMetrics) {
    // Signals are taken one at a time with sigwaitinfo; blocking them first
    // keeps one sent during start-up from being lost.
    sigset_t watched;
    sigemptyset(&watched);
    sigaddset(&watched, SIGINT);
    sigaddset(&watched, SIGTERM);
    sigaddset(&watched, SIGCHLD);
    if (requested.reload) {
        sigaddset(&watched, SIGHUP);
    }
    ::sigprocmask(SIG_BLOCK, &watched, nullptr);

    // A socket handed over is the workers' to share as it is; nothing to probe.
    std::optional<PortReservation> reservation;
    if (requested.fdService < 0) {
        reservation.emplace(requested.settings.nPort, requested.settings.network);
    }
    const int nPort = reservation ? reservation->Result() : PortOf(requested.fdService);
    if (nPort < 0) {
        std::fprintf(stderr, "kestrind: %s\n", SetupFailureText(nPort, requested).c_str());
        return 1;
    }
    ServeOptions options = requested;
    options.settings.nPort = nPort;
    options.bSharePort = true;

    // Before any worker, so that an endpoint in use stops the start before
    // anything is served.
    pid_t metricsPid = -1;
    if (pMetrics != nullptr && pCounters != nullptr &&
        !StartMetricsProcess(options, *pMetrics, *pCounters, metricsPid)) {
        StopMetricsProcess(metricsPid);
        return 2;
    }
    std::vector<Worker> workers(static_cast<std::size_t>(nWorkers));
    if (pCounters != nullptr && pCounters->Slots().size() >= workers.size()) {
        for (std::size_t i = 0; i < workers.size(); ++i) {
            workers[i].pCounters = &pCounters->Slots()[i];
        }
    }
    for (Worker& worker : workers) {
        if (const int nError = StartWorker(options, worker); nError != 0) {
            std::fprintf(stderr, "kestrind: %s\n", SetupFailureText(nError, options).c_str());
            StopWorkers(workers);
            StopMetricsProcess(metricsPid);
            return 1;
        }
        if (reservation) {
            // A worker holds the port now; datagrams the reservation took
            // would only be lost.
            reservation->Release();
        }
    }
    std::fprintf(stderr, "kestrind: serving %s on UDP port %d%s with %d workers\n",
                 options.settings.strRoot.c_str(), nPort,
                 options.fdService >= 0 ? ", a socket the service manager passed"
                                        : ServedWhere(options.settings.network).c_str(),
                 nWorkers);

    // The service manager hears from this process, which it started: ready
    // once every worker serves, then the workers' live transfers and, while
    // this loop turns, that the server is alive.
    auto live = [&] { return pCounters != nullptr ? pCounters->Read().live : 0; };
    const bool bNotify = pNotifier != nullptr && pNotifier->IsOn();
    unsigned nTickMs = kStatusIntervalMs;
    if (bNotify) {
        pNotifier->Ready(live());
        if (pNotifier->WatchdogIntervalMs() != 0) {
            nTickMs = std::min(nTickMs, pNotifier->WatchdogIntervalMs());
        }
    }
    auto nextWatchdog = Clock::now();
    for (;;) {
        siginfo_t info{};
        int nSignal = 0;
        if (bNotify) {
            const timespec tick{static_cast<time_t>(nTickMs / 1000),
                                static_cast<long>(nTickMs % 1000) * 1'000'000L};
            nSignal = ::sigtimedwait(&watched, &info, &tick);
            if (pNotifier->WatchdogIntervalMs() != 0 && Clock::now() >= nextWatchdog) {
                pNotifier->Watchdog();
                nextWatchdog =
                    Clock::now() + std::chrono::milliseconds(pNotifier->WatchdogIntervalMs());
            }
            pNotifier->Status(live());
        } else {
            nSignal = ::sigwaitinfo(&watched, &info);
        }
        if (nSignal == SIGCHLD) {
            if (!ReplaceEndedWorkers(options, workers, metricsPid)) {
                StopWorkers(workers);
                StopMetricsProcess(metricsPid);
                return 1;
            }
        } else if (nSignal == SIGINT || nSignal == SIGTERM) {
            if (bNotify) {
                pNotifier->Stopping();
            }
            StopWorkers(workers);
            StopMetricsProcess(metricsPid);
            return 0;
        } else if (nSignal == SIGHUP) {
            // The supervisor reads the file for the workers it starts from
            // now on and says how it went; each worker reads it for itself.
            // A worker started later in the place of one that ended serves
            // what the others serve: every setting a reload applies.
            if (const std::optional<kestrin::host::Settings> next = options.reload(true)) {
                kestrin::host::TakeReloadable(*next, options.settings);
            }
            for (const Worker& worker : workers) {
                if (worker.pid > 0) {
                    ::kill(worker.pid, SIGHUP);
                }
            }
        }
    }
}
