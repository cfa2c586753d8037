// Starts the console as dispens does (same application, window and broker,
// the root from the profile) and, once --live transfers run at once, opens
// the File menu every 250 ms and measures the wait from the moment the
// request was due until the menu has painted: the time a timer waits for the
// event loop plus the time the menu needs to show. Prints one line
// "result samples=N p50_ms=X max_ms=Y" and exits; 1 if nothing was measured.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMenu>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "DispensApp.h"
#include "MainFrame.h"

namespace {

// Records the first paint after Arm() and closes the menu.
class PaintWatch : public QObject {
  public:
    explicit PaintWatch(QMenu* pMenu) : m_pMenu(pMenu) { pMenu->installEventFilter(this); }

    void Arm(std::int64_t nDueNs, const QElapsedTimer* pClock) {
        m_nDueNs = nDueNs;
        m_pClock = pClock;
        m_bArmed = true;
    }
    const std::vector<double>& Samples() const { return m_samples; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (m_bArmed && watched == m_pMenu && event->type() == QEvent::Paint) {
            m_bArmed = false;
            m_samples.push_back(static_cast<double>(m_pClock->nsecsElapsed() - m_nDueNs) / 1e6);
            QTimer::singleShot(0, m_pMenu, &QMenu::close);
        }
        return false;
    }

  private:
    QMenu* m_pMenu;
    const QElapsedTimer* m_pClock = nullptr;
    std::int64_t m_nDueNs = 0;
    bool m_bArmed = false;
    std::vector<double> m_samples;
};

int Arg(int argc, char** argv, const char* pszName, int nDefault) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string_view(argv[i]) == pszName) {
            return std::atoi(argv[i + 1]);
        }
    }
    return nDefault;
}

}  // namespace

int main(int argc, char* argv[]) {
    const int nPort = Arg(argc, argv, "--port", 0);
    const int nLive = Arg(argc, argv, "--live", 100);
    const int nSamples = Arg(argc, argv, "--samples", 20);
    if (nPort < 1 || nPort > 65535) {
        std::fputs("usage: dispens-menu-probe --port N [--live N] [--samples N]\n", stderr);
        return 2;
    }

    QApplication qapp(argc, argv);
    CDispensApp app(nPort);
    if (!app.InitInstance()) {
        return 1;
    }
    CMainFrame* pFrame = CDispensApp::GetMainFrame();
    auto* pMenu = pFrame->findChild<QMenu*>(QStringLiteral("menuFile"));
    PaintWatch watch(pMenu);
    QElapsedTimer clock;
    clock.start();

    constexpr int kPeriodMs = 250;
    // Single-shot, started again each time, so that its due time is known.
    QTimer tick;
    tick.setSingleShot(true);
    tick.setTimerType(Qt::PreciseTimer);
    std::int64_t nNextDueNs = -1;
    int nWaitedTicks = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const bool bLoaded = app.Broker().GetLiveTransferCount() >= static_cast<std::size_t>(nLive);
        if (static_cast<int>(watch.Samples().size()) >= nSamples || ++nWaitedTicks > 240 * 4) {
            QApplication::quit();
            return;
        }
        // The tick was due at nNextDueNs; how late it fired counts.
        if (bLoaded && nNextDueNs >= 0 && !pMenu->isVisible()) {
            watch.Arm(nNextDueNs, &clock);
            pMenu->popup(pFrame->mapToGlobal(QPoint(10, 10)));
        }
        nNextDueNs = clock.nsecsElapsed() + std::int64_t{kPeriodMs} * 1000000;
        tick.start(kPeriodMs);
    });
    tick.start(kPeriodMs);
    app.Run();

    std::vector<double> samples = watch.Samples();
    app.ExitInstance();
    if (samples.empty()) {
        std::fputs("dispens-menu-probe: never saw the live transfers asked for\n", stderr);
        return 1;
    }
    std::sort(samples.begin(), samples.end());
    std::printf("result samples=%zu p50_ms=%.1f max_ms=%.1f\n", samples.size(),
                samples[samples.size() / 2], samples.back());
    return 0;
}
