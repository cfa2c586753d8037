// One lock-step of a transfer, measured end to end in one process: the
// client's datagram goes over loopback to the transfer's own socket, one pass
// of the engine's event loop receives it, dispatches it to its transfer,
// stops and sets the retransmission timer (the event loop's real timer),
// reads or writes the file and sends the answer, which the client then
// receives. The two system calls of the client side are included; so is the
// loop's poll. Optionally 1000 idle downloads are live meanwhile, to show
// whether the cost of a step depends on how many transfers there are.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "LoopbackClient.h"
#include "SampleText.h"
#include "ServedEngine.h"

namespace {

constexpr std::uint16_t kOpRrq = 1;
constexpr std::uint16_t kOpWrq = 2;
constexpr std::uint16_t kOpData = 3;
constexpr std::uint16_t kOpAck = 4;
constexpr int kHeaderBytes = 4;
constexpr int kBlockBytes = 512;
constexpr std::size_t kDownloadBytes = 8 << 20;
constexpr int kUploadBlocks = 8192;

void Put16(unsigned char* p, std::uint16_t n) {
    p[0] = static_cast<unsigned char>(n >> 8);
    p[1] = static_cast<unsigned char>(n & 0xff);
}

std::string_view ModeOf(const benchmark::State& state) {
    return state.range(0) == 0 ? "octet" : "netascii";
}

bool PrepareEngine(benchmark::State& state, bench::ServedEngine& engine, std::size_t nIdle) {
    if (!engine.IsReady()) {
        state.SkipWithError("the engine cannot open its port");
        return false;
    }
    engine.Root().Write("idle", std::string(4096, 'i'));
    if (!engine.StartIdleDownloads(nIdle, "idle")) {
        state.SkipWithError("the idle downloads did not start");
        return false;
    }
    return true;
}

// The floor under a step: the same two datagrams (a 4-byte ACK, a 516-byte
// DATA) and the same four system calls between two sockets of this thread,
// with no engine in between.
void BM_LoopbackRoundTrip(benchmark::State& state) {
    bench::LoopbackClient client;
    bench::LoopbackClient server;
    const std::uint16_t nClientPort = ntohs(client.LocalAddress().sin_port);
    const std::uint16_t nServerPort = ntohs(server.LocalAddress().sin_port);
    unsigned char ack[kHeaderBytes] = {0, kOpAck, 0, 0};
    unsigned char data[kHeaderBytes + kBlockBytes] = {0, kOpData, 0, 1};
    for (auto _ : state) {
        client.Send(nServerPort, ack, sizeof ack);
        const bool bAckCame = server.ReceiveWithoutEngine() == sizeof ack;
        server.Send(nClientPort, data, sizeof data);
        if (!bAckCame || client.ReceiveWithoutEngine() != sizeof data) {
            state.SkipWithError("a datagram was lost");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kBlockBytes);
}

// Sends an RRQ and waits for DATA 1.
bool StartDownload(bench::LoopbackClient& client, std::uint16_t nPort, std::string_view mode) {
    client.SendRequest(nPort, kOpRrq, "download", mode);
    return client.Receive() >= kHeaderBytes && client.Opcode() == kOpData && client.Block() == 1;
}

// range(0): 0 octet, 1 netascii; range(1): idle downloads. One iteration is
// ACK n sent, DATA n+1 received.
void BM_DownloadStep(benchmark::State& state) {
    const std::string_view mode = ModeOf(state);
    bench::ServedEngine engine;
    if (!PrepareEngine(state, engine, static_cast<std::size_t>(state.range(1)))) {
        return;
    }
    engine.Root().Write("download", bench::TextLines(kDownloadBytes));
    bench::LoopbackClient client;
    if (!StartDownload(client, engine.Port(), mode)) {
        state.SkipWithError("the download did not start");
        return;
    }
    unsigned char ack[kHeaderBytes] = {};
    Put16(ack, kOpAck);
    std::uint16_t nBlock = 1;
    std::int64_t nBytes = 0;
    for (auto _ : state) {
        Put16(ack + 2, nBlock);
        client.Send(client.LastFromPort(), ack, sizeof ack);
        const int n = client.Receive();
        ++nBlock;
        if (n < kHeaderBytes || client.Opcode() != kOpData || client.Block() != nBlock) {
            state.SkipWithError("the next block did not come");
            break;
        }
        nBytes += n - kHeaderBytes;
        if (n < kHeaderBytes + kBlockBytes) {
            // The last block: acknowledge it, let the transfer end and start
            // the next one, none of it timed.
            state.PauseTiming();
            Put16(ack + 2, nBlock);
            client.Send(client.LastFromPort(), ack, sizeof ack);
            client.Receive(5);
            nBlock = 1;
            const bool bStarted = StartDownload(client, engine.Port(), mode);
            state.ResumeTiming();
            if (!bStarted) {
                state.SkipWithError("the next download did not start");
                break;
            }
        }
    }
    state.SetBytesProcessed(nBytes);
}

// Sends a WRQ and waits for ACK 0.
bool StartUpload(bench::LoopbackClient& client, std::uint16_t nPort, std::string_view mode) {
    client.SendRequest(nPort, kOpWrq, "upload", mode);
    return client.Receive() >= kHeaderBytes && client.Opcode() == kOpAck && client.Block() == 0;
}

// range(0): 0 octet, 1 netascii; range(1): idle downloads. One iteration is
// DATA n sent, ACK n received. Every 4 MiB the upload is ended with an empty
// block and another one starts, not timed, so the disk use stays bounded.
void BM_UploadStep(benchmark::State& state) {
    const std::string_view mode = ModeOf(state);
    bench::ServedEngine engine;
    if (!PrepareEngine(state, engine, static_cast<std::size_t>(state.range(1)))) {
        return;
    }
    bench::LoopbackClient client;
    if (!StartUpload(client, engine.Port(), mode)) {
        state.SkipWithError("the upload did not start");
        return;
    }
    unsigned char data[kHeaderBytes + kBlockBytes] = {};
    Put16(data, kOpData);
    // Lines of text as a client sends them in either mode: CR LF line ends.
    for (int i = kHeaderBytes; i < kHeaderBytes + kBlockBytes; ++i) {
        data[i] = static_cast<unsigned char>('a' + i % 26);
        if (i % 50 == 48) {
            data[i] = '\r';
        } else if (i % 50 == 49) {
            data[i] = '\n';
        }
    }
    std::uint16_t nBlock = 0;
    int nBlocksInUpload = 0;
    std::int64_t nBytes = 0;
    for (auto _ : state) {
        ++nBlock;
        Put16(data + 2, nBlock);
        client.Send(client.LastFromPort(), data, sizeof data);
        const int n = client.Receive();
        if (n < kHeaderBytes || client.Opcode() != kOpAck || client.Block() != nBlock) {
            state.SkipWithError("the block was not acknowledged");
            break;
        }
        nBytes += kBlockBytes;
        if (++nBlocksInUpload == kUploadBlocks) {
            state.PauseTiming();
            ++nBlock;
            Put16(data + 2, nBlock);
            client.Send(client.LastFromPort(), data, kHeaderBytes);
            const bool bEnded = client.Receive() >= kHeaderBytes && client.Block() == nBlock;
            nBlock = 0;
            nBlocksInUpload = 0;
            const bool bStarted = bEnded && StartUpload(client, engine.Port(), mode);
            state.ResumeTiming();
            if (!bStarted) {
                state.SkipWithError("the next upload did not start");
                break;
            }
        }
    }
    state.SetBytesProcessed(nBytes);
}

// A whole download of a 1 KiB file, from the RRQ to the transfer's end
// after the last ACK: what a client fetching small files back to back pays
// per file, the listener's duplicate check among the live transfers and the
// file's opening included. range(0): idle downloads.
void BM_SmallDownload(benchmark::State& state) {
    const auto nIdle = static_cast<std::size_t>(state.range(0));
    bench::ServedEngine engine;
    if (!PrepareEngine(state, engine, nIdle)) {
        return;
    }
    engine.Root().Write("small", bench::TextLines(1024));
    bench::LoopbackClient client;
    unsigned char ack[kHeaderBytes] = {};
    Put16(ack, kOpAck);
    for (auto _ : state) {
        client.SendRequest(engine.Port(), kOpRrq, "small", "octet");
        int n = 0;
        std::uint16_t nBlock = 0;
        // Two full blocks, then the empty one that ends a file of a whole
        // number of blocks.
        while (nBlock < 3) {
            n = client.Receive();
            ++nBlock;
            if (n < kHeaderBytes || client.Opcode() != kOpData || client.Block() != nBlock) {
                break;
            }
            Put16(ack + 2, nBlock);
            client.Send(client.LastFromPort(), ack, sizeof ack);
        }
        if (n != kHeaderBytes || nBlock != 3) {
            state.SkipWithError("the download went wrong");
            break;
        }
        // The same client asks again at once: the ended transfer must be
        // gone first, or the request would be taken for a repeat.
        for (int nPass = 0; nPass < 100 && engine.LiveTransfers() > nIdle; ++nPass) {
            platform::PumpEventLoop();
        }
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_LoopbackRoundTrip)->UseRealTime();
BENCHMARK(BM_DownloadStep)
    ->ArgNames({"netascii", "idle"})
    ->ArgsProduct({{0, 1}, {0, 1000}})
    ->UseRealTime();
BENCHMARK(BM_SmallDownload)->ArgName("idle")->Arg(0)->Arg(1000)->UseRealTime();
BENCHMARK(BM_UploadStep)
    ->ArgNames({"netascii", "idle"})
    ->ArgsProduct({{0, 1}, {0, 1000}})
    ->UseRealTime();

}  // namespace
