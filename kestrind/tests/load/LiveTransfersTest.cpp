// A thousand transfers live at once, each kept slow by its client, then all
// finished, twice: none may fail, and after each wave kestrind holds as many
// descriptors as before any load, and after the second as much memory as
// after the first.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <iostream>
#include <random>
#include <string>

#include "RandomContent.h"
#include "ServerGauges.h"
#include "ServerProcess.h"
#include "TempDir.h"
#include "ToolRun.h"
#include "WaitFor.h"

namespace {

using namespace kestrin::test;

constexpr int kLiveTransfers = 1000;
// 16 blocks at 450 ms before each ACK: every transfer stays live about seven
// seconds, well inside the server's first retransmission at three seconds
// per block, so all thousand overlap for most of each wave.
constexpr std::size_t kFileSize = 15 * 512 + 100;
constexpr int kPaceMs = 450;

// The memory baseline is taken after a first wave, not before any load:
// glibc keeps the freed chunks of a thousand transfers in its heap (it gives
// pages back only from the top, and long-lived allocations made during the
// load sit above them), so a cold baseline would only measure that
// retention. A second wave must reuse what the first left; a leak cannot be
// reused and grows the heap. The tolerance, a quarter of a kilobyte per
// transfer, is for the allocator's bookkeeping; a leak of one kilobyte per
// transfer exceeds it fourfold.
constexpr std::size_t kResidentToleranceKiB = 256;

bool UnderAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

// Each client and each server transfer needs a socket, the server also a file.
void RaiseDescriptorLimit() {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_GE(limit.rlim_max, static_cast<rlim_t>(3 * kLiveTransfers))
        << "the hard limit on open files is too low for this test";
    limit.rlim_cur = limit.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
}

TEST(LiveTransfers, TwoWavesOfAThousandSlowDownloadsLeaveNothingBehind) {
    RaiseDescriptorLimit();  // kestrind inherits it
    TempDir root;
    TempDir local;
    root.Write("slow.bin", RandomContent(kFileSize, 42));
    local.Write("slow.bin", RandomContent(kFileSize, 42));

    // Every client of the load generator has the loopback address, which
    // the per-client share would count as one client.
    ServerProcess server(root.Path().string(), "0", {"--max-per-client", "0"});
    ASSERT_NE(server.Port(), 0) << server.Messages();
    const pid_t pid = server.Process().Pid();
    const ServerGauges before = ServerGauges::Of(pid);

    const std::string strPort = std::to_string(server.Port());
    const std::string strLocal = local / "slow.bin";
    // One wave of transfers; returns what the server held while all were live
    // and once they had finished.
    auto runWave = [&](const char* pszWave) {
        ToolRun run({LOADGEN_PATH, "--port", strPort, "--remote", "slow.bin", "--local", strLocal,
                     "--clients", std::to_string(kLiveTransfers), "--pace", std::to_string(kPaceMs),
                     // A loaded machine may hold the server up for seconds; the
                     // clients wait 30 s of silence before they give up, not
                     // the default 8, and resend less often meanwhile.
                     "--retry", "2000", "--max-retries", "15", "--time-limit", "120"},
                    180);
        // Bounded wait for every transfer to have started.
        WaitFor(
            [&] {
                return run.HasEnded() || run.Output().find("live clients=") != std::string::npos;
            },
            std::chrono::seconds(60));
        const ServerGauges during = ServerGauges::Of(pid);
        EXPECT_EQ(run.Wait(), 0) << pszWave << run.Output() << run.Errors();
        auto result = run.Result();
        EXPECT_EQ(result["completed"], std::to_string(kLiveTransfers)) << pszWave;
        EXPECT_EQ(result["failed"], "0") << pszWave;
        EXPECT_EQ(result["unfinished"], "0") << pszWave;
        // At least a socket per live transfer proves they all ran at once.
        EXPECT_GE(during.nOpenDescriptors, before.nOpenDescriptors + kLiveTransfers)
            << pszWave << ": the transfers did not overlap";

        // The server ends a download when its last ACK is in; the client may
        // be gone a moment before. Bounded wait for the server to catch up.
        ServerGauges after = ServerGauges::Of(pid);
        WaitFor(
            [&] {
                after = ServerGauges::Of(pid);
                return after.nOpenDescriptors == before.nOpenDescriptors;
            },
            std::chrono::seconds(5));
        std::cout << pszWave
                  << ": kestrind descriptors before/live/after: " << before.nOpenDescriptors
                  << " / " << during.nOpenDescriptors << " / " << after.nOpenDescriptors
                  << "; VmRSS KiB live/after: " << during.nResidentKiB << " / "
                  << after.nResidentKiB << '\n';
        EXPECT_EQ(after.nOpenDescriptors, before.nOpenDescriptors) << pszWave;
        return after;
    };

    std::cout << "kestrind VmRSS KiB before any load: " << before.nResidentKiB << '\n';
    const ServerGauges warm = runWave("first wave");
    const ServerGauges after = runWave("second wave");
    // AddressSanitizer holds freed memory in quarantine on purpose; there its
    // leak check at the server's exit (the status below) stands in.
    if (!UnderAddressSanitizer()) {
        EXPECT_LE(after.nResidentKiB, warm.nResidentKiB + kResidentToleranceKiB);
    }
    EXPECT_EQ(server.Stop(), 0) << server.Messages();
}

}  // namespace
