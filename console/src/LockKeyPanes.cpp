#include "LockKeyPanes.h"

#include <QGuiApplication>
#include <QLabel>
#include <QStatusBar>
#include <optional>

#ifdef DISPENS_HAVE_XKB
// Last: Xlib defines macros (None, Bool, Status) that clash with Qt's names.
#include <X11/XKBlib.h>
#endif

namespace dispens {
namespace {

struct PaneInfo {
    const char* text;
    const char* objectName;
    const char* indicator;  // the X server's name of the key's indicator
};

constexpr std::array<PaneInfo, 3> kPanes{{
    {"CAP", "capsLockPane", "Caps Lock"},
    {"NUM", "numLockPane", "Num Lock"},
    {"SCRL", "scrollLockPane", "Scroll Lock"},
}};

// Whether the named lock is on, if the windowing system tells.
std::optional<bool> IndicatorState([[maybe_unused]] const char* indicator) {
#ifdef DISPENS_HAVE_XKB
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 ? x11->display() : nullptr;
    if (display == nullptr) {
        return std::nullopt;
    }
    const Atom atom = XInternAtom(display, indicator, True);
    int on = 0;
    if (atom == 0 || !XkbGetNamedIndicator(display, atom, nullptr, &on, nullptr, nullptr)) {
        return std::nullopt;
    }
    return on != 0;
#else
    return std::nullopt;
#endif
}

}  // namespace

LockKeyPanes::LockKeyPanes(QStatusBar* bar) : QObject(bar) {
    for (std::size_t i = 0; i < kPanes.size(); ++i) {
        auto* pane = new QLabel(bar);
        pane->setObjectName(QString::fromLatin1(kPanes[i].objectName));
        pane->setProperty("keyText", QString::fromLatin1(kPanes[i].text));
        pane->setAlignment(Qt::AlignCenter);
        pane->setMinimumWidth(
            pane->fontMetrics().horizontalAdvance(QString::fromLatin1(kPanes[i].text)) + 8);
        bar->addPermanentWidget(pane);
        m_panes[i] = pane;
    }
    Update();
    if (IndicatorState(kPanes[0].indicator).has_value()) {
        // The server sends no event the window would see while it is not
        // focused, so the indicators are polled.
        connect(&m_poll, &QTimer::timeout, this, &LockKeyPanes::Update);
        m_poll.start(300);
    }
}

void LockKeyPanes::Update() {
    for (std::size_t i = 0; i < kPanes.size(); ++i) {
        const bool on = IndicatorState(kPanes[i].indicator).value_or(false);
        m_panes[i]->setText(on ? QString::fromLatin1(kPanes[i].text) : QString());
    }
}

}  // namespace dispens
