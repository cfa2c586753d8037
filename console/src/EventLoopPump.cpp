#include "EventLoopPump.h"

#include <poll.h>

#include <QAbstractEventDispatcher>

#include <kestrin/platform/EventLoop.h>

namespace dispens {
namespace {

// Whether the engine's loop has a descriptor ready now, without waiting.
bool HasWork(int fd) {
    pollfd ready{fd, POLLIN, 0};
    return ::poll(&ready, 1, 0) > 0;
}

}  // namespace

EventLoopPump::EventLoopPump(QObject* parent) : QObject(parent) {
    m_clock.start();
    m_timer.setSingleShot(true);
    // The engine's own timers are in milliseconds; Qt's coarse timers may
    // fire 5 % late, which a 250 ms retransmission would feel.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &EventLoopPump::Pump);

    const int fd = platform::EventLoopFd();
    if (fd < 0) {
        return;
    }
    m_pNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, &EventLoopPump::Pump);

    // Whatever a Qt callback asked of the engine (a new socket, a timer, a
    // closed handle), the engine's deadline is looked at again before Qt
    // sleeps, so nothing waits for an unrelated event to be noticed.
    if (auto* dispatcher = QAbstractEventDispatcher::instance(thread())) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &EventLoopPump::Rearm);
    }
    Rearm();
}

EventLoopPump::~EventLoopPump() {
    // Handles closed by the last owners of engine objects are freed by the
    // loop's close callbacks; give them their turn before the pump goes.
    for (int i = 0; i < 4 && platform::EventLoopTimeout() == 0; ++i) {
        platform::PumpEventLoop();
    }
}

void EventLoopPump::Pump() {
    const int fd = m_pNotifier ? static_cast<int>(m_pNotifier->socket()) : -1;
    const std::int64_t nStartMs = m_clock.elapsed();
    for (int nPass = 1;; ++nPass) {
        platform::PumpEventLoop();
        if (nPass == kMaxPasses || m_clock.elapsed() - nStartMs >= kMaxPumpMs || fd < 0 ||
            !HasWork(fd)) {
            break;
        }
    }
    Rearm();
}

void EventLoopPump::Rearm() {
    if (!m_pNotifier) {
        return;
    }
    const int nTimeout = platform::EventLoopTimeout();
    if (nTimeout < 0) {
        m_timer.stop();
        return;
    }
    const std::int64_t nDueMs = m_clock.elapsed() + nTimeout;
    if (m_timer.isActive() && m_nArmedAtMs <= nDueMs) {
        return;
    }
    m_nArmedAtMs = nDueMs;
    ++m_nTimerStarts;
    m_timer.start(nTimeout);
}

}  // namespace dispens
