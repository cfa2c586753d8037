// The registry's lookups with 1 and with 1000 live transfers. The transfers
// are real downloads, started through the service port by clients of their
// own and left idle, so the registry holds them exactly as it does in
// service. Lookups concern the oldest transfer, the last one a newest-first
// search reaches.
#include <benchmark/benchmark.h>

#include <string>

#include "ServedEngine.h"
#include "kestrin/Dispenser.h"
#include "src/TransferRegistry.h"

namespace {

// No transfer's timer has this id: what a timer that fires after its
// transfer ended would look up.
constexpr unsigned kUnknownTimerId = 0xfffffff0U;

bool StartLiveTransfers(benchmark::State& state, bench::ServedEngine& engine) {
    if (!engine.IsReady()) {
        state.SkipWithError("the engine cannot open its port");
        return false;
    }
    engine.Root().Write("live", std::string(4096, 'l'));
    if (!engine.StartIdleDownloads(static_cast<std::size_t>(state.range(0)), "live") ||
        LiveTransfers().size() != static_cast<std::size_t>(state.range(0))) {
        state.SkipWithError("the transfers did not start");
        return false;
    }
    return true;
}

// The duplicate check the listener makes for every request: a repeated
// request from the oldest client (found) or a write request from it (not
// found, so every transfer is looked at).
void BM_IsTransferLive(benchmark::State& state, bool bRead) {
    bench::ServedEngine engine;
    if (!StartLiveTransfers(state, engine)) {
        return;
    }
    const sockaddr_in from = engine.IdleClients().front()->LocalAddress();
    const std::string strPath = CDispenser::BuildPath(engine.Root().Path().string(), "live");
    if (IsTransferLive(&from, strPath, bRead) != bRead) {
        state.SkipWithError("the lookup does not find what it should");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(IsTransferLive(&from, strPath, bRead));
    }
}

// The timers' callback for an id no live transfer holds.
void BM_TimerLookupUnknown(benchmark::State& state) {
    bench::ServedEngine engine;
    if (!StartLiveTransfers(state, engine)) {
        return;
    }
    for (auto _ : state) {
        TransferTimerProc(kUnknownTimerId);
    }
    if (LiveTransfers().size() != static_cast<std::size_t>(state.range(0))) {
        state.SkipWithError("a transfer ended");
    }
}

BENCHMARK_CAPTURE(BM_IsTransferLive, repeated_request, true)->ArgName("live")->Arg(1)->Arg(1000);
BENCHMARK_CAPTURE(BM_IsTransferLive, new_request, false)->ArgName("live")->Arg(1)->Arg(1000);
BENCHMARK(BM_TimerLookupUnknown)->ArgName("live")->Arg(1)->Arg(1000);

}  // namespace
