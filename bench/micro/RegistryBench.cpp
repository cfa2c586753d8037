// The registry's lookups with 1 and with 1000 live transfers. The transfers
// are real downloads, started through the service port by clients of their
// own and left idle, so the registry holds them exactly as it does in
// service. Lookups concern the oldest transfer, the last one a newest-first
// walk would reach.
#include <benchmark/benchmark.h>

#include <string>

#include "ServedEngine.h"
#include "kestrin/Dispenser.h"
#include "src/TftpTransfer.h"
#include "src/TransferRegistry.h"

namespace {

// No transfer's timer has this id: what a timer that fires after its
// transfer moved on to another timer would bring.
constexpr unsigned kStaleTimerId = 0xfffffff0U;

bool StartLiveTransfers(benchmark::State& state, bench::ServedEngine& engine) {
    if (!engine.IsReady()) {
        state.SkipWithError("the engine cannot open its port");
        return false;
    }
    engine.Root().Write("live", std::string(4096, 'l'));
    if (!engine.StartIdleDownloads(static_cast<std::size_t>(state.range(0)), "live") ||
        engine.LiveTransfers() != static_cast<std::size_t>(state.range(0))) {
        state.SkipWithError("the transfers did not start");
        return false;
    }
    return true;
}

kestrin::TransferRegistry& TransfersOf(bench::ServedEngine& engine) {
    return engine.Broker().GetListener().GetTransfers();
}

// The duplicate check the listener makes for every request: a repeated
// request from the oldest client (found) or a write request from it (not
// found: a hash lookup by address and port, then the path compared).
void BM_IsTransferLive(benchmark::State& state, bool bRead) {
    bench::ServedEngine engine;
    if (!StartLiveTransfers(state, engine)) {
        return;
    }
    const sockaddr_in from = engine.IdleClients().front()->LocalAddress();
    const std::string strPath = CDispenser::BuildPath(engine.Root().Path().string(), "live");
    const kestrin::TransferRegistry& transfers = TransfersOf(engine);
    if (transfers.IsTransferLive(from, strPath, bRead) != bRead) {
        state.SkipWithError("the lookup does not find what it should");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(transfers.IsTransferLive(from, strPath, bRead));
    }
}

// The timers' callback with an id its transfer no longer holds: it reaches
// the transfer through the timer's context and goes no further.
void BM_TimerStaleId(benchmark::State& state) {
    bench::ServedEngine engine;
    if (!StartLiveTransfers(state, engine)) {
        return;
    }
    // The oldest transfer: a walk of the registry would reach it last.
    CTftpTransfer* pOldest = TransfersOf(engine).Listed().back().get();
    for (auto _ : state) {
        TransferTimerProc(pOldest, kStaleTimerId);
    }
    if (engine.LiveTransfers() != static_cast<std::size_t>(state.range(0))) {
        state.SkipWithError("a transfer ended");
    }
}

BENCHMARK_CAPTURE(BM_IsTransferLive, repeated_request, true)->ArgName("live")->Arg(1)->Arg(1000);
BENCHMARK_CAPTURE(BM_IsTransferLive, new_request, false)->ArgName("live")->Arg(1)->Arg(1000);
BENCHMARK(BM_TimerStaleId)->ArgName("live")->Arg(1)->Arg(1000);

}  // namespace
