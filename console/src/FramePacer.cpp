#include "FramePacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace dispens {

FramePacer::FramePacer(QWidget* pWindow) : QObject(pWindow), m_pWindow(pWindow) {
    setObjectName(QStringLiteral("framePacer"));
    m_timer.setSingleShot(true);
    // A coarse timer may fire a little early, which would only hold the
    // frame back once more.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &FramePacer::PaintDeferred);
    pWindow->installEventFilter(this);
}

bool FramePacer::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_pWindow || event->type() != QEvent::UpdateRequest) {
        return false;
    }
    if (!m_sinceFrame.isValid() || m_sinceFrame.elapsed() >= kMinFrameMs) {
        // This request paints now: the next one waits from here.
        m_sinceFrame.start();
        ++m_nFrames;
        return false;
    }
    // Qt asks for a window's repaint only once until it has painted, so the
    // request held back here is the one the timer sends again.
    ++m_nDeferred;
    if (!m_timer.isActive()) {
        m_timer.start(static_cast<int>(kMinFrameMs - m_sinceFrame.elapsed()));
    }
    return true;
}

void FramePacer::PaintDeferred() {
    QCoreApplication::postEvent(m_pWindow, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}

}  // namespace dispens
