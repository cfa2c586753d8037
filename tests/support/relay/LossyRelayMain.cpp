// lossy-relay: the tests' fault-injecting relay as a program, for trying a
// TFTP client or server by hand on 127.0.0.1.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "LossyRelay.h"

namespace {

constexpr const char* kUsage =
    "Usage: lossy-relay SERVER_PORT [DROP DUPLICATE DELAY MAX_DELAY_MS SEED SECONDS]\n"
    "Relays TFTP on 127.0.0.1 to SERVER_PORT, losing, duplicating and delaying\n"
    "datagrams in both directions at the given chances (0 to 1; defaults 0.1,\n"
    "0.05, 0.05, 20 ms, seed 1) for SECONDS (default 600); prints its port.\n";

}  // namespace

// Parses the arguments, runs one relay until a signal or the time limit, then prints its counts.
// Exits 2 on a wrong argument count, 1 if no socket opens.
int main(int argc, char** argv) {
    // The count is tested first, so argv[1] is read only when it exists; 8 is the program name
    // plus seven arguments.
    if (argc < 2 || argc > 8 || std::string(argv[1]) == "--help") {
        std::fputs(kUsage, argc < 2 || argc > 8 ? stderr : stdout);
        return argc < 2 || argc > 8 ? 2 : 0;
    }
    // Arguments are positional: "6969 0.2" makes argc 3, so DROP is 0.2 and index 3 onward takes
    // the defaults. Text that is no number reads as 0.
    auto argument = [&](int i, double dDefault) {
        return argc > i ? std::strtod(argv[i], nullptr) : dDefault;
    };
    const kestrin::test::WireFaults faults{argument(2, 0.1), argument(3, 0.05), argument(4, 0.05),
                                           static_cast<int>(argument(5, 20))};
    const int nSeconds = static_cast<int>(argument(7, 600));
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Must precede the relay's construction: an unblocked SIGINT or SIGTERM would end the process
    // before the counts print, and sigtimedwait needs both blocked.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the relay's thread inherits the mask
    kestrin::test::LossyRelay relay({.nServerPort = static_cast<std::uint16_t>(argument(1, 0)),
                                     .toServer = faults,
                                     .toClient = faults,
                                     .nSeed = static_cast<std::uint32_t>(argument(6, 1)),
                                     .nLifetimeSeconds = nSeconds});
    if (relay.Port() == 0) {
        std::fputs("lossy-relay: cannot open a socket on 127.0.0.1\n", stderr);
        return 1;
    }
    std::printf("relaying on UDP port %u\n", relay.Port());
    // Piped stdout is fully buffered, so without this a script would not see the port while the
    // relay runs.
    std::fflush(stdout);
    timespec timeout{nSeconds, 0};
    // A signal and the timeout lead to the same shutdown, so the result is not examined.
    sigtimedwait(&signals, nullptr, &timeout);
    // Stopped before the counts are read, so that both directions are final.
    relay.Stop();
    const kestrin::test::RelayCounts up = relay.ToServer();
    const kestrin::test::RelayCounts down = relay.ToClient();
    std::printf("to server: forwarded %llu dropped %llu; to client: forwarded %llu dropped %llu\n",
                static_cast<unsigned long long>(up.nForwarded),
                static_cast<unsigned long long>(up.nDropped),
                static_cast<unsigned long long>(down.nForwarded),
                static_cast<unsigned long long>(down.nDropped));
    return 0;
}
