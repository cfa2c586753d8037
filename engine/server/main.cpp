// kestrind: serves a directory over TFTP and writes the transfer log to
// standard output.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "Serve.h"
#include "Workers.h"

namespace {

constexpr int kMaxWorkers = 1024;

constexpr const char* kUsage =
    "Usage: kestrind [--root DIR] [--port N] [--workers N] [--no-options]\n"
    "                [--blksize-max N] [--windowsize-max N] [--rto-min MS] [--rto-max MS]\n"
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

}  // namespace

int main(int argc, char** argv) {
    std::string strRoot;
    int nPort = -1;
    int nWorkers = 1;
    // Options are on unless asked off: every client of the field asks for
    // them, and network-boot firmware crawls without them.
    kestrin::ServerPolicy policy;
    policy.bOptions = true;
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
            policy.bOptions = false;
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
                policy.nBlksizeMax = static_cast<std::uint16_t>(*value);
            } else if (strArg == "--windowsize-max") {
                policy.nWindowsizeMax = static_cast<std::uint16_t>(*value);
            } else if (strArg == "--rto-min") {
                policy.nRtoMinMs = static_cast<unsigned>(*value);
            } else {
                policy.nRtoMaxMs = static_cast<unsigned>(*value);
            }
            continue;
        }
        if (strArg == "--root" || strArg == "--port" || strArg == "--workers") {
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

    ServeOptions options;
    options.strRoot = strServed;
    options.nPort = nPort;
    options.policy = policy;
    if (nWorkers > 1) {
        return RunWorkers(options, nWorkers);
    }
    return Serve(options, [&](int nError, std::uint16_t nBound) {
        if (nError != 0) {
            Fail(PortFailureText(nError, nPort));
            return;
        }
        std::fprintf(stderr, "kestrind: serving %s on UDP port %u\n", strServed.c_str(),
                     static_cast<unsigned>(nBound));
        std::fflush(stderr);
    });
}
