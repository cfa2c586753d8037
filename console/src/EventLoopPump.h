#pragma once

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

namespace dispens {

// Runs the engine's event loop from Qt's, on the same thread: whenever the
// engine's descriptor turns readable or its next timer is due, the engine
// handles what is ready without waiting. Because Qt keeps delivering socket
// notifiers and timers in nested loops, the engine also serves while a modal
// dialog is open.
class EventLoopPump : public QObject {
    Q_OBJECT

  public:
    explicit EventLoopPump(QObject* parent = nullptr);
    ~EventLoopPump() override;

    // False when the engine's event loop could not be started.
    bool IsRunning() const { return m_pNotifier != nullptr; }

    // Lets the engine handle whatever is ready now, then waits for more.
    void Pump();
    // Follows the engine's next timer; call after the engine did work
    // outside a pump (it is also done each time Qt is about to sleep).
    void Rearm();

  private:
    QPointer<QSocketNotifier> m_pNotifier;
    QTimer m_timer;
};

}  // namespace dispens
