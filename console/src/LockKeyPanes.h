#pragma once

#include <QObject>
#include <QTimer>
#include <array>

class QLabel;
class QStatusBar;

namespace dispens {

// The status bar's caps-lock, num-lock and scroll-lock panes. A pane shows
// its key's name while the lock is on. The state is read from the windowing
// system where it reports it (an X server); elsewhere the panes stay blank.
class LockKeyPanes : public QObject {
    Q_OBJECT

  public:
    explicit LockKeyPanes(QStatusBar* bar);

    enum Key { Caps, Num, Scroll };
    QLabel* Pane(Key key) const { return m_panes.at(key); }

  private:
    void Update();

    std::array<QLabel*, 3> m_panes{};
    QTimer m_poll;
};

}  // namespace dispens
