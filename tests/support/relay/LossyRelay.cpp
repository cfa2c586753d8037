/*
 * Relays UDP datagrams between clients and a server on a thread of its own, dropping, delaying and
 * duplicating some on the way. The constructor opens the wake descriptor and starts Run(), which
 * keeps one session per client address. Each datagram's fate is drawn from its session's
 * generator, and the copies that survive wait in a queue ordered by due time, which the loop
 * empties before it polls again. Sessions and queue are local to that thread; Stop() reaches it
 * only through the wake descriptor.
 */
#include "LossyRelay.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <queue>
#include <random>
#include <vector>

namespace kestrin::test {

namespace {

using Clock = std::chrono::steady_clock;

// Enough sessions for any test; past this, new clients are ignored so a
// runaway test cannot exhaust the process's descriptors.
constexpr std::size_t kMaxSessions = 2048;

using Socket = LoopbackSocket;

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// The address takes bits 16 to 47 and the port the low 16, so two different endpoints never share
// a key. Both stay in network byte order, which does not matter for a lookup.
std::uint64_t Key(const sockaddr_in& addr) {
    return (static_cast<std::uint64_t>(addr.sin_addr.s_addr) << 16) | addr.sin_port;
}

// FNV-1a: a hash that is the same on every run and every machine, so a
// seed names the same faults wherever a test runs.
std::uint64_t StableHash(const unsigned char* pBytes, std::size_t nLen) {
    std::uint64_t nHash = 14695981039346656037ULL;
    for (std::size_t i = 0; i < nLen; ++i) {
        nHash = (nHash ^ pBytes[i]) * 1099511628211ULL;
    }
    return nHash;
}

// One client's path through the relay.
struct Session {
    // The session's own draws, seeded from the relay's seed and the request
    // that opened it: clients that run side by side interleave differently
    // on every run, and one shared sequence would hand each transfer other
    // faults each time, so a failure could not be repeated.
    std::mt19937 random;
    sockaddr_in client{};
    Socket upstream;                  // faces the server
    std::unique_ptr<Socket> pFacing;  // faces the client, once the server replied
    sockaddr_in serverTransfer{};     // the first reply's source
};

// A datagram waiting to be sent. It owns a copy of its bytes, because the receive buffer is
// reused, but only borrows fd from a session; that works because sessions are not erased while
// Run() is sending.
struct Held {
    Clock::time_point due;
    std::uint64_t nOrder;
    int fd;
    sockaddr_in to;
    std::vector<unsigned char> bytes;
    bool bToServer;
    bool operator>(const Held& other) const {
        // A priority queue does not keep equal elements in order, so nOrder breaks ties: of two
        // datagrams due at the same instant, the one queued first leaves first.
        return due != other.due ? due > other.due : nOrder > other.nOrder;
    }
};

}  // namespace

RelayCounts LossyRelay::AtomicCounts::Snapshot() const {
    return {nForwarded.load(), nDropped.load(), nDuplicated.load(), nDelayed.load()};
}

LossyRelay::LossyRelay(const Settings& settings) : m_settings(settings) {
    // If the socket or the wake descriptor cannot be had, no thread starts and m_nPort is not
    // assigned.
    if (!m_service.IsOpen()) {
        return;
    }
    m_nWakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_nWakeFd < 0) {
        return;
    }
    m_nPort = m_service.Port();
    m_thread = std::thread([this] { Run(); });
}

LossyRelay::~LossyRelay() {
    // The thread has to be joined before the descriptor is closed, as its loop polls that
    // descriptor.
    Stop();
    if (m_nWakeFd >= 0) {
        ::close(m_nWakeFd);
    }
}

void LossyRelay::Stop() {
    // False when no thread was started or it was already joined, so a second Stop() does nothing.
    if (m_thread.joinable()) {
        const std::uint64_t nOne = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_nWakeFd, &nOne, sizeof nOne);
        m_thread.join();
    }
}

RelayCounts LossyRelay::ToServer() const {
    return m_toServer.Snapshot();
}

RelayCounts LossyRelay::ToClient() const {
    return m_toClient.Snapshot();
}

void LossyRelay::Run() {
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    std::map<std::uint64_t, Session> sessions;
    // How often each request has opened a session: clients that ask the
    // same thing still get faults of their own.
    std::map<std::uint64_t, std::uint32_t> requestsSeen;
    std::priority_queue<Held, std::vector<Held>, std::greater<>> held;
    std::uint64_t nOrder = 0;
    const sockaddr_in service = LoopbackAddress(m_settings.nServerPort);
    const Clock::time_point end = Clock::now() + std::chrono::seconds(m_settings.nLifetimeSeconds);
    // Large enough for any UDP datagram over IPv4, so none is cut short. It is shared by all
    // sockets, so pass has to copy a datagram out before the next receive.
    std::vector<unsigned char> buffer(65536);

    // Decides the fate of one datagram: gone, sent once, or sent twice,
    // each copy perhaps late.
    auto pass = [&](Session& session, bool bToServer, int fd, const sockaddr_in& to,
                    std::size_t nLen) {
        std::mt19937& random = session.random;
        const WireFaults& faults = bToServer ? m_settings.toServer : m_settings.toClient;
        AtomicCounts& counts = bToServer ? m_toServer : m_toClient;
        // The order and number of draws are part of what a seed means: adding or moving one
        // changes the faults of every later datagram in the session.
        if (chance(random) < faults.fDrop) {
            ++counts.nDropped;
            return;
        }
        // At least 1, since it is the divisor of the remainders below. With nMaxDelayMs at 20, a
        // delayed datagram waits 1 to 20 ms and its duplicate 0 to 19 ms beyond that.
        const int nSpread = std::max(1, faults.nMaxDelayMs);
        int nDelayMs = 0;
        if (chance(random) < faults.fDelay) {
            nDelayMs = 1 + static_cast<int>(random() % static_cast<unsigned>(nSpread));
            ++counts.nDelayed;
        }
        const std::vector<unsigned char> bytes(buffer.begin(),
                                               buffer.begin() + static_cast<long>(nLen));
        const Clock::time_point now = Clock::now();
        // Datagrams without a delay are queued too; they are due at once and go out at the start
        // of the next turn.
        held.push({now + std::chrono::milliseconds(nDelayMs), nOrder++, fd, to, bytes, bToServer});
        if (chance(random) < faults.fDuplicate) {
            ++counts.nDuplicated;
            const int nLater =
                nDelayMs + static_cast<int>(random() % static_cast<unsigned>(nSpread));
            held.push(
                {now + std::chrono::milliseconds(nLater), nOrder++, fd, to, bytes, bToServer});
        }
    };

    auto receive = [&](int fd, sockaddr_in& from) -> long {
        socklen_t nFromLen = sizeof from;
        const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &nFromLen);
        // Zero is a valid result, an empty datagram, so only negative values mean failure.
        return n < 0 ? -1 : static_cast<long>(n);
    };

    std::vector<pollfd> polled;
    std::vector<Session*> owners;  // per polled entry past the first two
    while (Clock::now() < end) {
        const Clock::time_point now = Clock::now();
        while (!held.empty() && held.top().due <= now) {
            // A reference into the queue, so the pop has to come after its last use.
            const Held& next = held.top();
            ::sendto(next.fd, next.bytes.data(), next.bytes.size(), 0,
                     reinterpret_cast<const sockaddr*>(&next.to), sizeof next.to);
            // Counts copies: a duplicated datagram adds two here once both have gone out.
            ++(next.bToServer ? m_toServer : m_toClient).nForwarded;
            held.pop();
        }
        // The cap makes an idle loop look at its end time at least every 100 ms or so.
        Clock::duration wait = std::chrono::milliseconds(100);
        if (!held.empty()) {
            wait = std::min(wait, held.top().due - now);
        }
        // Rounded up, since a remainder of 0.3 ms cut to 0 would make the loop spin until the
        // datagram is due.
        const int nWaitMs = static_cast<int>(
            std::chrono::ceil<std::chrono::milliseconds>(std::max(wait, Clock::duration::zero()))
                .count());

        polled.assign({{m_nWakeFd, POLLIN, 0}, {m_service.Fd(), POLLIN, 0}});
        owners.clear();
        for (auto& [nKey, session] : sessions) {
            polled.push_back({session.upstream.Fd(), POLLIN, 0});
            // The pointer stays good when a new client is added after the poll, because inserting
            // into a std::map does not move its elements.
            owners.push_back(&session);
            if (session.pFacing) {
                polled.push_back({session.pFacing->Fd(), POLLIN, 0});
                owners.push_back(&session);
            }
        }
        if (::poll(polled.data(), polled.size(), nWaitMs) < 0) {
            continue;
        }
        // Leaves at once; datagrams still held are discarded.
        if (polled[0].revents != 0) {
            return;
        }
        sockaddr_in from{};
        if (polled[1].revents & POLLIN) {
            const long n = receive(m_service.Fd(), from);
            if (n >= 0) {
                auto it = sessions.find(Key(from));
                // At the limit, clients that already have a session are still served.
                if (it == sessions.end() && sessions.size() < kMaxSessions) {
                    it = sessions.try_emplace(Key(from)).first;
                    it->second.client = from;
                    const std::uint64_t nRequest =
                        StableHash(buffer.data(), static_cast<std::size_t>(n));
                    // The hash goes in as two halves because a seed_seq keeps 32 bits of each
                    // value. The first session for a given request adds 0 and the next identical
                    // one adds 1, so their faults differ.
                    std::seed_seq seeds{m_settings.nSeed, static_cast<std::uint32_t>(nRequest),
                                        static_cast<std::uint32_t>(nRequest >> 32U),
                                        requestsSeen[nRequest]++};
                    it->second.random.seed(seeds);
                    ++m_nSessions;
                }
                if (it != sessions.end()) {
                    pass(it->second, true, it->second.upstream.Fd(), service,
                         static_cast<std::size_t>(n));
                }
            }
        }
        // Covers only the sockets that were polled; a session opened just above joins in the next
        // turn.
        for (std::size_t i = 2; i < polled.size(); ++i) {
            if (!(polled[i].revents & POLLIN)) {
                continue;
            }
            Session& session = *owners[i - 2];
            const long n = receive(polled[i].fd, from);
            if (n < 0) {
                continue;
            }
            if (polled[i].fd == session.upstream.Fd()) {
                // The first reply fixes both ends of the transfer: the client gets a socket with a
                // port of its own to answer to, and its answers go to the port this reply came
                // from.
                if (!session.pFacing) {
                    session.pFacing = std::make_unique<Socket>();
                    session.serverTransfer = from;
                }
                pass(session, false, session.pFacing->Fd(), session.client,
                     static_cast<std::size_t>(n));
            } else if (SameAddress(from, session.client)) {
                // Datagrams from any other sender are read and discarded, without a count or a
                // draw.
                pass(session, true, session.upstream.Fd(), session.serverTransfer,
                     static_cast<std::size_t>(n));
            }
        }
    }
}

}  // namespace kestrin::test
