#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdint>

namespace dispens {

// Runs the engine's event loop from Qt's, on the same thread: whenever the
// engine's descriptor turns readable or its next timer is due, the engine
// handles what is ready without waiting. Because Qt keeps delivering socket
// notifiers and timers in nested loops, the engine also serves while a modal
// dialog is open.
//
// A pump drains: the engine's loop makes one pass over what is ready, and
// while more arrived meanwhile (a busy server's next datagrams), another,
// before Qt gets its turn again for paints, input and its timers. So small
// batches of packets share one trip through Qt's dispatcher. The drain ends
// after kMaxPasses passes or kMaxPumpMs, whichever comes first: with a
// hundred transfers a pass takes a millisecond or two, and a pump that ran
// on for sixteen of them held a menu back by tens of milliseconds.
//
// A packet costs its share of a pump and one look at the engine's deadline,
// nothing more: the Qt timer is started again only when the engine's deadline came
// earlier than the one it waits for. A deadline that moved later (every
// acknowledged block pushes its transfer's timer back) is picked up when the
// timer fires early and finds nothing due.
class EventLoopPump : public QObject {
    Q_OBJECT

  public:
    static constexpr int kMaxPasses = 16;
    static constexpr std::int64_t kMaxPumpMs = 2;

    explicit EventLoopPump(QObject* parent = nullptr);
    ~EventLoopPump() override;

    // False when the engine's event loop could not be started.
    bool IsRunning() const { return m_pNotifier != nullptr; }

    // Lets the engine handle whatever is ready now, then waits for more.
    void Pump();
    // Follows the engine's next timer; call after the engine did work
    // outside a pump (it is also done each time Qt is about to sleep).
    void Rearm();

    // How often the Qt timer was started: what shows that packets do not
    // restart it.
    std::uint64_t TimerStarts() const { return m_nTimerStarts; }

  private:
    QPointer<QSocketNotifier> m_pNotifier;
    QTimer m_timer;
    // Milliseconds since the pump was made; the clock of m_nArmedAtMs.
    QElapsedTimer m_clock;
    // When the Qt timer is due, on m_clock; meaningful while it is active.
    std::int64_t m_nArmedAtMs = 0;
    std::uint64_t m_nTimerStarts = 0;
};

}  // namespace dispens
