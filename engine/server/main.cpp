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

#include "KestrindBroker.h"
#include "kestrin/platform/EventLoop.h"

namespace {

constexpr const char* kUsage =
    "Usage: kestrind [--root DIR] [--port N]\n"
    "Serves DIR (default: the current directory) over TFTP on UDP port N\n"
    "(default: the \"tftp\" service entry, normally 69) on all IPv4 addresses.\n"
    "Writes the log of every transfer to standard output. SIGINT or SIGTERM\n"
    "aborts the running transfers and stops the server.\n"
    "\n"
    "  --root DIR   directory to serve\n"
    "  --port N     UDP port, 0 for any free port\n"
    "  --help       show this help\n"
    "  --version    show the version\n";

int Fail(const std::string& strMessage) {
    std::fprintf(stderr, "kestrind: %s\n", strMessage.c_str());
    return 1;
}

int UsageError(const std::string& strMessage) {
    std::fprintf(stderr, "kestrind: %s\nTry 'kestrind --help' for more information.\n",
                 strMessage.c_str());
    return 2;
}

std::optional<int> ParsePort(const char* pszText) {
    char* pEnd = nullptr;
    errno = 0;
    const long n = std::strtol(pszText, &pEnd, 10);
    if (errno != 0 || pEnd == pszText || *pEnd != '\0' || n < 0 || n > 65535) {
        return std::nullopt;
    }
    return static_cast<int>(n);
}

std::string PortText(int nPort) {
    return nPort < 0 ? std::string("of the \"tftp\" service") : std::to_string(nPort);
}

void OnSignal(int) {
    platform::StopEventLoop();
}

}  // namespace

int main(int argc, char** argv) {
    std::string strRoot;
    int nPort = -1;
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
        if (strArg == "--root" || strArg == "--port") {
            if (i + 1 >= argc) {
                return UsageError("option " + strArg + " needs a value");
            }
            const char* pszValue = argv[++i];
            if (strArg == "--root") {
                strRoot = pszValue;
            } else if (auto port = ParsePort(pszValue)) {
                nPort = *port;
            } else {
                return UsageError(std::string("invalid port '") + pszValue +
                                  "': give a number from 0 to 65535");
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

    int nStatus = 0;
    {
        CKestrindBroker broker(stdout);
        broker.SetServicePort(nPort);
        switch (broker.Setup()) {
            case CKestrinBroker::eSvcReady:
                break;
            case CKestrinBroker::eSvcPortInUse:
                return Fail("UDP port " + PortText(nPort) +
                            " is already in use by another program; stop that program or "
                            "choose another port with --port");
            default:
                if (broker.GetSetupError() == -EACCES) {
                    return Fail("permission denied opening UDP port " + PortText(nPort) +
                                ": ports below 1024 need root or CAP_NET_BIND_SERVICE; "
                                "choose a higher port with --port");
                }
                return Fail("cannot open UDP port " + PortText(nPort) + ": " +
                            (broker.GetSetupError() == -ENOENT
                                 ? std::string("no \"tftp\"/\"udp\" entry in the services "
                                               "database; give a port with --port")
                                 : std::string(std::strerror(-broker.GetSetupError()))));
        }
        broker.SetRoot(strServed.c_str());
        platform::WatchSignal(SIGINT, &OnSignal);
        platform::WatchSignal(SIGTERM, &OnSignal);
        std::fprintf(stderr, "kestrind: serving %s on UDP port %u\n", strServed.c_str(),
                     static_cast<unsigned>(broker.GetServicePort()));
        std::fflush(stderr);
        nStatus = platform::RunEventLoop();
        // Leaving the scope destroys the broker, which aborts what still runs.
    }
    platform::PumpEventLoop();
    return nStatus == 0 ? 0 : 1;
}
