#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrin::bench {

// Two UDP sockets on loopback, connected to each other, that exchange a
// 516-byte datagram (a full DATA) and a 4-byte reply (an ACK) in lock-step:
// the round trip that bounds one TFTP transfer, with nothing else on top.
// With a larger block and a window it is the stream that bounds a windowed
// transfer: a window of datagrams of the block's size plus 4, then one
// reply. Each side runs on a thread of its own with blocking calls, as a
// client and a server would in two processes.
class PingPongPair {
  public:
    explicit PingPongPair(std::size_t nBlockSize = 512, unsigned nWindow = 1);
    ~PingPongPair();
    PingPongPair(const PingPongPair&) = delete;
    PingPongPair& operator=(const PingPongPair&) = delete;

    // Empty when both sockets are ready, else what failed.
    const std::string& Error() const { return m_strError; }

    // The answering side: replies to every datagram until `stop` is set.
    void Answer(const std::atomic<bool>& stop);

    // The asking side: one exchange after the other until `until`; returns
    // the completed round trips (one per window). A lost datagram is sent again after a
    // short wait, so the loop cannot hang.
    std::uint64_t Ask(std::chrono::steady_clock::time_point until);

    // The asking side's socket, for a loop that asks on many pairs from one
    // thread instead of Ask (see ServerLoop.h).
    int AskFd() const { return m_askFd; }

  private:
    std::size_t m_nBlockSize;
    unsigned m_nWindow;
    int m_askFd = -1;
    int m_answerFd = -1;
    std::string m_strError;
};

}  // namespace kestrin::bench
