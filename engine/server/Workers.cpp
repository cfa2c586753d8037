#include "Workers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kestrin/platform/ServicePort.h"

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
};

// The port the workers share, found and checked before any of them starts:
// one bind without sharing fails if any program holds the port, which the
// workers' shared binds alone would not notice when that program shares too.
int ProbePort(int nPort) {
    if (nPort < 0) {
        nPort = platform::TftpServicePort();
        if (nPort < 0) {
            return nPort;
        }
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -errno;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(nPort));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t nLen = sizeof addr;
    int nResult = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &nLen) != 0) {
        nResult = -errno;
    } else {
        nResult = ntohs(addr.sin_port);
    }
    ::close(fd);
    return nResult;
}

[[noreturn]] void RunWorker(const ServeOptions& options, int fdReport, pid_t parent) {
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

// Starts a worker and waits for its setup; a negative errno if it failed.
int StartWorker(const ServeOptions& options, Worker& worker) {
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
bool ReplaceEndedWorkers(const ServeOptions& options, std::vector<Worker>& workers) {
    int nWaitStatus = 0;
    pid_t pid;
    while ((pid = ::waitpid(-1, &nWaitStatus, WNOHANG)) > 0) {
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
                std::fprintf(stderr, "kestrind: %s\n",
                             PortFailureText(nError, options.nPort).c_str());
                return false;
            }
        }
    }
    return true;
}

}  // namespace

int RunWorkers(const ServeOptions& requested, int nWorkers) {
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

    const int nPort = ProbePort(requested.nPort);
    if (nPort < 0) {
        std::fprintf(stderr, "kestrind: %s\n", PortFailureText(nPort, requested.nPort).c_str());
        return 1;
    }
    ServeOptions options = requested;
    options.nPort = nPort;
    options.bSharePort = true;

    std::vector<Worker> workers(static_cast<std::size_t>(nWorkers));
    for (Worker& worker : workers) {
        if (const int nError = StartWorker(options, worker); nError != 0) {
            std::fprintf(stderr, "kestrind: %s\n", PortFailureText(nError, nPort).c_str());
            StopWorkers(workers);
            return 1;
        }
    }
    std::fprintf(stderr, "kestrind: serving %s on UDP port %d with %d workers\n",
                 options.strRoot.c_str(), nPort, nWorkers);

    for (;;) {
        siginfo_t info{};
        const int nSignal = ::sigwaitinfo(&watched, &info);
        if (nSignal == SIGCHLD) {
            if (!ReplaceEndedWorkers(options, workers)) {
                StopWorkers(workers);
                return 1;
            }
        } else if (nSignal == SIGINT || nSignal == SIGTERM) {
            StopWorkers(workers);
            return 0;
        } else if (nSignal == SIGHUP) {
            // The supervisor reads the file for the workers it starts from
            // now on and says how it went; each worker reads it for itself.
            if (const std::optional<ServeOptions> next = options.reload(true)) {
                options.strRoot = next->strRoot;
                options.policy = next->policy;
            }
            for (const Worker& worker : workers) {
                if (worker.pid > 0) {
                    ::kill(worker.pid, SIGHUP);
                }
            }
        }
    }
}
