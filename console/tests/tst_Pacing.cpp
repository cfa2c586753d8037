
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QTest>
#include <QWidget>

#include <kestrin/platform/DatagramSocket.h>

#include "EventLoopPump.h"
#include "FramePacer.h"
#include "LoopbackPeer.h"

using dispens::EventLoopPump;
using dispens::FramePacer;

namespace {

// A paced window that remembers what it last painted.
class Canvas : public QWidget {
  public:
    FramePacer m_pacer{this};
    int m_nValue = 0;
    int m_nPainted = -1;
    int m_nPaints = 0;

    Canvas() {
        resize(200, 100);
        show();
    }
    // Whether the window came up and painted its first frame.
    bool IsUp() {
        return QTest::qWaitForWindowExposed(this) &&
               QTest::qWaitFor([this] { return m_nPaints > 0; });
    }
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

// Takes one datagram each time the engine's loop says one is waiting, as
// the engine's transfers do.
class CountingSocket : public platform::DatagramSocket {
  public:
    int m_nReceived = 0;

  protected:
    void OnReceive(int nErrorCode) override {
        char buffer[64];
        if (nErrorCode == 0 && ReceiveFrom(buffer, sizeof buffer, nullptr) >= 0) {
            ++m_nReceived;
        }
    }
};

// Queues nCount datagrams on the socket, as a busy server's clients do.
bool Queue(const CountingSocket& socket, int nCount) {
    const kestrin::test::LoopbackPeer client;
    const kestrin::test::Bytes datagram{'A', 'C', 'K'};
    bool bSent = client.IsOpen();
    for (int i = 0; i < nCount && bSent; ++i) {
        bSent = client.SendTo(socket.GetLocalPort(), datagram);
    }
    return bSent;
}

}  // namespace

// The console shares its thread with the engine: what Qt does per turn of
// the event loop is what a busy server pays per batch of packets.
class PacingTest : public QObject {
    Q_OBJECT

  private slots:
    void changesOfManyTurnsShareAFrame();
    void aChangeAfterAQuietSpellPaintsAtOnce();
    void pumpDrainsWhatIsReadyBounded_data();
    void pumpDrainsWhatIsReadyBounded();
};

void PacingTest::changesOfManyTurnsShareAFrame() {
    Canvas canvas;
    QVERIFY(canvas.IsUp());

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
    QVERIFY(canvas.m_pacer.Deferred() > 0);
}

void PacingTest::aChangeAfterAQuietSpellPaintsAtOnce() {
    Canvas canvas;
    QVERIFY(canvas.IsUp());

    for (int i = 1; i <= 3; ++i) {
        QTest::qWait(FramePacer::kMinFrameMs + 20);
        canvas.Show(i);
        // One turn of the loop: no frame is held back when none was near.
        QCoreApplication::processEvents();
        QCOMPARE(canvas.m_nPainted, i);
    }
}

void PacingTest::pumpDrainsWhatIsReadyBounded_data() {
    QTest::addColumn<int>("queued");
    QTest::newRow("one") << 1;
    QTest::newRow("a few") << 5;
    QTest::newRow("as many as a pump takes") << EventLoopPump::kMaxPasses;
    QTest::newRow("more than a pump takes") << 3 * EventLoopPump::kMaxPasses + 1;
}

// One pump hands the engine every datagram that is waiting, not one per turn
// of Qt's loop, and stops after kMaxPasses (or kMaxPumpMs) so that Qt gets
// its turn; the rest wait for the next pumps.
void PacingTest::pumpDrainsWhatIsReadyBounded() {
    QFETCH(int, queued);
    EventLoopPump pump;
    QVERIFY(pump.IsRunning());
    // Destroyed before the pump, which frees its handle.
    CountingSocket socket;
    QCOMPARE(socket.Create(0, INADDR_LOOPBACK), 0);
    QVERIFY(Queue(socket, queued));

    QElapsedTimer clock;
    clock.start();
    pump.Pump();
    const qint64 nMs = clock.elapsed();
    QVERIFY(socket.m_nReceived <= EventLoopPump::kMaxPasses);
    // A machine that stalled the test for the pump's time limit ends the
    // drain early; otherwise only the pass limit does.
    if (nMs < EventLoopPump::kMaxPumpMs) {
        QCOMPARE(socket.m_nReceived, std::min(queued, EventLoopPump::kMaxPasses));
    }
    for (int i = 0; i < 8 && socket.m_nReceived < queued; ++i) {
        pump.Pump();
    }
    QCOMPARE(socket.m_nReceived, queued);
}

QTEST_MAIN(PacingTest)
#include "tst_Pacing.moc"
