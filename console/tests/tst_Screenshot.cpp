#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>

#include "ConsoleFixture.h"
#include "DispensApp.h"
#include "MainFrame.h"
#include "TftpTestClient.h"
#include "TransfersView.h"

using dispens::test::ConsoleFixture;
using dispens::test::TftpTestClient;

// Saves a picture of the window at work (a few finished transfers, one
// running) into the build tree, for the docs.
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
    ConsoleFixture console;
    QVERIFY(console.Start());
    console.WriteFile(QStringLiteral("router.cfg"), "hostname r1\nend\n");
    console.WriteFile(QStringLiteral("switch-boot.bin"), dispens::test::PatternContent(20000));
    console.WriteFile(QStringLiteral("ap-firmware.img"), dispens::test::PatternContent(300000));

    QByteArray content;
    TftpTestClient done(console.Port());
    // Each block pair finished before the next request, as on a quiet
    // network.
    QVERIFY(done.Download("router.cfg", "netascii", content));
    QTRY_COMPARE(console.LogText().count(QStringLiteral("Successful")), 1);
    QVERIFY(done.Download("switch-boot.bin", "octet", content));
    QTRY_COMPARE(console.LogText().count(QStringLiteral("Successful")), 2);
    done.SendRequest(TftpTestClient::Rrq, "missing.cfg", "octet");
    TftpTestClient::Packet packet;
    QVERIFY(done.Receive(packet));

    // One image halfway through: its row stays while the picture is taken.
    TftpTestClient running(console.Port());
    running.SendRequest(TftpTestClient::Rrq, "ap-firmware.img", "octet");
    for (std::uint16_t block = 1; block <= 250; ++block) {
        QVERIFY(running.Receive(packet));
        QCOMPARE(packet.block, block);
        if (block < 250) {
            running.SendAck(block);
        }
    }
    QCOMPARE(console.Frame()->GetTransfersView()->rowCount(), 1);

    CMainFrame* frame = console.Frame();
    frame->resize(820, 460);
    QVERIFY(QTest::qWaitForWindowExposed(frame));
    // The window system may apply the new size after the window is shown.
    QTRY_COMPARE(frame->size(), QSize(820, 460));
    const QImage shot = frame->grab().toImage();
    QVERIFY(!shot.isNull());
    const QString path = QDir(QStringLiteral(DISPENS_TEST_OUTPUT_DIR))
                             .filePath(QStringLiteral("dispens-screenshot.png"));
    QVERIFY2(shot.save(path), qPrintable(path));
    qInfo("screenshot: %s", qPrintable(path));
}

QTEST_MAIN(ScreenshotTest)
#include "tst_Screenshot.moc"
