// kestrin-pingpong: the lock-step UDP round trip of a 516-byte datagram and a
// 4-byte reply on loopback, for one pair or many pairs at once: the ceiling
// of a TFTP transfer on this machine, measured beside the figures it bounds.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PingPongPair.h"
#include "ServerLoop.h"
#include "TftpWire.h"

namespace {

constexpr const char* kUsage =
    "Usage: kestrin-pingpong [--pairs N] [--seconds S] [--blksize B] [--window W]\n"
    "                        [--server-loop threads|epoll|uring]\n"
    "Runs N socket pairs on loopback at once (default 1), each exchanging a\n"
    "516-byte datagram and a 4-byte reply in lock-step for S seconds (default\n"
    "1), every side on a thread of its own. With --blksize and --window, each\n"
    "exchange is W datagrams of B+4 bytes (default 512 and 1) and one reply:\n"
    "the stream a windowed transfer of that block size cannot beat.\n"
    "--server-loop chooses how the sending side (a server's, in a download)\n"
    "runs: 'threads' (the default) a blocking thread per pair; 'epoll' one\n"
    "thread for all N, epoll_wait then a recvmsg and a sendmsg per ready\n"
    "socket, as kestrind serves; 'uring' one thread with io_uring, a recvmsg\n"
    "armed on every socket and each batch submitted and waited for in one\n"
    "call (built only with liburing-dev). The replying side stays a blocking\n"
    "thread per pair; the one-thread loops take --window 1 only.\n"
    "Prints one line \"result key=value ...\" with the round trips (windows)\n"
    "per second of all pairs together, the MB/s of B-byte payload (1 MB =\n"
    "10^6 bytes), and the CPU microseconds per round trip of the sending side\n"
    "(its threads' own clocks) and of the whole process.\n";

// Returns the exit status instead of exiting, so main can hand it on directly. Status 2 means bad
// arguments; a pair that cannot be set up gives 1.
int UsageError(const std::string& strMessage) {
    std::fprintf(stderr,
                 "kestrin-pingpong: %s\nTry 'kestrin-pingpong --help' for more information.\n",
                 strMessage.c_str());
    return 2;
}

// The calling thread's CPU time.
std::chrono::nanoseconds ThreadCpu() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The CPU time of the whole process, every thread of it (the kernel's
// io_uring workers among them) in user and system mode.
std::chrono::microseconds ProcessCpu() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

}  // namespace

int main(int argc, char** argv) {
    using kestrin::bench::PingPongPair;
    using kestrin::bench::ServerLoop;
    long nPairs = 1;
    double dSeconds = 1;
    long nBlockSize = 512;
    long nWindow = 1;
    ServerLoop serverLoop = ServerLoop::kThreads;
    for (int i = 1; i < argc; ++i) {
        const std::string strArg = argv[i];
        if (strArg == "--help" || strArg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if ((strArg != "--pairs" && strArg != "--seconds" && strArg != "--blksize" &&
             strArg != "--window" && strArg != "--server-loop") ||
            i + 1 >= argc) {
            return UsageError("unknown argument or missing value: '" + strArg + "'");
        }
        const char* pszValue = argv[++i];
        char* pEnd = nullptr;
        if (strArg == "--pairs") {
            nPairs = std::strtol(pszValue, &pEnd, 10);
            if (*pEnd != '\0' || nPairs < 1 || nPairs > 2000) {
                return UsageError(std::string("invalid pair count '") + pszValue + "'");
            }
        } else if (strArg == "--blksize") {
            nBlockSize = std::strtol(pszValue, &pEnd, 10);
            if (*pEnd != '\0' || nBlockSize < 8 || nBlockSize > 65464) {
                return UsageError(std::string("invalid block size '") + pszValue + "'");
            }
        } else if (strArg == "--window") {
            nWindow = std::strtol(pszValue, &pEnd, 10);
            if (*pEnd != '\0' || nWindow < 1 || nWindow > 65535) {
                return UsageError(std::string("invalid window '") + pszValue + "'");
            }
        } else if (strArg == "--server-loop") {
            const auto loop = kestrin::bench::ParseServerLoop(pszValue);
            if (!loop) {
                return UsageError(std::string("invalid server loop '") + pszValue + "'");
            }
            serverLoop = *loop;
        } else {
            dSeconds = std::strtod(pszValue, &pEnd);
            if (*pEnd != '\0' || !(dSeconds > 0) || dSeconds > 3600) {
                return UsageError(std::string("invalid duration '") + pszValue + "'");
            }
        }
    }

    if (serverLoop != ServerLoop::kThreads && nWindow != 1) {
        return UsageError("--server-loop epoll and uring take --window 1 only");
    }
    if (serverLoop == ServerLoop::kUring && !kestrin::bench::UringLoopBuilt()) {
        std::fputs("kestrin-pingpong: --server-loop uring not built: liburing-dev missing\n",
                   stderr);
        return 1;
    }

    std::vector<std::unique_ptr<PingPongPair>> pairs;
    for (long i = 0; i < nPairs; ++i) {
        pairs.push_back(std::make_unique<PingPongPair>(static_cast<std::size_t>(nBlockSize),
                                                       static_cast<unsigned>(nWindow)));
        if (!pairs.back()->Error().empty()) {
            std::fprintf(stderr, "kestrin-pingpong: %s\n", pairs.back()->Error().c_str());
            return 1;
        }
    }

    std::atomic<bool> stop{false};
    const bool bOneThread = serverLoop != ServerLoop::kThreads;
    const std::size_t nSenders = bOneThread ? 1 : pairs.size();
    std::vector<std::uint64_t> roundTrips(nSenders, 0);
    // Each sending thread's own CPU time, read by that thread.
    std::vector<std::chrono::nanoseconds> senderCpu(nSenders, std::chrono::nanoseconds{});
    kestrin::bench::ServedRun served;
    served.strSetup = "blocking";
    std::latch ready(static_cast<std::ptrdiff_t>(nSenders) + 1);
    const auto duration = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(dSeconds));
    std::atomic<std::chrono::steady_clock::time_point> until{};
    const auto processBefore = ProcessCpu();
    {
        // Declared first, so joined last: the answerers are stopped once the
        // last sender is done, and no late exchange goes unanswered.
        std::vector<std::jthread> answerers;
        std::vector<std::jthread> senders;
        answerers.reserve(pairs.size());
        senders.reserve(nSenders);
        for (const auto& pair : pairs) {
            answerers.emplace_back([&] { pair->Answer(stop); });
        }
        if (bOneThread) {
            senders.emplace_back([&] {
                std::vector<int> fds;
                fds.reserve(pairs.size());
                for (const auto& pair : pairs) {
                    fds.push_back(pair->AskFd());
                }
                const std::size_t nDatagram =
                    static_cast<std::size_t>(nBlockSize) + kestrin::test::kHeaderBytes;
                ready.arrive_and_wait();
                const auto cpuBefore = ThreadCpu();
                served = serverLoop == ServerLoop::kEpoll
                             ? kestrin::bench::ServeByEpoll(fds, nDatagram, until.load())
                             : kestrin::bench::ServeByUring(fds, nDatagram, until.load());
                senderCpu[0] = ThreadCpu() - cpuBefore;
                roundTrips[0] = served.nRoundTrips;
            });
        } else {
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                senders.emplace_back([&, i] {
                    ready.arrive_and_wait();
                    const auto cpuBefore = ThreadCpu();
                    roundTrips[i] = pairs[i]->Ask(until.load());
                    senderCpu[i] = ThreadCpu() - cpuBefore;
                });
            }
        }
        // Every sender starts at the same moment and stops at the same one.
        until = std::chrono::steady_clock::now() + duration;
        ready.arrive_and_wait();
        std::this_thread::sleep_until(until.load());
        senders.clear();
        stop = true;
    }
    const auto processCpu = ProcessCpu() - processBefore;
    if (!served.strError.empty()) {
        std::fprintf(stderr, "kestrin-pingpong: %s\n", served.strError.c_str());
        return 1;
    }

    std::uint64_t nTotal = 0;
    for (const std::uint64_t n : roundTrips) {
        nTotal += n;
    }
    std::chrono::nanoseconds sendersCpu{};
    for (const auto cpu : senderCpu) {
        sendersCpu += cpu;
    }
    const double dRate = static_cast<double>(nTotal) / dSeconds;
    // Microseconds of CPU per round trip (0 when none was made).
    const auto perRoundTrip = [nTotal](std::chrono::nanoseconds cpu) {
        return nTotal == 0 ? 0.0
                           : static_cast<double>(cpu.count()) / 1e3 / static_cast<double>(nTotal);
    };
    std::printf(
        "result pairs=%ld seconds=%.3f round_trips=%llu round_trips_per_s=%.0f mbps=%.3f "
        "server_loop=%s loop_setup=%s server_cpu_us_per_round_trip=%.3f "
        "process_cpu_us_per_round_trip=%.3f\n",
        nPairs, dSeconds, static_cast<unsigned long long>(nTotal), dRate,
        dRate * static_cast<double>(nBlockSize * nWindow) / 1e6,
        std::string(kestrin::bench::ServerLoopName(serverLoop)).c_str(), served.strSetup.c_str(),
        perRoundTrip(sendersCpu), perRoundTrip(processCpu));
    return 0;
}
