/*
 * Drives all clients from one thread with an epoll instance for their sockets and a timer queue
 * for their deadlines. Each pass of the loop waits for a datagram or the nearest deadline, hands
 * the event to the client concerned and then settles that client: a finished transfer is entered
 * in the summary and the next one started. Clients are known by their index, which is shared by
 * the epoll events, the timer queue and the per-client vectors. The loop ends when no transfer
 * runs, the time limit comes or epoll_wait fails.
 */
#include "LoadRun.h"

#include <arpa/inet.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>

#include "TimerQueue.h"

namespace kestrin::bench {

namespace {

using Clock = std::chrono::steady_clock;

// These names become keys of the result line. ResultLine lists the outcomes by hand, so a new one
// has to be added in both places.
const char* OutcomeKey(TransferOutcome eOutcome) {
    switch (eOutcome) {
        case TransferOutcome::Completed:
            return "completed";
        case TransferOutcome::TimedOut:
            return "failed_timeout";
        case TransferOutcome::WrongContent:
            return "failed_content";
        case TransferOutcome::ErrorReply:
            return "failed_error";
        case TransferOutcome::SocketFailure:
            return "failed_socket";
    }
    return "failed_other";
}

// Closes the epoll instance however the run ends.
class EpollHandle {
  public:
    // A failure leaves -1 here, and Run reads errno right after construction, before another call
    // can change it.
    EpollHandle() : m_fd(::epoll_create1(EPOLL_CLOEXEC)) {}
    ~EpollHandle() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    // A copy would hold the same descriptor and close it a second time.
    EpollHandle(const EpollHandle&) = delete;
    EpollHandle& operator=(const EpollHandle&) = delete;
    int Fd() const { return m_fd; }

  private:
    int m_fd;
};

}  // namespace

std::uint64_t LoadSummary::FailedCount() const {
    std::uint64_t n = 0;
    for (const auto& [eOutcome, nCount] : failed) {
        n += nCount;
    }
    return n;
}

// With 10 latencies, p50 has rank 5 and p99 rank ceil(9.9) = 10, the largest. The clamp lifts rank
// 0, from a percentage of 0, to 1 before the step to a zero-based index.
double LoadSummary::LatencyPercentile(double dPercent) const {
    if (latenciesMs.empty()) {
        return 0;
    }
    // Sorts a copy, so the stored latencies keep the order in which the transfers completed.
    std::vector<double> sorted = latenciesMs;
    std::sort(sorted.begin(), sorted.end());
    const auto nRank =
        static_cast<std::size_t>(std::ceil(dPercent / 100.0 * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(nRank, 1, sorted.size()) - 1];
}

std::string LoadSummary::ResultLine() const {
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(3);
    // Only the divisor is raised, to keep the rates finite; wall_s prints the measured time.
    const double dSeconds = dWallSeconds > 0 ? dWallSeconds : 1e-9;
    out << "result completed=" << nCompleted << " failed=" << FailedCount()
        << " unfinished=" << nUnfinished;
    for (const TransferOutcome eOutcome :
         {TransferOutcome::TimedOut, TransferOutcome::WrongContent, TransferOutcome::ErrorReply,
          TransferOutcome::SocketFailure}) {
        // Looked up with find, as operator[] would insert and is not available in a const method.
        // An outcome that never occurred prints 0, so its key is still there.
        const auto it = failed.find(eOutcome);
        out << ' ' << OutcomeKey(eOutcome) << '=' << (it == failed.end() ? 0 : it->second);
    }
    // mbps counts megabytes, not megabits: 25,000,000 bytes in 2 s print as 12.500.
    out << " bytes=" << nBytes << " wall_s=" << dWallSeconds
        << " mbps=" << static_cast<double>(nBytes) / 1e6 / dSeconds
        << " transfers_per_s=" << static_cast<double>(nCompleted) / dSeconds
        << " p50_ms=" << LatencyPercentile(50) << " p99_ms=" << LatencyPercentile(99)
        << " retransmissions=" << nRetransmissions;
    return out.str();
}

// Keeps a reference to the options and a pointer to the wire bytes, so both must outlive the run;
// a temporary string must not be passed.
LoadRun::LoadRun(const LoadOptions& options, const std::string& wire) : m_options(options) {
    m_plan.server.sin_family = AF_INET;
    m_plan.server.sin_port = htons(options.nPort);
    ::inet_pton(AF_INET, options.strServer.c_str(), &m_plan.server.sin_addr);
    m_plan.bUpload = options.bUpload;
    m_plan.bNetascii = options.bNetascii;
    m_plan.pWire = &wire;
    m_plan.pace = std::chrono::milliseconds(options.nPaceMs);
    m_plan.retry = std::chrono::milliseconds(options.nRetryMs);
    m_plan.nMaxRetries = options.nMaxRetries;
    m_plan.nBlksize = options.nBlksize;
    m_plan.nWindowsize = options.nWindowsize;
    m_plan.bTsize = options.bTsize;
    m_plan.nReceiveBuffer = options.nReceiveBuffer;
    if (m_plan.nReceiveBuffer == 0 && options.nWindowsize > 1) {
        // Two windows of the largest block asked for, so that a window sent
        // while the last is still being read is not dropped here.
        const int nBlock = 4 + (options.nBlksize > 0 ? options.nBlksize : 512);
        // For 16 blocks of 1428 bytes this is 2 * 16 * 1432 = 45824. Computed as long long because
        // the largest window and block give over 8 * 10^9, too much for an int, before the cap at
        // 2^30.
        m_plan.nReceiveBuffer =
            static_cast<int>(std::min<long long>(2LL * options.nWindowsize * nBlock, 1LL << 30));
    }
}

LoadSummary LoadRun::Run(const std::function<void()>& onAllLive, std::string& strError) {
    LoadSummary summary;
    EpollHandle epoll;
    if (epoll.Fd() < 0) {
        strError = std::string("cannot create an epoll instance: ") + std::strerror(errno);
        return summary;
    }

    const auto nClients = static_cast<std::size_t>(m_options.nClients);
    std::vector<std::unique_ptr<TftpClient>> clients;
    clients.reserve(nClients);
    for (std::size_t i = 0; i < nClients; ++i) {
        std::string strRemote = m_options.strRemote;
        if (m_options.bUpload && nClients > 1) {
            // Each client writes a file of its own, NAME.0, NAME.1 and so on, so that parallel
            // uploads do not collide on one name.
            strRemote += '.';
            strRemote += std::to_string(i);
        }
        clients.push_back(std::make_unique<TftpClient>(m_plan, std::move(strRemote)));
    }
    std::vector<int> transfersLeft(nClients, m_options.nCount);
    TimerQueue timers(nClients);

    // Taken after the clients are built, so their construction is not part of the measured time.
    const Clock::time_point start = Clock::now();
    const Clock::time_point limit =
        start + std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(m_options.dTimeLimitSeconds));
    const bool bByDuration = m_options.dDurationSeconds > 0;
    const Clock::time_point durationEnd =
        start + std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(m_options.dDurationSeconds));
    std::size_t nRunning = 0;
    std::size_t nNotYetLive = nClients;
    std::vector<bool> counted(nClients, false);

    // In a run by duration the end time only stops new transfers; those already running go on
    // until they finish or the time limit comes.
    auto wantsAnother = [&](std::size_t i, Clock::time_point now) {
        return bByDuration ? now < durationEnd : transfersLeft[i] > 0;
    };
    // Starts transfers on a client until one is running or it has none left;
    // a transfer that cannot even open its socket ends at once as failed.
    auto startNext = [&](std::size_t i, Clock::time_point now) {
        while (wantsAnother(i, now)) {
            --transfersLeft[i];
            TftpClient& client = *clients[i];
            const int fd = client.Begin(now);
            if (fd < 0) {
                ++summary.failed[*client.TakeOutcome()];
                continue;
            }
            epoll_event event{};
            event.events = EPOLLIN;
            // The index comes back with each event and leads to the client; the descriptor would
            // not do, as it changes with every transfer.
            event.data.u64 = i;
            ::epoll_ctl(epoll.Fd(), EPOLL_CTL_ADD, fd, &event);
            ++nRunning;
            // The request is already out, so its retry deadline is queued at once; otherwise a
            // lost request might not wake the loop.
            timers.WakeBy(i, *client.Due());
            return;
        }
    };
    // After every event of a client: account for a transfer that ended, start
    // the next, keep its wake-up queued.
    auto settle = [&](std::size_t i, Clock::time_point now) {
        TftpClient& client = *clients[i];
        // `counted` lets a client lower nNotYetLive once only, so the count reaches 0 a single
        // time and the callback is not repeated.
        if (!counted[i] && client.HeardServer()) {
            counted[i] = true;
            if (--nNotYetLive == 0 && onAllLive) {
                onAllLive();
            }
        }
        if (auto outcome = client.TakeOutcome()) {
            // Pairs with the increment in startNext; the main loop stops when this count is 0.
            --nRunning;
            // Retransmissions and start time must be read before startNext, whose Begin resets
            // both for the next transfer.
            summary.nRetransmissions += client.Retransmissions();
            if (*outcome == TransferOutcome::Completed) {
                ++summary.nCompleted;
                summary.nBytes += m_plan.pWire->size();
                summary.latenciesMs.push_back(
                    std::chrono::duration<double, std::milli>(now - client.StartedAt()).count());
            } else {
                ++summary.failed[*outcome];
            }
            startNext(i, now);
            if (!counted[i] && !client.Running()) {
                // A client that never got an answer must not hold up the signal.
                counted[i] = true;
                if (--nNotYetLive == 0 && onAllLive) {
                    onAllLive();
                }
            }
        }
        // Due is empty for a client without a running transfer, which therefore gets no further
        // wake-up.
        if (auto due = client.Due()) {
            timers.WakeBy(i, *due);
        }
    };

    for (std::size_t i = 0; i < nClients; ++i) {
        startNext(i, Clock::now());
    }

    // Sockets beyond 1024 that are ready at once are reported by a later wait. The parser's
    // minimum of one client keeps the size above zero, as epoll_wait requires.
    std::vector<epoll_event> events(std::min<std::size_t>(nClients, 1024));
    while (nRunning > 0) {
        Clock::time_point now = Clock::now();
        if (now >= limit) {
            break;
        }
        Clock::time_point wakeAt = limit;
        if (auto next = timers.Next()) {
            wakeAt = std::min(wakeAt, *next);
        }
        // Rounded up: with 0.4 ms left, rounding down would give a wait of 0 and the loop would
        // spin until the deadline.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now);
        const int nReady = ::epoll_wait(epoll.Fd(), events.data(), static_cast<int>(events.size()),
                                        static_cast<int>(std::max<long>(0, wait.count())));
        // An interrupting signal is no failure: nReady is then -1, the event loop below is skipped
        // and the timers are still served.
        if (nReady < 0 && errno != EINTR) {
            strError = std::string("epoll_wait failed: ") + std::strerror(errno);
            break;
        }
        // Read again after the wait, so that latencies and new deadlines do not start from the
        // time before it.
        now = Clock::now();
        for (int k = 0; k < nReady; ++k) {
            const auto i = static_cast<std::size_t>(events[static_cast<std::size_t>(k)].data.u64);
            clients[i]->OnReadable(now);
            settle(i, now);
        }
        // Ends because a client that was due either finishes or gets a deadline later than `now`,
        // with retry times of at least 1 ms.
        while (auto i = timers.PopDue(now)) {
            clients[*i]->OnDue(now);
            settle(*i, now);
        }
    }

    summary.dWallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (const auto& pClient : clients) {
        if (pClient->Running()) {
            ++summary.nUnfinished;
        }
    }
    // With a count of 3 and the limit hit during the second transfer, one is running and one not
    // started: 2 unfinished. A run by duration has no fixed number, so only running ones count
    // there.
    if (!bByDuration) {
        // Transfers never started because the time limit came first.
        for (const int nLeft : transfersLeft) {
            summary.nUnfinished += static_cast<std::uint64_t>(std::max(0, nLeft));
        }
    }
    return summary;
}

}  // namespace kestrin::bench
