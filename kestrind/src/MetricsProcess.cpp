#include "MetricsProcess.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "InheritedDescriptors.h"
#include "MetricsExposition.h"
#include "MetricsServer.h"
#include "Privileges.h"

namespace {

// What the metrics process tells the first process once it serves, or why
// it cannot.
struct MetricsMessage {
    std::uint16_t nPort = 0;  // 0: it cannot serve; szError says why
    char szError[256] = {};
};

// Serves the workers' counters over HTTP until SIGTERM, in a process of
// its own: the HTTP server's threads stay out of the process that forks.
[[noreturn]] void RunMetrics(const ServeOptions& options,
                             const kestrin::host::MetricsEndpoint& endpoint,
                             const kestrin::host::SharedMetricCounters& counters, int fdReport,
                             pid_t parent) {
    CloseInheritedDescriptors(fdReport, -1);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) {
        std::_Exit(1);
    }
    // SIGINT and SIGTERM stay blocked, as the first process left them, and
    // are waited for below; the HTTP server's threads start with them
    // blocked too.
    std::string strError;
    auto pServer = MetricsServer::Start(
        endpoint,
        [&counters, parent] {
            kestrin::host::MetricTotals totals = counters.Read();
            totals.openFds += std::max(kestrin::host::CountOpenDescriptors(parent), 0L);
            return kestrin::host::RenderMetrics(totals);
        },
        strError);
    // Bound, it serves the network as the workers do: not as root.
    if (pServer && options.bDropPrivileges) {
        if (const int nError = DropPrivileges(options.nUid, options.nGid); nError != 0) {
            strError = std::string("cannot change to its user: ") + std::strerror(-nError);
        }
        // A change of user clears the parent-death signal.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    }
    MetricsMessage message;
    if (pServer && strError.empty()) {
        message.nPort = pServer->Port();
    } else {
        strError.copy(message.szError, sizeof message.szError - 1);
    }
    [[maybe_unused]] const ssize_t n = ::write(fdReport, &message, sizeof message);
    ::close(fdReport);
    if (message.nPort == 0) {
        std::_Exit(2);
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    while (::sigwaitinfo(&stop, nullptr) < 0) {
    }
    pServer.reset();  // its threads end before the process does
    std::exit(0);
}

}  // namespace

// Starts the metrics process and waits for it to serve; false, having said
// why, if it cannot.
bool StartMetricsProcess(const ServeOptions& options,
                         const kestrin::host::MetricsEndpoint& endpoint,
                         const kestrin::host::SharedMetricCounters& counters, pid_t& pid) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "kestrind: cannot start the metrics process: %s\n",
                     std::strerror(errno));
        return false;
    }
    std::fflush(nullptr);
    const pid_t parent = ::getpid();
    pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        RunMetrics(options, endpoint, counters, fds[1], parent);
    }
    ::close(fds[1]);
    MetricsMessage message;
    ssize_t n = -1;
    if (pid > 0) {
        do {
            n = ::read(fds[0], &message, sizeof message);
        } while (n < 0 && errno == EINTR);
    }
    ::close(fds[0]);
    if (n != static_cast<ssize_t>(sizeof message) || message.nPort == 0) {
        PrintMetricsFailure(endpoint, n == static_cast<ssize_t>(sizeof message)
                                          ? message.szError
                                          : "the metrics process ended before it could serve");
        return false;
    }
    PrintMetricsServed(endpoint, message.nPort);
    return true;
}

void StopMetricsProcess(pid_t& pid) {
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
    }
}
