// kestrind: serves a directory over TFTP and writes the transfer log to
// standard output.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Metrics.h"
#include "MetricsServer.h"
#include "Serve.h"
#include "ServiceManager.h"
#include "Workers.h"
#include "WriteControls.h"

namespace {

constexpr int kMaxWorkers = 1024;

constexpr const char* kUsage =
    "Usage: kestrind [--root DIR] [--port N] [--workers N] [--no-options]\n"
    "                [--blksize-max N] [--windowsize-max N] [--rto-min MS] [--rto-max MS]\n"
    "                [--writes MODE] [--max-upload SIZE] [--user NAME] [--group NAME]\n"
    "                [--metrics [ADDR:]PORT] [--no-systemd]\n"
    "Serves DIR (default: the current directory) over TFTP on UDP port N\n"
    "(default: the \"tftp\" service entry, normally 69) on all IPv4 addresses.\n"
    "Writes the log of every transfer to standard output. SIGINT or SIGTERM\n"
    "aborts the running transfers and stops the server.\n"
    "\n"
    "  --root DIR     directory to serve\n"
    "  --port N       UDP port, 0 for any free port\n"
    "  --workers N    serve with N processes sharing the port (default 1);\n"
    "                 give the number of cores for many clients at once\n"
    "  --no-options   answer no TFTP options (blksize, timeout, tsize,\n"
    "                 windowsize): 512-byte blocks in lock-step, the classic\n"
    "                 timer and endings, for a device that mishandles an OACK\n"
    "  --blksize-max N     largest block size granted, 8-65464 (default 65464;\n"
    "                      never more than fits the path's MTU)\n"
    "  --windowsize-max N  largest window granted, 1-65535 (default 16)\n"
    "  --rto-min MS   shortest retransmission timeout, ms (default 250)\n"
    "  --rto-max MS   longest retransmission timeout, ms (default 5000)\n"
    "  --writes MODE  what uploads may do: off (the default: every upload gets\n"
    "                 ERROR 2), create (new files only; an existing name gets\n"
    "                 ERROR 6) or replace (new files and existing ones)\n"
    "  --max-upload SIZE  largest upload, in bytes or with K, M or G; a larger\n"
    "                 one ends with ERROR 3 and the old file stays\n"
    "  --user NAME    once the port is bound and the root open, serve as this\n"
    "                 user (and its group, unless --group is given)\n"
    "  --group NAME   serve as this group\n"
    "  --metrics [ADDR:]PORT  serve Prometheus metrics over HTTP on /metrics\n"
    "                 (ADDR: 127.0.0.1 unless given; [ADDR] for IPv6)\n"
    "  --no-systemd   bind the port itself and send no notifications, even\n"
    "                 when started by systemd with a socket or a notify socket\n"
    "  --help         show this help\n"
    "  --version      show the version\n";

int Fail(const std::string& strMessage) {
    std::fprintf(stderr, "kestrind: %s\n", strMessage.c_str());
    return 1;
}

int UsageError(const std::string& strMessage) {
    std::fprintf(stderr, "kestrind: %s\nTry 'kestrind --help' for more information.\n",
                 strMessage.c_str());
    return 2;
}

std::optional<int> ParseNumber(const char* pszText, long nMin, long nMax) {
    char* pEnd = nullptr;
    errno = 0;
    const long n = std::strtol(pszText, &pEnd, 10);
    if (errno != 0 || pEnd == pszText || *pEnd != '\0' || n < nMin || n > nMax) {
        return std::nullopt;
    }
    return static_cast<int>(n);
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

}  // namespace

int main(int argc, char** argv) {
    std::string strRoot;
    int nPort = -1;
    int nWorkers = 1;
    ServeOptions options;
    // Options are on unless asked off: every client of the field asks for
    // them, and network-boot firmware crawls without them.
    options.policy.bOptions = true;
    options.policy.eWrites = kestrin::ServerPolicy::WriteMode::Off;
    std::string strUser;
    std::string strGroup;
    std::optional<kestrin::host::MetricsEndpoint> metrics;
    bool bServiceManager = true;
    for (int i = 1; i < argc; ++i) {
        const std::string strArg = argv[i];
        if (strArg == "--help" || strArg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (strArg == "--version") {
            std::printf("kestrind %s\n", KESTRIN_VERSION);
            return 0;
        }
        if (strArg == "--no-options") {
            options.policy.bOptions = false;
            continue;
        }
        if (strArg == "--no-systemd") {
            bServiceManager = false;
            continue;
        }
        if (strArg == "--blksize-max" || strArg == "--windowsize-max" || strArg == "--rto-min" ||
            strArg == "--rto-max") {
            if (i + 1 >= argc) {
                return UsageError("option " + strArg + " needs a value");
            }
            const char* pszValue = argv[++i];
            struct Range {
                long nMin;
                long nMax;
            };
            const Range range = strArg == "--blksize-max"      ? Range{8, 65464}
                                : strArg == "--windowsize-max" ? Range{1, 65535}
                                                               : Range{1, 600000};
            const auto value = ParseNumber(pszValue, range.nMin, range.nMax);
            if (!value) {
                return UsageError("invalid value '" + std::string(pszValue) + "' for " + strArg +
                                  ": give a number from " + std::to_string(range.nMin) + " to " +
                                  std::to_string(range.nMax));
            }
            if (strArg == "--blksize-max") {
                options.policy.nBlksizeMax = static_cast<std::uint16_t>(*value);
            } else if (strArg == "--windowsize-max") {
                options.policy.nWindowsizeMax = static_cast<std::uint16_t>(*value);
            } else if (strArg == "--rto-min") {
                options.policy.nRtoMinMs = static_cast<unsigned>(*value);
            } else {
                options.policy.nRtoMaxMs = static_cast<unsigned>(*value);
            }
            continue;
        }
        if (strArg == "--root" || strArg == "--port" || strArg == "--workers" ||
            strArg == "--writes" || strArg == "--max-upload" || strArg == "--user" ||
            strArg == "--group" || strArg == "--metrics") {
            if (i + 1 >= argc) {
                return UsageError("option " + strArg + " needs a value");
            }
            const char* pszValue = argv[++i];
            if (strArg == "--root") {
                strRoot = pszValue;
            } else if (strArg == "--port") {
                const auto port = ParseNumber(pszValue, 0, 65535);
                if (!port) {
                    return UsageError(std::string("invalid port '") + pszValue +
                                      "': give a number from 0 to 65535");
                }
                nPort = *port;
            } else if (strArg == "--writes") {
                const auto mode = kestrin::host::ParseWriteMode(pszValue);
                if (!mode) {
                    return UsageError(std::string("invalid write mode '") + pszValue +
                                      "': give off, create or replace");
                }
                options.policy.eWrites = *mode;
            } else if (strArg == "--max-upload") {
                const auto size = kestrin::host::ParseSize(pszValue);
                if (!size) {
                    return UsageError(std::string("invalid upload size '") + pszValue +
                                      "': give a number of bytes, or with K, M or G");
                }
                options.policy.nMaxUpload = *size;
            } else if (strArg == "--user") {
                strUser = pszValue;
            } else if (strArg == "--group") {
                strGroup = pszValue;
            } else if (strArg == "--metrics") {
                metrics = kestrin::host::ParseMetricsEndpoint(pszValue);
                if (!metrics) {
                    return UsageError(std::string("invalid metrics address '") + pszValue +
                                      "': give PORT, ADDR:PORT or [IPV6]:PORT");
                }
            } else {
                const auto workers = ParseNumber(pszValue, 1, kMaxWorkers);
                if (!workers) {
                    return UsageError(std::string("invalid number of workers '") + pszValue +
                                      "': give a number from 1 to " + std::to_string(kMaxWorkers));
                }
                nWorkers = *workers;
            }
            continue;
        }
        return UsageError("unknown argument '" + strArg + "'");
    }

    std::error_code ec;
    std::filesystem::path root =
        strRoot.empty() ? std::filesystem::current_path(ec) : std::filesystem::path(strRoot);
    root = std::filesystem::absolute(root, ec).lexically_normal();
    std::string strServed = root.string();
    while (strServed.size() > 1 && strServed.back() == '/') {
        strServed.pop_back();
    }
    struct stat st {};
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

    if (const int nResult = ResolveIdentity(strUser, strGroup, options); nResult != 0) {
        return nResult;
    }
    if (!options.bDropPrivileges && ::geteuid() == 0) {
        std::fputs("kestrind: warning: serving as root; give --user to serve unprivileged\n",
                   stderr);
    }

    options.strRoot = strServed;
    options.nPort = nPort;
    std::optional<ServiceNotifier> notifier;
    if (bServiceManager) {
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
    std::optional<kestrin::host::SharedMetricCounters> counters;
    if (metrics || (nWorkers > 1 && notifier && notifier->IsOn())) {
        counters.emplace(static_cast<std::size_t>(nWorkers));
        if (counters->Slots().empty()) {
            return Fail(std::string("cannot make the metrics counters: ") + std::strerror(errno));
        }
    }
    std::unique_ptr<MetricsServer> pMetrics;
    if (metrics) {
        std::string strError;
        pMetrics = MetricsServer::Start(
            *metrics, [&counters] { return kestrin::host::RenderMetrics(counters->Read()); },
            strError);
        if (!pMetrics) {
            std::fprintf(stderr,
                         "kestrind: cannot serve metrics on %s: %s; give another address or "
                         "port with --metrics\n",
                         metrics->Text().c_str(), strError.c_str());
            return 2;
        }
        kestrin::host::MetricsEndpoint bound = *metrics;
        bound.nPort = pMetrics->Port();
        std::fprintf(stderr, "kestrind: metrics on http://%s/metrics\n", bound.Text().c_str());
    }

    if (nWorkers > 1) {
        return RunWorkers(options, nWorkers, counters ? &*counters : nullptr,
                          notifier ? &*notifier : nullptr);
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
                     bActivated ? ", a socket the service manager passed" : "");
        std::fflush(stderr);
    });
}
