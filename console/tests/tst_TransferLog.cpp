/*
 * Checks the text that the console's log shows for a transfer: a request block when it starts and
 * a done block when it ends. Some tests hand reports straight to the broker through
 * ReportTransfer, which reaches statuses and file names without a network; others run
 * TftpTestClient or the system's tftp program against the console's port. RequestBlock and
 * DoneBlock build the expected text, mostly compared with the whole log, so a stray line fails
 * too. The engine answers from the Qt event loop, so waiting for a transfer must keep that loop
 * running. The last tests cover the view's caret and scrolling, and serving behind a modal dialog.
 */
#include <QAction>
#include <QApplication>
#include <QProcess>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include "ConsoleFixture.h"
#include "ConsoleTest.h"
#include "DispensApp.h"
#include "DispensView.h"
#include "MainFrame.h"
#include "TftpTestClient.h"

#include <kestrin/MonitorClient.h>

using dispens::test::ConsoleFixture;
using dispens::test::TftpTestClient;
using Packet = TftpTestClient::Packet;

namespace {

// The leading line break puts an empty line before the block, and the closing one lets the done
// block follow directly. The four texts go in through one arg() call, so a "%1" within a path is
// not replaced in turn.
QString RequestBlock(const QString& ip, const QString& mode, const QString& op,
                     const QString& path) {
    return QStringLiteral("\nNew Client Request IP = %1 Mode = %2 Operation %3\nFile Name = %4\n")
        .arg(ip, mode, op, path);
}

// Has no leading line break, because it continues the request's block.
QString DoneBlock(const QString& ip, const QString& mode, const QString& op, const QString& path,
                  const QString& status) {
    return QStringLiteral(
               "Client Done IP = %1 Mode = %2 Operation %3\nFile Name = %4\nTransfer Status = %5\n")
        .arg(ip, mode, op, path, status);
}

// Reports a transfer from 192.0.2.7 to the broker in the engine's order:
// request, the monitor's stop, done.
void ReportTransfer(CDispensBroker& broker, bool bAscii, bool bReadReq, const char* pszFileName,
                    CKestrinBroker::eClientFinishStatus eStatus) {
    // The broker may return no monitor; the stop is then left out, but the end is still reported,
    // with the null pointer. The monitor goes back to the broker in that last call, and nothing
    // here deletes it.
    CMonitorClient* monitor =
        broker.OnNewClientRequest("192.0.2.7", bAscii, bReadReq, pszFileName, 0);
    if (monitor) {
        monitor->OnStop(eStatus);
    }
    broker.OnClientDone("192.0.2.7", bAscii, bReadReq, pszFileName, eStatus, monitor);
}

}  // namespace

// The log's blocks, from the broker's reports and from real transfers
// against the console's own engine.
class TransferLogTest : public dispens::test::ConsoleTest {
    Q_OBJECT

  private slots:
    void statusWords_data();
    void statusWords();
    void fileNamesAsTheSystemSpellsThem_data();
    void fileNamesAsTheSystemSpellsThem();
    void transfers_data();
    void transfers();
    void realClientDownload();
    void rejectedRequestWritesNothing_data();
    void rejectedRequestWritesNothing();
    void clearingMidTransfer();
    void appendGivesUpSelection();
    void appendScrollsToEnd();
    void servesWhileDialogIsOpen_data();
    void servesWhileDialogIsOpen();
};

void TransferLogTest::statusWords_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("word");
    QTest::newRow("success") << 1 << "Successful";
    QTest::newRow("state error") << 2 << "Failed ( State Error )";
    QTest::newRow("sync error") << 3 << "Failed ( Synchronization Error )";
    QTest::newRow("timeout") << 4 << "Failed ( Timeout Error )";
    QTest::newRow("aborted") << 5 << "Aborted by user";
    QTest::newRow("file error") << 6 << "Failed ( File Error )";
    // 0 and 8 lie on either side of the known values 1 to 7. The status line is still written,
    // with nothing after its equals sign.
    QTest::newRow("zero") << 0 << "";
    QTest::newRow("size query") << 7 << "Size query answered";
    QTest::newRow("beyond") << 8 << "";
}

void TransferLogTest::statusWords() {
    QFETCH(int, status);
    QFETCH(QString, word);

    // The cast lets a row pass numbers outside the enum. The report is a netascii write, so this
    // test also covers the words Ascii and WRQ, while the file name test covers Binary and RRQ.
    ReportTransfer(Console().App().Broker(), true, false, "/srv/tftp/router.cfg",
                   static_cast<CKestrinBroker::eClientFinishStatus>(status));

    const QString ip = QStringLiteral("192.0.2.7");
    const QString path = QStringLiteral("/srv/tftp/router.cfg");
    // Compared without waiting: the report reaches the log within the broker's own call.
    QCOMPARE(Console().LogText(),
             RequestBlock(ip, QStringLiteral("Ascii"), QStringLiteral("WRQ"), path) +
                 DoneBlock(ip, QStringLiteral("Ascii"), QStringLiteral("WRQ"), path, word));
}

void TransferLogTest::fileNamesAsTheSystemSpellsThem_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("shown");
    // Valid text where the system's file names are UTF-8, so it is shown as it is. In the next row
    // the lone byte e9 is no valid UTF-8 and is written out.
    QTest::newRow("UTF-8") << QByteArray("/srv/tftp/caf\xc3\xa9.cfg")
                           << QByteArray("/srv/tftp/caf\xc3\xa9.cfg");
    QTest::newRow("Latin-1 byte") << QByteArray("/srv/tftp/caf\xe9.cfg")
                                  << QByteArray("/srv/tftp/caf\\xe9.cfg");
    // e2 82 opens a three-byte character whose last byte is absent, and both bytes are written
    // out, not just the first.
    QTest::newRow("UTF-8 cut short")
        << QByteArray("/srv/tftp/\xe2\x82") << QByteArray("/srv/tftp/\\xe2\\x82");
    QTest::newRow("line break") << QByteArray("/srv/tftp/a\nb") << QByteArray("/srv/tftp/a\\x0ab");
}

// The log shows a name the way the system's file names decode; bytes that
// are no valid text, or would break the line, are written as \xNN, so the
// lines around the name stay as they are.
void TransferLogTest::fileNamesAsTheSystemSpellsThem() {
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, shown);

    ReportTransfer(Console().App().Broker(), false, true, name.constData(),
                   CKestrinBroker::eFinishSuccess);

    const QString ip = QStringLiteral("192.0.2.7");
    // Decoded in the system's encoding, like the names in the log; the escapes themselves are
    // plain ASCII.
    const QString path = QString::fromLocal8Bit(shown);
    QCOMPARE(Console().LogText(),
             RequestBlock(ip, QStringLiteral("Binary"), QStringLiteral("RRQ"), path) +
                 DoneBlock(ip, QStringLiteral("Binary"), QStringLiteral("RRQ"), path,
                           QStringLiteral("Successful")));
}

void TransferLogTest::transfers_data() {
    QTest::addColumn<bool>("read");
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QString>("modeWord");
    QTest::addColumn<int>("size");

    // The sizes cover different endings: 1300 is 512 + 512 + 276, 1024 fills two blocks and needs
    // an empty third, and 0 is a single empty block. "NetAscii" shows that the mode is recognized
    // whatever its case.
    QTest::newRow("octet read") << true << QByteArray("octet") << "Binary" << 1300;
    QTest::newRow("netascii read") << true << QByteArray("netascii") << "Ascii" << 100;
    QTest::newRow("octet write") << false << QByteArray("octet") << "Binary" << 1024;
    QTest::newRow("netascii write") << false << QByteArray("NetAscii") << "Ascii" << 10;
    QTest::newRow("empty read") << true << QByteArray("octet") << "Binary" << 0;
}

void TransferLogTest::transfers() {
    QFETCH(bool, read);
    QFETCH(QByteArray, mode);
    QFETCH(QString, modeWord);
    QFETCH(int, size);

    const QString name = QStringLiteral("file.bin");
    const QByteArray content = dispens::test::PatternContent(size);
    TftpTestClient client(Console().Port());
    if (read) {
        Console().WriteFile(name, content);
        QByteArray received;
        QVERIFY(client.Download(name.toLatin1(), mode, received));
    } else {
        client.SendRequest(TftpTestClient::Wrq, name.toLatin1(), mode);
        Packet packet;
        // A write starts with the server's ACK, and the client may send data only after it.
        QVERIFY(client.Receive(packet));
        QCOMPARE(packet.opcode, TftpTestClient::Ack);
        std::uint16_t block = 1;
        // The <= is needed because a transfer ends with a block shorter than 512 bytes. For 1024
        // bytes the loop runs at 0, 512 and 1024, and the last block is empty; for 10 bytes it
        // runs once.
        for (qsizetype at = 0; at <= content.size(); at += 512, ++block) {
            client.SendData(block, content.mid(at, 512));
            QVERIFY(client.Receive(packet));
            QCOMPARE(packet.block, block);
        }
    }

    const QString op = read ? QStringLiteral("RRQ") : QStringLiteral("WRQ");
    const QString ip = QStringLiteral("127.0.0.1");
    const QString path = Console().PathOf(name);
    const QString expected = RequestBlock(ip, modeWord, op, path) +
                             DoneBlock(ip, modeWord, op, path, QStringLiteral("Successful"));
    // The client can be finished before the engine has handled its last packet, so the done block
    // may still be on its way.
    QTRY_COMPARE(Console().LogText(), expected);
    // The first line of a fresh log is empty.
    QCOMPARE(Console().Log()->document()->firstBlock().text(), QString());
}

void TransferLogTest::realClientDownload() {
    const QString tftp = QStandardPaths::findExecutable(QStringLiteral("tftp"));
    // Without the program a developer's run skips the test, but a run in CI fails, so that a
    // missing package there doesn't go unnoticed.
    if (tftp.isEmpty()) {
        if (dispens::test::RunsInCi()) {
            QFAIL("tftp-hpa's tftp is not installed (Debian package tftp-hpa)");
        }
        QSKIP("tftp-hpa's tftp is not installed (Debian package tftp-hpa)");
    }
    Console().WriteFile(QStringLiteral("router.cfg"), "hostname r1\nend\n");
    const QTemporaryDir target;
    const QString copy = target.filePath(QStringLiteral("router.cfg"));

    // Two transfers: the second block stands after an empty line too.
    for (int i = 0; i < 2; ++i) {
        QProcess client;
        client.start(tftp, {QStringLiteral("127.0.0.1"), QString::number(Console().Port()),
                            QStringLiteral("-m"), QStringLiteral("netascii"), QStringLiteral("-c"),
                            QStringLiteral("get"), QStringLiteral("router.cfg"), copy});
        QVERIFY(client.waitForStarted());
        // Polls the state instead of calling waitForFinished, which would block the event loop:
        // the engine couldn't answer, and the client would wait for it in vain.
        QTRY_VERIFY_WITH_TIMEOUT(client.state() == QProcess::NotRunning, 20000);
        QCOMPARE(client.exitCode(), 0);
    }

    const QString ip = QStringLiteral("127.0.0.1");
    const QString path = Console().PathOf(QStringLiteral("router.cfg"));
    const QString one = RequestBlock(ip, QStringLiteral("Ascii"), QStringLiteral("RRQ"), path) +
                        DoneBlock(ip, QStringLiteral("Ascii"), QStringLiteral("RRQ"), path,
                                  QStringLiteral("Successful"));
    QTRY_COMPARE(Console().LogText(), one + one);
    QStringList lines = Console().LogText().split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), QString());
    QCOMPARE(lines.value(6), QString());
}

void TransferLogTest::rejectedRequestWritesNothing_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("mode");
    // Each row is refused for a reason of its own. In the last one the file exists, so the mode
    // alone is at fault.
    QTest::newRow("missing file") << QByteArray("missing.bin") << QByteArray("octet");
    QTest::newRow("outside the root") << QByteArray("../outside.bin") << QByteArray("octet");
    QTest::newRow("unknown mode") << QByteArray("file.bin") << QByteArray("mail");
}

void TransferLogTest::rejectedRequestWritesNothing() {
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, mode);

    Console().WriteFile(QStringLiteral("file.bin"), "content");
    TftpTestClient client(Console().Port());
    client.SendRequest(TftpTestClient::Rrq, name, mode);
    Packet packet;
    QVERIFY(client.Receive(packet));
    QCOMPARE(packet.opcode, TftpTestClient::Error);
    // The ERROR has arrived by now, so the engine has already dealt with the request when the log
    // is read.
    QCOMPARE(Console().LogText(), QString());
}

void TransferLogTest::clearingMidTransfer() {
    // 1300 bytes make three blocks, so the transfer is still open after the first one, when the
    // log is cleared.
    Console().WriteFile(QStringLiteral("image.bin"), dispens::test::PatternContent(1300));
    TftpTestClient client(Console().Port());
    client.SendRequest(TftpTestClient::Rrq, "image.bin", "octet");
    Packet packet;
    QVERIFY(client.Receive(packet));
    QCOMPARE(packet.block, 1);
    QVERIFY(Console().LogText().startsWith(QStringLiteral("\nNew Client Request")));

    Console().Frame()->findChild<QAction*>(QStringLiteral("actionClearStatusText"))->trigger();
    QCOMPARE(Console().LogText(), QString());

    // Block 1 was received before the clearing, so each turn acknowledges the packet in hand and
    // then fetches the next. Nothing follows the ACK of block 3, so waiting for another packet
    // would fail.
    for (std::uint16_t block = 1; block <= 3; ++block) {
        QCOMPARE(packet.block, block);
        client.SendAck(block);
        if (block < 3) {
            QVERIFY(client.Receive(packet));
        }
    }
    const QString path = Console().PathOf(QStringLiteral("image.bin"));
    // Clearing doesn't stop the later report: the done block is written alone, without the empty
    // line that belongs to the request's block.
    QTRY_COMPARE(Console().LogText(),
                 DoneBlock(QStringLiteral("127.0.0.1"), QStringLiteral("Binary"),
                           QStringLiteral("RRQ"), path, QStringLiteral("Successful")));
}

void TransferLogTest::appendGivesUpSelection() {
    CDispensView* log = Console().Log();
    log->AppendText(QStringLiteral("\nfirst line\nsecond line\n"));
    QTextCursor selection(log->document());
    // Position 0 is the empty first line, so 1 to 6 selects the word "first".
    selection.setPosition(1);
    selection.setPosition(6, QTextCursor::KeepAnchor);
    log->setTextCursor(selection);
    QVERIFY(log->textCursor().hasSelection());

    log->AppendText(QStringLiteral("third line\n"));
    // The new text goes to the end and leaves the selected word in place; an insertion at the
    // view's own cursor would have replaced it.
    QCOMPARE(log->toPlainText(), QStringLiteral("\nfirst line\nsecond line\nthird line\n"));
    QVERIFY(!log->textCursor().hasSelection());
    // characterCount also counts the document's closing paragraph mark, so the last caret position
    // is one less: 35 characters of text give a count of 36.
    QCOMPARE(log->textCursor().position(), log->document()->characterCount() - 1);
}

void TransferLogTest::appendScrollsToEnd() {
    CDispensView* log = Console().Log();
    // The scroll range depends on the view's real size, so the window has to be on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(Console().Frame()));
    for (int i = 0; i < 200; ++i) {
        log->AppendText(QStringLiteral("line %1\n").arg(i));
    }
    QScrollBar* scroll = log->verticalScrollBar();
    // The 200 lines must overflow the view, or the checks below would hold without scrolling.
    QVERIFY(scroll->maximum() > 0);
    scroll->setValue(0);
    log->AppendText(QStringLiteral("last\n"));
    // The end, where the caret stands, is in sight.
    QTRY_VERIFY(log->viewport()->rect().contains(log->cursorRect()));
    QVERIFY(scroll->value() > 0);
}

void TransferLogTest::servesWhileDialogIsOpen_data() {
    QTest::addColumn<QString>("command");
    QTest::newRow("about box") << "actionAppAbout";
    QTest::newRow("root directory dialog") << "actionServerRootDirectory";
}

void TransferLogTest::servesWhileDialogIsOpen() {
    QFETCH(QString, command);
    const QString tftp = QStandardPaths::findExecutable(QStringLiteral("tftp"));
    if (tftp.isEmpty()) {
        if (dispens::test::RunsInCi()) {
            QFAIL("tftp-hpa's tftp is not installed (Debian package tftp-hpa)");
        }
        QSKIP("tftp-hpa's tftp is not installed (Debian package tftp-hpa)");
    }
    // 20000 bytes are 39 full blocks and one of 32 bytes, so the engine needs the event loop again
    // and again before the client is done.
    Console().WriteFile(QStringLiteral("image.bin"), dispens::test::PatternContent(20000));
    const QTemporaryDir target;
    const QString copy = target.filePath(QStringLiteral("image.bin"));
    // Restored once the dialog has closed, so that a change of the current directory made
    // meanwhile doesn't reach the next row.
    const QString cwd = QDir::currentPath();

    QProcess client;
    client.start(tftp, {QStringLiteral("127.0.0.1"), QString::number(Console().Port()),
                        QStringLiteral("-m"), QStringLiteral("octet"), QStringLiteral("-c"),
                        QStringLiteral("get"), QStringLiteral("image.bin"), copy});
    QVERIFY(client.waitForStarted());

    // The whole transfer runs in the dialog's own loop: the dialog is
    // closed only once the client has finished, or after a bound.
    bool finishedWhileOpen = false;
    QTimer poll;
    int nPolls = 0;
    connect(&poll, &QTimer::timeout, this, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        // The timer can fire while no dialog is open; such a turn does nothing and doesn't count
        // towards the bound.
        if (modal == nullptr) {
            return;
        }
        // At 20 ms a poll the bound is about 20 seconds. When it is reached the dialog is closed
        // with finishedWhileOpen still false, so a stalled transfer fails the test instead of
        // leaving it inside trigger().
        if (client.state() == QProcess::NotRunning || ++nPolls > 1000) {
            finishedWhileOpen = client.state() == QProcess::NotRunning;
            modal->close();
        }
    });
    poll.start(20);
    // Returns only after the timer's handler has closed the dialog, so the handler may use this
    // function's locals by reference.
    Console().Frame()->findChild<QAction*>(command)->trigger();
    poll.stop();
    QDir::setCurrent(cwd);

    QVERIFY(finishedWhileOpen);
    QCOMPARE(client.exitCode(), 0);
    QVERIFY(Console().LogText().endsWith(QStringLiteral("Transfer Status = Successful\n")));
    QFile file(copy);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The copy is compared byte for byte, so the test covers the served data as well as the status
    // in the log.
    QCOMPARE(file.readAll(), dispens::test::PatternContent(20000));
}

QTEST_MAIN(TransferLogTest)
#include "tst_TransferLog.moc"
