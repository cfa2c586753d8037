#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrin::bench {

// How the sending side of the pairs runs: the server's side of a download,
// a DATA out and its ACK back, again and again.
enum class ServerLoop {
    // A blocking thread per pair (PingPongPair::Ask): the bound of one
    // transfer with no loop in the way.
    kThreads,
    // One thread, as kestrind serves: epoll_wait over every socket, then one
    // recvmsg and one sendmsg per ready socket.
    kEpoll,
    // One thread with io_uring: a recvmsg armed on every socket, its reply's
    // sendmsg and the next recvmsg queued at each completion, the whole
    // batch submitted and waited for in one io_uring_enter.
    kUring,
};

// The flag's value for each loop, and back.
std::string_view ServerLoopName(ServerLoop loop);
std::optional<ServerLoop> ParseServerLoop(std::string_view strName);

// Whether this build has the io_uring loop: liburing's headers were found
// when it was configured.
bool UringLoopBuilt();

// What a one-thread loop did.
struct ServedRun {
    std::uint64_t nRoundTrips = 0;
    // Empty unless the loop could not run.
    std::string strError;
    // How the loop was set up, for the result line (the ring's flags).
    std::string strSetup;
};

// Serves every socket in `fds` from the calling thread until `until`: each
// is connected to a peer that answers every datagram of `nDatagramBytes`
// (a DATA of block 0) with a 4-byte ACK, and gets its next datagram as soon
// as its ACK is in. A socket whose ACK has not come for 100 ms gets its
// datagram again, so the loop cannot hang. The epoll loop makes the sockets
// non-blocking; the ring needs no such change, as it never waits inside a
// receive.
ServedRun ServeByEpoll(std::span<const int> fds, std::size_t nDatagramBytes,
                       std::chrono::steady_clock::time_point until);
ServedRun ServeByUring(std::span<const int> fds, std::size_t nDatagramBytes,
                       std::chrono::steady_clock::time_point until);

}  // namespace kestrin::bench
