#include "ServerLoop.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#ifdef KESTRIN_PINGPONG_URING
#include <liburing.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "TftpWire.h"

namespace kestrin::bench {

namespace {

namespace wire = kestrin::test;
using Clock = std::chrono::steady_clock;

// Longer than any round trip on loopback by three orders of magnitude, so
// only a datagram that was really dropped is sent again.
constexpr auto kResendAfter = std::chrono::milliseconds(100);
// A wait ends this soon at the latest, so the end of the run is seen in time.
constexpr auto kLongestWait = std::chrono::milliseconds(10);
constexpr std::size_t kReplyRoom = 64;

std::string Failure(const char* pszWhat, int nErrno) {
    return std::string(pszWhat) + ": " + std::strerror(nErrno);
}

// Block 0 of a window of one: the datagram the answering side replies to.
std::vector<std::uint8_t> MakeData(std::size_t nBytes) {
    std::vector<std::uint8_t> data(nBytes);
    wire::Put16(data.data(), wire::kOpData);
    wire::Put16(data.data() + 2, 0);
    return data;
}

// One buffer to send from, for every socket: sendmsg only reads it.
struct DataMessage {
    explicit DataMessage(std::size_t nBytes)
        : bytes(MakeData(nBytes)), iov{.iov_base = bytes.data(), .iov_len = bytes.size()} {
        header.msg_iov = &iov;
        header.msg_iovlen = 1;
    }
    DataMessage(const DataMessage&) = delete;
    DataMessage& operator=(const DataMessage&) = delete;
    ~DataMessage() = default;

    std::vector<std::uint8_t> bytes;
    iovec iov;
    msghdr header{};
};

// A receive buffer with its message header pointing into it; it stays where
// it is, as the kernel may fill it after the call that names it returned.
struct ReplyMessage {
    ReplyMessage() : iov{.iov_base = bytes.data(), .iov_len = bytes.size()} {
        header.msg_iov = &iov;
        header.msg_iovlen = 1;
    }
    ReplyMessage(const ReplyMessage&) = delete;
    ReplyMessage& operator=(const ReplyMessage&) = delete;
    ~ReplyMessage() = default;

    std::array<std::uint8_t, kReplyRoom> bytes{};
    iovec iov;
    msghdr header{};
};

class UniqueFd {
  public:
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int Get() const { return m_fd; }

  private:
    int m_fd;
};

int MillisecondsToWait(Clock::time_point now, Clock::time_point until) {
    const auto wait = std::min<Clock::duration>(until - now, kLongestWait);
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
}

}  // namespace

std::string_view ServerLoopName(ServerLoop loop) {
    switch (loop) {
        case ServerLoop::kThreads:
            return "threads";
        case ServerLoop::kEpoll:
            return "epoll";
        case ServerLoop::kUring:
            return "uring";
    }
    return "?";
}

std::optional<ServerLoop> ParseServerLoop(std::string_view strName) {
    for (const ServerLoop loop : {ServerLoop::kThreads, ServerLoop::kEpoll, ServerLoop::kUring}) {
        if (strName == ServerLoopName(loop)) {
            return loop;
        }
    }
    return std::nullopt;
}

ServedRun ServeByEpoll(std::span<const int> fds, std::size_t nDatagramBytes,
                       Clock::time_point until) {
    ServedRun run;
    run.strSetup = "level_triggered";
    const UniqueFd epollFd(::epoll_create1(EPOLL_CLOEXEC));
    if (epollFd.Get() < 0) {
        run.strError = Failure("epoll_create1", errno);
        return run;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
        const int nFlags = ::fcntl(fds[i], F_GETFL);
        epoll_event event{.events = EPOLLIN, .data = {.u64 = i}};
        if (nFlags < 0 || ::fcntl(fds[i], F_SETFL, nFlags | O_NONBLOCK) != 0 ||
            ::epoll_ctl(epollFd.Get(), EPOLL_CTL_ADD, fds[i], &event) != 0) {
            run.strError = Failure("cannot watch a socket", errno);
            return run;
        }
    }

    DataMessage data(nDatagramBytes);
    ReplyMessage reply;
    std::vector<Clock::time_point> lastSent(fds.size());
    const auto send = [&](std::size_t i, Clock::time_point now) {
        ::sendmsg(fds[i], &data.header, 0);
        lastSent[i] = now;
    };
    for (std::size_t i = 0; i < fds.size(); ++i) {
        send(i, Clock::now());
    }

    std::vector<epoll_event> events(fds.size());
    auto nextSweep = Clock::now() + kResendAfter;
    for (auto now = Clock::now(); now < until;) {
        const int nReady =
            ::epoll_wait(epollFd.Get(), events.data(), static_cast<int>(events.size()),
                         MillisecondsToWait(now, until));
        if (nReady < 0 && errno != EINTR) {
            run.strError = Failure("epoll_wait", errno);
            break;
        }
        now = Clock::now();
        for (int k = 0; k < nReady; ++k) {
            const auto i = static_cast<std::size_t>(events[static_cast<std::size_t>(k)].data.u64);
            // One read per ready socket and wake-up, as kestrind's platform
            // layer reads a transfer's socket: a datagram still waiting is
            // reported by the next wait (level-triggered), and the read that
            // would find the socket empty is never made.
            if (::recvmsg(fds[i], &reply.header, 0) == static_cast<ssize_t>(wire::kHeaderBytes)) {
                ++run.nRoundTrips;
                if (now < until) {
                    send(i, now);
                }
            }
        }
        if (now >= nextSweep) {
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (now - lastSent[i] >= kResendAfter) {
                    send(i, now);
                }
            }
            nextSweep = now + kResendAfter;
        }
    }
    return run;
}

#ifdef KESTRIN_PINGPONG_URING

bool UringLoopBuilt() {
    return true;
}

namespace {

// The ring, set up the cheapest way the kernel takes: completions are run
// only when this one thread asks for them (DEFER_TASKRUN, Linux 6.1), else
// without interrupting it (COOP_TASKRUN, 5.19), else as they come.
class Ring {
  public:
    explicit Ring(unsigned nEntries) {
        struct Setup {
            unsigned nFlags;
            const char* pszName;
        };
        for (const Setup& setup :
             {Setup{IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN, "defer_taskrun"},
              Setup{IORING_SETUP_COOP_TASKRUN, "coop_taskrun"}, Setup{0, "plain"}}) {
            io_uring_params params{};
            params.flags = setup.nFlags;
            m_nError = -io_uring_queue_init_params(nEntries, &m_ring, &params);
            if (m_nError == 0) {
                m_bOpen = true;
                m_strSetup = setup.pszName;
                return;
            }
        }
    }
    ~Ring() {
        if (m_bOpen) {
            io_uring_queue_exit(&m_ring);
        }
    }
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;

    bool IsOpen() const { return m_bOpen; }
    int Error() const { return m_nError; }
    const std::string& Setup() const { return m_strSetup; }
    io_uring* Get() { return &m_ring; }

    // A free submission entry, the queued ones submitted first if none is
    // left; null only if even that fails.
    io_uring_sqe* Entry() {
        io_uring_sqe* pSqe = io_uring_get_sqe(&m_ring);
        if (pSqe == nullptr && io_uring_submit(&m_ring) >= 0) {
            pSqe = io_uring_get_sqe(&m_ring);
        }
        return pSqe;
    }

  private:
    io_uring m_ring{};
    bool m_bOpen = false;
    int m_nError = 0;
    std::string m_strSetup;
};

// Each completion names its socket and what it was for.
constexpr std::uint64_t kReceived = 0;
constexpr std::uint64_t kSent = 1;
constexpr std::uint64_t kCancelled = ~std::uint64_t{0};

__kernel_timespec ToTimespec(Clock::duration duration) {
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
    return {.tv_sec = nanoseconds / 1'000'000'000, .tv_nsec = nanoseconds % 1'000'000'000};
}

}  // namespace

ServedRun ServeByUring(std::span<const int> fds, std::size_t nDatagramBytes,
                       Clock::time_point until) {
    ServedRun run;
    // Declared before the ring, so that they outlive it: the kernel writes
    // into the replies until each receive has completed.
    DataMessage data(nDatagramBytes);
    std::vector<ReplyMessage> replies(fds.size());
    std::vector<Clock::time_point> lastSent(fds.size());
    std::size_t nArmed = 0;
    // A send and a receive queued per socket at most, between two submits.
    Ring ring(static_cast<unsigned>(2 * fds.size()));
    if (!ring.IsOpen()) {
        run.strError = Failure("io_uring_queue_init_params", ring.Error());
        return run;
    }
    run.strSetup = ring.Setup();

    const auto send = [&](std::size_t i, Clock::time_point now) {
        lastSent[i] = now;
        io_uring_sqe* pSqe = ring.Entry();
        if (pSqe == nullptr) {
            return;  // the sweep sends it again
        }
        io_uring_prep_sendmsg(pSqe, fds[i], &data.header, 0);
        io_uring_sqe_set_data64(pSqe, (i << 1) | kSent);
        // A send that went out needs no completion of its own: only a
        // failed one comes back.
        io_uring_sqe_set_flags(pSqe, IOSQE_CQE_SKIP_SUCCESS);
    };
    const auto arm = [&](std::size_t i) {
        io_uring_sqe* pSqe = ring.Entry();
        if (pSqe == nullptr) {
            return false;
        }
        io_uring_prep_recvmsg(pSqe, fds[i], &replies[i].header, 0);
        io_uring_sqe_set_data64(pSqe, (i << 1) | kReceived);
        ++nArmed;
        return true;
    };
    for (std::size_t i = 0; i < fds.size(); ++i) {
        send(i, Clock::now());
        if (!arm(i)) {
            run.strError = "the ring has no room for every socket's receive";
            return run;
        }
    }

    std::vector<io_uring_cqe*> completions(2 * fds.size());
    // While serving, each ACK is counted and answered and its receive armed
    // again; at the end, completions are only taken off the ring.
    const auto reap = [&](Clock::time_point now, bool bServing) {
        unsigned nSeen = 0;
        while ((nSeen = io_uring_peek_batch_cqe(ring.Get(), completions.data(),
                                                static_cast<unsigned>(completions.size()))) > 0) {
            for (unsigned k = 0; k < nSeen; ++k) {
                const std::uint64_t nTag = io_uring_cqe_get_data64(completions[k]);
                if (nTag == kCancelled || (nTag & 1) == kSent) {
                    continue;  // a failed send is sent again by the sweep
                }
                const std::size_t i = nTag >> 1;
                --nArmed;
                const int nResult = completions[k]->res;
                if (nResult == -ECANCELED || !bServing) {
                    continue;
                }
                if (nResult == static_cast<int>(wire::kHeaderBytes)) {
                    ++run.nRoundTrips;
                    if (now < until) {
                        send(i, now);
                    }
                }
                arm(i);
            }
            io_uring_cq_advance(ring.Get(), nSeen);
        }
    };

    auto nextSweep = Clock::now() + kResendAfter;
    for (auto now = Clock::now(); now < until;) {
        // The sends and receives queued since the last turn go in with the
        // wait for the next completion: one system call a turn.
        __kernel_timespec wait = ToTimespec(std::min<Clock::duration>(until - now, kLongestWait));
        io_uring_cqe* pFirst = nullptr;
        const int nResult =
            io_uring_submit_and_wait_timeout(ring.Get(), &pFirst, 1, &wait, nullptr);
        if (nResult < 0 && nResult != -ETIME && nResult != -EINTR) {
            run.strError = Failure("io_uring_submit_and_wait_timeout", -nResult);
            break;
        }
        now = Clock::now();
        reap(now, true);
        if (now >= nextSweep) {
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (now - lastSent[i] >= kResendAfter) {
                    send(i, now);
                }
            }
            nextSweep = now + kResendAfter;
        }
    }

    // Every receive still armed is cancelled and its completion waited for
    // (a second at most), so none is left to write into freed memory.
    if (io_uring_sqe* pSqe = ring.Entry(); pSqe != nullptr) {
        io_uring_prep_cancel64(pSqe, 0, IORING_ASYNC_CANCEL_ANY);
        io_uring_sqe_set_data64(pSqe, kCancelled);
    }
    const auto giveUp = Clock::now() + std::chrono::seconds(1);
    for (auto now = Clock::now(); nArmed > 0 && now < giveUp; now = Clock::now()) {
        __kernel_timespec wait = ToTimespec(kLongestWait);
        io_uring_cqe* pFirst = nullptr;
        io_uring_submit_and_wait_timeout(ring.Get(), &pFirst, 1, &wait, nullptr);
        reap(now, false);
    }
    return run;
}

#else

bool UringLoopBuilt() {
    return false;
}

ServedRun ServeByUring(std::span<const int> /*fds*/, std::size_t /*nDatagramBytes*/,
                       Clock::time_point /*until*/) {
    ServedRun run;
    run.strError = "--server-loop uring not built: liburing-dev missing";
    return run;
}

#endif

}  // namespace kestrin::bench
