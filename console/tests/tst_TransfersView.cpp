#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>

#include "ConsoleFixture.h"
#include "ConsoleTest.h"
#include "DispensApp.h"
#include "MainFrame.h"
#include "TftpTestClient.h"
#include "TransfersView.h"

using dispens::TransfersView;
using dispens::test::ConsoleFixture;
using dispens::test::TftpTestClient;
using Packet = TftpTestClient::Packet;

// The live transfers: a row appears when a transfer starts, follows its
// bytes, and leaves when it ends, however it ends.
class TransfersViewTest : public dispens::test::ConsoleTest {
    Q_OBJECT

  private slots:
    void downloadRowProgresses_data();
    void downloadRowProgresses();
    void uploadRowCountsBytes();
    void rowLeavesWhenTransferFails();
    void logIsUnchangedByTheView();

  private:
    TransfersView* View() const { return Console().Frame()->GetTransfersView(); }
    QString Cell(int row, int column) const { return View()->item(row, column)->text(); }
    QProgressBar* Bar(int row) const {
        return qobject_cast<QProgressBar*>(View()->cellWidget(row, TransfersView::ProgressColumn));
    }
};

void TransfersViewTest::downloadRowProgresses_data() {
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QString>("modeWord");
    QTest::addColumn<bool>("hasBar");
    QTest::newRow("octet") << QByteArray("octet") << "Binary" << true;
    QTest::newRow("netascii") << QByteArray("netascii") << "Ascii" << false;
}

void TransfersViewTest::downloadRowProgresses() {
    QFETCH(QByteArray, mode);
    QFETCH(QString, modeWord);
    QFETCH(bool, hasBar);

    Console().WriteFile(QStringLiteral("image.bin"), dispens::test::PatternContent(1300));
    TftpTestClient client(Console().Port());
    client.SendRequest(TftpTestClient::Rrq, "image.bin", mode);

    const QList<int> bytes{512, 1024, 1300};
    const QList<int> percents{39, 78, 100};
    Packet packet;
    for (int i = 0; i < bytes.size(); ++i) {
        QVERIFY(client.Receive(packet));
        QCOMPARE(packet.opcode, TftpTestClient::Data);
        QCOMPARE(View()->rowCount(), 1);
        if (i == 0) {
            QCOMPARE(Cell(0, TransfersView::ClientColumn), QStringLiteral("127.0.0.1"));
            QCOMPARE(Cell(0, TransfersView::FileColumn),
                     Console().PathOf(QStringLiteral("image.bin")));
            QCOMPARE(Cell(0, TransfersView::DirectionColumn), QStringLiteral("Download"));
            QCOMPARE(Cell(0, TransfersView::ModeColumn), modeWord);
        }
        QCOMPARE(Cell(0, TransfersView::BytesColumn), QLocale().toString(bytes[i]));
        QCOMPARE(Bar(0) != nullptr, hasBar);
        if (hasBar) {
            QCOMPARE(Bar(0)->value(), percents[i]);
        }
        client.SendAck(packet.block);
    }
    QTRY_COMPARE(View()->rowCount(), 0);
}

void TransfersViewTest::uploadRowCountsBytes() {
    TftpTestClient client(Console().Port());
    client.SendRequest(TftpTestClient::Wrq, "upload.bin", "octet");
    Packet packet;
    QVERIFY(client.Receive(packet));
    QCOMPARE(packet.opcode, TftpTestClient::Ack);
    QCOMPARE(View()->rowCount(), 1);
    QCOMPARE(Cell(0, TransfersView::DirectionColumn), QStringLiteral("Upload"));
    QCOMPARE(Cell(0, TransfersView::BytesColumn), QLocale().toString(0));
    QVERIFY(Bar(0) == nullptr);

    client.SendData(1, dispens::test::PatternContent(512));
    QVERIFY(client.Receive(packet));
    QCOMPARE(Cell(0, TransfersView::BytesColumn), QLocale().toString(512));
    client.SendData(2, "end");
    QVERIFY(client.Receive(packet));
    QTRY_COMPARE(View()->rowCount(), 0);
    QCOMPARE(Console().ReadFile(QStringLiteral("upload.bin")),
             dispens::test::PatternContent(512) + "end");
}

void TransfersViewTest::rowLeavesWhenTransferFails() {
    Console().WriteFile(QStringLiteral("a.bin"), dispens::test::PatternContent(2000));
    Console().WriteFile(QStringLiteral("b.bin"), dispens::test::PatternContent(2000));
    TftpTestClient first(Console().Port());
    TftpTestClient second(Console().Port());
    Packet packet;
    first.SendRequest(TftpTestClient::Rrq, "a.bin", "octet");
    QVERIFY(first.Receive(packet));
    second.SendRequest(TftpTestClient::Rrq, "b.bin", "octet");
    QVERIFY(second.Receive(packet));
    QCOMPARE(View()->rowCount(), 2);

    // The client gives up: only its own row goes.
    first.SendError(0, "cancelled");
    QTRY_COMPARE(View()->rowCount(), 1);
    QCOMPARE(Cell(0, TransfersView::FileColumn), Console().PathOf(QStringLiteral("b.bin")));
    QTRY_VERIFY(Console().LogText().contains(QStringLiteral("Failed ( State Error )")));
}

void TransfersViewTest::logIsUnchangedByTheView() {
    Console().WriteFile(QStringLiteral("a.bin"), "x");
    TftpTestClient client(Console().Port());
    QByteArray content;
    QVERIFY(client.Download("a.bin", "octet", content));
    const QString path = Console().PathOf(QStringLiteral("a.bin"));
    QTRY_COMPARE(Console().LogText(),
                 QStringLiteral("\nNew Client Request IP = 127.0.0.1 Mode = Binary Operation RRQ\n"
                                "File Name = %1\n"
                                "Client Done IP = 127.0.0.1 Mode = Binary Operation RRQ\n"
                                "File Name = %1\nTransfer Status = Successful\n")
                     .arg(path));
}

QTEST_MAIN(TransfersViewTest)
#include "tst_TransfersView.moc"
