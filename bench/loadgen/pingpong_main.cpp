// kestrin-pingpong: the lock-step UDP round trip of a 516-byte datagram and a
// 4-byte reply on loopback, for one pair or many pairs at once: the ceiling
// of a TFTP transfer on this machine, measured beside the figures it bounds.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PingPongPair.h"

namespace {

constexpr const char* kUsage =
    "Usage: kestrin-pingpong [--pairs N] [--seconds S] [--blksize B] [--window W]\n"
    "Runs N socket pairs on loopback at once (default 1), each exchanging a\n"
    "516-byte datagram and a 4-byte reply in lock-step for S seconds (default\n"
    "1), every side on a thread of its own. With --blksize and --window, each\n"
    "exchange is W datagrams of B+4 bytes (default 512 and 1) and one reply:\n"
    "the stream a windowed transfer of that block size cannot beat. Prints one\n"
    "line \"result key=value ...\" with the round trips (windows) per second of\n"
    "all pairs together and the MB/s of B-byte payload (1 MB = 10^6 bytes).\n";

// Returns the exit status instead of exiting, so main can hand it on directly. Status 2 means bad
// arguments; a pair that cannot be set up gives 1.
int UsageError(const std::string& strMessage) {
    std::fprintf(stderr,
                 "kestrin-pingpong: %s\nTry 'kestrin-pingpong --help' for more information.\n",
                 strMessage.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using kestrin::bench::PingPongPair;
    long nPairs = 1;
    double dSeconds = 1;
    long nBlockSize = 512;
    long nWindow = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string strArg = argv[i];
        if (strArg == "--help" || strArg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // Each option left at this point takes a value, so one standing last is refused here,
        // which keeps the argv[++i] below inside the array.
        if ((strArg != "--pairs" && strArg != "--seconds" && strArg != "--blksize" &&
             strArg != "--window") ||
            i + 1 >= argc) {
            return UsageError("unknown argument or missing value: '" + strArg + "'");
        }
        const char* pszValue = argv[++i];
        char* pEnd = nullptr;
        if (strArg == "--pairs") {
            nPairs = std::strtol(pszValue, &pEnd, 10);
            // strtol leaves pEnd at the first character it did not read, so "12x" fails on the
            // 'x'. An empty value passes that test but reads as 0, which the range refuses, as it
            // does the clamped result of a number too large for long.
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
        } else {
            dSeconds = std::strtod(pszValue, &pEnd);
            // Written as !(x > 0) so that "nan", which strtod accepts, is refused too; "inf" falls
            // to the upper bound.
            if (*pEnd != '\0' || !(dSeconds > 0) || dSeconds > 3600) {
                return UsageError(std::string("invalid duration '") + pszValue + "'");
            }
        }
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
    std::vector<std::uint64_t> roundTrips(pairs.size(), 0);
    // One count for each asking thread and one for main: 3 pairs make 4. The answering threads do
    // not take part.
    std::latch ready(static_cast<std::ptrdiff_t>(pairs.size()) + 1);
    const auto duration = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(dSeconds));
    // Holds the clock's epoch until main sets it, so an asker may read it only after passing the
    // latch.
    std::atomic<std::chrono::steady_clock::time_point> until{};
    {
        // The threads are joined when this block ends, so the counts are final before they are
        // summed, and everything the threads refer to is declared outside it and outlives them.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            // The order matters: answerers get the even indices and askers the odd ones, and the
            // join loop below relies on it.
            threads.emplace_back([&, i] { pairs[i]->Answer(stop); });
            threads.emplace_back([&, i] {
                ready.arrive_and_wait();
                // Each asker writes only its own element, so the vector needs no lock.
                roundTrips[i] = pairs[i]->Ask(until.load());
            });
        }
        // Every asking thread starts at the same moment and stops at the same one.
        until = std::chrono::steady_clock::now() + duration;
        // Main arrives only after setting the deadline, so no asker can be released before it is
        // in place.
        ready.arrive_and_wait();
        std::this_thread::sleep_until(until.load());
        // The askers return by themselves; the answerers are stopped once
        // the last asker is done, so no late exchange goes unanswered.
        for (std::size_t i = 1; i < threads.size(); i += 2) {
            threads[i].join();
        }
        // Must come before the end of the block, where the answering threads are joined.
        stop = true;
    }

    std::uint64_t nTotal = 0;
    for (const std::uint64_t n : roundTrips) {
        nTotal += n;
    }
    // Divides by the requested time, not a measured one. 100000 round trips in 2 seconds give
    // 50000 per second; with 512-byte blocks and a window of 4 that is 2048 bytes each, so 102.4
    // MB/s.
    const double dRate = static_cast<double>(nTotal) / dSeconds;
    std::printf("result pairs=%ld seconds=%.3f round_trips=%llu round_trips_per_s=%.0f mbps=%.3f\n",
                nPairs, dSeconds, static_cast<unsigned long long>(nTotal), dRate,
                dRate * static_cast<double>(nBlockSize * nWindow) / 1e6);
    return 0;
}
