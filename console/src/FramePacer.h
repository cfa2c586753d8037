#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <cstdint>

class QWidget;

namespace dispens {

// Caps how often a window repaints. Qt repaints a window once per turn of
// its event loop in which something in it changed; with the engine in that
// loop, a busy server turns it hundreds of times a second, and every
// transfer that starts or ends (a log block, a row, a history entry) would
// cost a frame of its own, drawn on the thread that serves. Here a window
// paints at once when it has not painted for kMinFrameMs; otherwise what
// changed meanwhile is painted together when that time is up. Nothing is
// dropped, only gathered: the widgets keep their state as before, and only
// the picture of it waits for the next frame.
class FramePacer : public QObject {
    Q_OBJECT

  public:
    static constexpr int kMinFrameMs = 40;

    // Paces pWindow, a top-level widget, for as long as both live.
    explicit FramePacer(QWidget* pWindow);

    // Frames painted, and paint requests held back for a later frame.
    std::uint64_t Frames() const { return m_nFrames; }
    std::uint64_t Deferred() const { return m_nDeferred; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void PaintDeferred();

    QWidget* m_pWindow;
    QTimer m_timer;
    QElapsedTimer m_sinceFrame;
    std::uint64_t m_nFrames = 0;
    std::uint64_t m_nDeferred = 0;
};

}  // namespace dispens
