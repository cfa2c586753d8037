#include <QElapsedTimer>
#include <QPaintEvent>
#include <QTest>
#include <QWidget>

#include "FramePacer.h"

using dispens::FramePacer;

namespace {

// A window that remembers what it last painted.
class Canvas : public QWidget {
  public:
    int m_nValue = 0;
    int m_nPainted = -1;
    int m_nPaints = 0;

    void Show(int nValue) {
        m_nValue = nValue;
        update();
    }

  protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        m_nPainted = m_nValue;
        ++m_nPaints;
    }
};

}  // namespace

// The console shares its thread with the engine: what Qt does per turn of
// the event loop is what a busy server pays per batch of packets.
class PacingTest : public QObject {
    Q_OBJECT

  private slots:
    void changesOfManyTurnsShareAFrame();
    void aChangeAfterAQuietSpellPaintsAtOnce();
};

void PacingTest::changesOfManyTurnsShareAFrame() {
    Canvas canvas;
    FramePacer pacer(&canvas);
    canvas.resize(200, 100);
    canvas.show();
    QVERIFY(QTest::qWaitForWindowExposed(&canvas));
    QTRY_VERIFY(canvas.m_nPaints > 0);

    // A change in every turn, as transfers starting and ending one by one
    // make them: each turn would paint the window on its own.
    const int nPaintsBefore = canvas.m_nPaints;
    QElapsedTimer clock;
    clock.start();
    constexpr int kTurns = 300;
    for (int i = 1; i <= kTurns; ++i) {
        canvas.Show(i);
        QCoreApplication::processEvents();
    }
    const qint64 nMs = clock.elapsed();
    const int nPaints = canvas.m_nPaints - nPaintsBefore;
    QVERIFY2(
        nPaints <= nMs / FramePacer::kMinFrameMs + 2,
        qPrintable(
            QStringLiteral("%1 frames for %2 turns in %3 ms").arg(nPaints).arg(kTurns).arg(nMs)));
    // Nothing is lost: the last change is painted once its frame is due.
    QTRY_COMPARE(canvas.m_nPainted, kTurns);
    QVERIFY(pacer.Deferred() > 0);
}

void PacingTest::aChangeAfterAQuietSpellPaintsAtOnce() {
    Canvas canvas;
    FramePacer pacer(&canvas);
    canvas.resize(200, 100);
    canvas.show();
    QVERIFY(QTest::qWaitForWindowExposed(&canvas));
    QTRY_VERIFY(canvas.m_nPaints > 0);

    for (int i = 1; i <= 3; ++i) {
        QTest::qWait(FramePacer::kMinFrameMs + 20);
        canvas.Show(i);
        // One turn of the loop: no frame is held back when none was near.
        QCoreApplication::processEvents();
        QCOMPARE(canvas.m_nPainted, i);
    }
}

QTEST_MAIN(PacingTest)
#include "tst_Pacing.moc"
