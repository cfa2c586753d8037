// One lock-step of a transfer, measured end to end in one process: the
// client's datagram goes over loopback to the transfer's own socket, one pass
// of the engine's event loop receives it, dispatches it to its transfer,
// stops and sets the retransmission timer (the event loop's real timer),
// reads or writes the file and sends the answer, which the client then
// receives. The two system calls of the client side are included; so is the
// loop's poll. Optionally 1000 idle downloads are live meanwhile, to show
// whether the cost of a step depends on how many transfers there are.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "EnginePeer.h"
#include "Packets.h"
#include "SampleText.h"
#include "ServedEngine.h"

namespace {

using kestrin::test::Bytes;
using kestrin::test::EnginePeer;
using kestrin::test::Get16;
using kestrin::test::kBlockBytes;
using kestrin::test::kHeaderBytes;
using kestrin::test::kOpAck;
using kestrin::test::kOpData;
using kestrin::test::LoopbackPeer;
using kestrin::test::Put16;
using kestrin::test::Waiting;

constexpr std::size_t kDownloadBytes = 8 << 20;
constexpr int kUploadBlocks = 8192;

// What the client received last, in a fixed buffer, so that the client side
// adds no allocation to what is measured.
class Received {
  public:
    // The peer's next datagram, waiting as the peer does or as told: its
    // length, or nothing if none came.
    std::optional<std::size_t> From(LoopbackPeer& peer) { return peer.ReceiveInto(m_bytes); }
    std::optional<std::size_t> From(LoopbackPeer& peer, const Waiting& waiting) {
        return peer.ReceiveInto(m_bytes, waiting);
    }

    std::uint16_t Opcode() const { return Get16(m_bytes.data()); }
    std::uint16_t Block() const { return Get16(m_bytes.data() + 2); }

  private:
    std::array<unsigned char, 1024> m_bytes{};
};

// A benchmark's client of the engine in this process.
EnginePeer Client() {
    return EnginePeer(kestrin::test::IpFamily::V4, bench::ServedEngine::kClientPasses);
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
    const Waiting spin{.nLooks = bench::ServedEngine::kClientPasses,
                       .eachLook = std::chrono::milliseconds(0)};
    LoopbackPeer client(spin);
    LoopbackPeer server(spin);
    const std::uint16_t nClientPort = client.Port();
    const std::uint16_t nServerPort = server.Port();
    const Bytes ack = kestrin::test::Ack(0);
    const Bytes data = kestrin::test::Data(1, std::string(kBlockBytes, '\0'));
    Received received;
    for (auto _ : state) {
        client.SendTo(nServerPort, ack);
        const bool bAckCame = received.From(server) == ack.size();
        server.SendTo(nClientPort, data);
        if (!bAckCame || received.From(client) != data.size()) {
            state.SkipWithError("a datagram was lost");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBlockBytes));
}

// Sends the request and waits for the transfer's first packet: DATA 1 of
// a download, ACK 0 of an upload.
bool Start(EnginePeer& client, Received& received, std::uint16_t nPort, const Bytes& request) {
    client.SendTo(nPort, request);
    const bool bRead = kestrin::test::Opcode(request) == kestrin::test::kOpRrq;
    const std::optional<std::size_t> n = received.From(client);
    return n && *n >= kHeaderBytes && received.Opcode() == (bRead ? kOpData : kOpAck) &&
           received.Block() == (bRead ? 1 : 0);
}

bool StartDownload(EnginePeer& client, Received& received, std::uint16_t nPort,
                   std::string_view mode) {
    return Start(client, received, nPort, kestrin::test::Rrq("download", std::string(mode)));
}

bool StartUpload(EnginePeer& client, Received& received, std::uint16_t nPort,
                 std::string_view mode) {
    return Start(client, received, nPort, kestrin::test::Wrq("upload", std::string(mode)));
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
    EnginePeer client = Client();
    Received received;
    if (!StartDownload(client, received, engine.Port(), mode)) {
        state.SkipWithError("the download did not start");
        return;
    }
    std::array<unsigned char, kHeaderBytes> ack{};
    Put16(ack.data(), kOpAck);
    std::uint16_t nBlock = 1;
    std::int64_t nBytes = 0;
    for (auto _ : state) {
        Put16(ack.data() + 2, nBlock);
        client.Reply(ack);
        const std::optional<std::size_t> n = received.From(client);
        ++nBlock;
        if (!n || *n < kHeaderBytes || received.Opcode() != kOpData || received.Block() != nBlock) {
            state.SkipWithError("the next block did not come");
            break;
        }
        nBytes += static_cast<std::int64_t>(*n - kHeaderBytes);
        if (*n < kHeaderBytes + kBlockBytes) {
            // The last block: acknowledge it, let the transfer end and start
            // the next one, none of it timed.
            state.PauseTiming();
            Put16(ack.data() + 2, nBlock);
            client.Reply(ack);
            received.From(client, EnginePeer::Passes(5));
            nBlock = 1;
            const bool bStarted = StartDownload(client, received, engine.Port(), mode);
            state.ResumeTiming();
            if (!bStarted) {
                state.SkipWithError("the next download did not start");
                break;
            }
        }
    }
    state.SetBytesProcessed(nBytes);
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
    EnginePeer client = Client();
    Received received;
    if (!StartUpload(client, received, engine.Port(), mode)) {
        state.SkipWithError("the upload did not start");
        return;
    }
    std::array<unsigned char, kHeaderBytes + kBlockBytes> data{};
    Put16(data.data(), kOpData);
    // Lines of text as a client sends them in either mode: CR LF line ends.
    for (std::size_t i = kHeaderBytes; i < data.size(); ++i) {
        data[i] = static_cast<unsigned char>('a' + i % 26);
        if (i % 50 == 48) {
            data[i] = '\r';
        } else if (i % 50 == 49) {
            data[i] = '\n';
        }
    }
    const std::span<const unsigned char> emptyBlock = std::span(data).first(kHeaderBytes);
    std::uint16_t nBlock = 0;
    int nBlocksInUpload = 0;
    std::int64_t nBytes = 0;
    for (auto _ : state) {
        ++nBlock;
        Put16(data.data() + 2, nBlock);
        client.Reply(data);
        const std::optional<std::size_t> n = received.From(client);
        if (!n || *n < kHeaderBytes || received.Opcode() != kOpAck || received.Block() != nBlock) {
            state.SkipWithError("the block was not acknowledged");
            break;
        }
        nBytes += static_cast<std::int64_t>(kBlockBytes);
        if (++nBlocksInUpload == kUploadBlocks) {
            state.PauseTiming();
            ++nBlock;
            Put16(data.data() + 2, nBlock);
            client.Reply(emptyBlock);
            const std::optional<std::size_t> nEnd = received.From(client);
            const bool bEnded = nEnd && *nEnd >= kHeaderBytes && received.Block() == nBlock;
            nBlock = 0;
            nBlocksInUpload = 0;
            const bool bStarted = bEnded && StartUpload(client, received, engine.Port(), mode);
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
    EnginePeer client = Client();
    Received received;
    // Made once, so that the client side adds no allocation to the timing.
    const Bytes rrq = kestrin::test::Rrq("small");
    std::array<unsigned char, kHeaderBytes> ack{};
    Put16(ack.data(), kOpAck);
    for (auto _ : state) {
        client.SendTo(engine.Port(), rrq);
        std::optional<std::size_t> n;
        std::uint16_t nBlock = 0;
        // Two full blocks, then the empty one that ends a file of a whole
        // number of blocks.
        while (nBlock < 3) {
            n = received.From(client);
            ++nBlock;
            if (!n || *n < kHeaderBytes || received.Opcode() != kOpData ||
                received.Block() != nBlock) {
                break;
            }
            Put16(ack.data() + 2, nBlock);
            client.Reply(ack);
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
