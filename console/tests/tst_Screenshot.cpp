#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include <kestrin/ServerPolicy.h>

#include "ConsoleFixture.h"
#include "DispensApp.h"
#include "HistoryView.h"
#include "MainFrame.h"
#include "NetNamespaces.h"
#include "ReachPane.h"
#include "TftpTestClient.h"
#include "TransfersView.h"

using dispens::test::ConsoleFixture;
using dispens::test::TftpTestClient;

// Saves a picture of the window at work (finished transfers in the history
// and the graph, refused requests among them, three running, and where it
// is reached in the status bar) into the build tree, for the docs. It is
// taken as the window first opens on a laptop's screen, 1280x800, in a
// network namespace of its own where the console serves port 69 on a
// laptop's interfaces with documentation addresses; where no namespace can
// be made, on a free port among the host's interfaces.
class ScreenshotTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void mainWindowAtWork();

  private:
    QTemporaryDir m_profile;
};

void ScreenshotTest::initTestCase() {
    QVERIFY(m_profile.isValid());
    dispens::test::UseProfileDirectory(m_profile.path());
}

void ScreenshotTest::mainWindowAtWork() {
    kestrin::test::NetNamespace ns;
    ns.AddInterface("eth0", {"192.0.2.10/25", "2001:db8::10/64"});
    ns.AddInterface("wlan0", {"192.0.2.130/25"});
    const bool bLaptop = ns.Ready();
    std::unique_ptr<kestrin::test::NetNamespace::Inside> pInside;
    if (bLaptop) {
        pInside = std::make_unique<kestrin::test::NetNamespace::Inside>(ns);
        QVERIFY(pInside->Entered());
    } else {
        qInfo("screenshot: no network namespace here; the host's interfaces are shown");
    }
    {
        // IPv6 as well, so that the status bar shows both families.
        QSettings profile(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("dispens"));
        profile.setValue(QStringLiteral("Serving/DualStack"), QStringLiteral("true"));
    }
    // A root named as operators name theirs.
    ConsoleFixture console(QStringLiteral("srv/tftp"));
    QVERIFY(console.Start(bLaptop ? 69 : 0));
    kestrin::ServerPolicy policy;
    policy.bOptions = true;
    console.App().SetPolicy(policy);
    console.WriteFile(QStringLiteral("router.cfg"), "hostname r1\nend\n");
    console.WriteFile(QStringLiteral("switch-boot.bin"), dispens::test::PatternContent(200000));
    console.WriteFile(QStringLiteral("ap-firmware.img"), dispens::test::PatternContent(900000));
    console.WriteFile(QStringLiteral("pxelinux.0"), dispens::test::PatternContent(400000));

    QByteArray content;
    TftpTestClient done(console.Port());
    // A few seconds of finished transfers, so the graph has a curve, then a
    // refused and a failed one for the history.
    QElapsedTimer clock;
    clock.start();
    int nDone = 0;
    while (clock.elapsed() < 4000) {
        QVERIFY(done.Download(nDone % 3 ? "switch-boot.bin" : "router.cfg",
                              nDone % 3 ? "octet" : "netascii", content, 1000));
        ++nDone;
        QTest::qWait(150);
    }
    TftpTestClient::Packet packet;
    done.SendRequest(TftpTestClient::Rrq, "missing.cfg", "octet");
    QVERIFY(done.Receive(packet));
    // PXELINUX asks for a configuration named after the client's MAC
    // address first; a root without one refuses it.
    done.SendRequest(TftpTestClient::Rrq, "pxelinux.cfg/01-52-54-00-12-34-56", "octet");
    QVERIFY(done.Receive(packet));
    TftpTestClient failed(console.Port());
    failed.SendRequest(TftpTestClient::Rrq, "pxelinux.0", "octet");
    QVERIFY(failed.Receive(packet));
    failed.SendError(0, "cancelled");
    // The refused requests have their rows too.
    QTRY_COMPARE(console.Frame()->GetHistoryView()->Model().rowCount(), nDone + 3);

    // Three transfers held part way: two images (one with options) and an
    // upload with its announced size.
    TftpTestClient image(console.Port());
    image.SendRequest(TftpTestClient::Rrq, "ap-firmware.img", "octet");
    for (std::uint16_t block = 1; block <= 700; ++block) {
        QVERIFY(image.Receive(packet));
        if (block < 700) {
            image.SendAck(block);
        }
    }
    TftpTestClient boot(console.Port());
    boot.SendRequest(TftpTestClient::Rrq, "pxelinux.0", "octet", {"blksize", "1432", "tsize", "0"});
    QVERIFY(boot.Receive(packet));
    boot.SendAck(0);
    for (std::uint16_t block = 1; block <= 120; ++block) {
        QVERIFY(boot.Receive(packet));
        if (block < 120) {
            boot.SendAck(block);
        }
    }
    TftpTestClient upload(console.Port());
    upload.SendRequest(TftpTestClient::Wrq, "r1-backup.cfg", "octet",
                       {"blksize", "1024", "tsize", "6000"});
    QVERIFY(upload.Receive(packet));
    for (std::uint16_t block = 1; block <= 3; ++block) {
        upload.SendData(block, dispens::test::PatternContent(1024));
        QVERIFY(upload.Receive(packet));
    }
    QCOMPARE(console.Frame()->GetTransfersView()->rowCount(), 3);

    CMainFrame* frame = console.Frame();
    QVERIFY(QTest::qWaitForWindowExposed(frame));
    QVERIFY(frame->GetReachPane()->isVisible());
    // A refresh or two, and the graph's last second closed.
    QTest::qWait(1100);
    qInfo("screenshot: %dx%d, %s", frame->width(), frame->height(),
          qPrintable(frame->GetReachPane()->FullText()));
    const QImage shot = frame->grab().toImage();
    QVERIFY(!shot.isNull());
    const QString path = QDir(QStringLiteral(DISPENS_TEST_OUTPUT_DIR))
                             .filePath(QStringLiteral("dispens-screenshot.png"));
    QVERIFY2(shot.save(path), qPrintable(path));
    qInfo("screenshot: %s", qPrintable(path));
}

QTEST_MAIN(ScreenshotTest)
#include "tst_Screenshot.moc"
