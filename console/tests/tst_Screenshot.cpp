#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>

#include <kestrin/ServerPolicy.h>

#include "ConsoleFixture.h"
#include "DispensApp.h"
#include "HistoryView.h"
#include "MainFrame.h"
#include "TftpTestClient.h"
#include "TransfersView.h"

using dispens::test::ConsoleFixture;
using dispens::test::TftpTestClient;

// Saves a picture of the window at work (finished transfers in the history
// and the graph, three running) into the build tree, for the docs.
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
    // A root named as operators name theirs.
    ConsoleFixture console(QStringLiteral("srv/tftp"));
    QVERIFY(console.Start());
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
    TftpTestClient failed(console.Port());
    failed.SendRequest(TftpTestClient::Rrq, "pxelinux.0", "octet");
    QVERIFY(failed.Receive(packet));
    failed.SendError(0, "cancelled");
    // The refused request has its row too.
    QTRY_COMPARE(console.Frame()->GetHistoryView()->Model().rowCount(), nDone + 2);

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
    frame->resize(1100, 720);
    QVERIFY(QTest::qWaitForWindowExposed(frame));
    // The window system may apply the new size after the window is shown.
    QTRY_COMPARE(frame->size(), QSize(1100, 720));
    // A refresh or two, and the graph's last second closed.
    QTest::qWait(1100);
    const QImage shot = frame->grab().toImage();
    QVERIFY(!shot.isNull());
    const QString path = QDir(QStringLiteral(DISPENS_TEST_OUTPUT_DIR))
                             .filePath(QStringLiteral("dispens-screenshot.png"));
    QVERIFY2(shot.save(path), qPrintable(path));
    qInfo("screenshot: %s", qPrintable(path));
}

QTEST_MAIN(ScreenshotTest)
#include "tst_Screenshot.moc"
