/*
 * Sends requests to a running console over loopback and checks how refused, failed and completed
 * ones appear in its history. AskForMissing and FailOne produce a refusal and a failure, and the
 * tests then read the model, the filtered table and the title of the tab. The newest entry is row
 * 0. A refusal is expected there as soon as the client has its answer and is compared at once,
 * whereas the end of a transfer is waited for with QTRY_COMPARE.
 */
#include <QBrush>
#include <QCheckBox>
#include <QFont>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <utility>

#include <kestrin/ServerPolicy.h>

#include "ConsoleFixture.h"
#include "ConsoleTest.h"
#include "DispensApp.h"
#include "DispensView.h"
#include "HistoryView.h"
#include "MainFrame.h"
#include "ServingSettings.h"
#include "TftpTestClient.h"

using dispens::HistoryModel;
using dispens::test::TftpTestClient;
using Packet = TftpTestClient::Packet;
using Mode = kestrin::ServerPolicy::WriteMode;
using Refusal = kestrin::ServerPolicy::Refusal;

// The requests the engine refuses stand in the history beside the ended
// transfers, with who asked, for what and why, marked apart from the
// failures; a switch shows the failures and refusals alone, and the
// history's tab counts those that came while the log was in front.
class HistoryTest : public dispens::test::ConsoleTest {
    Q_OBJECT

  private slots:
    void refusedRequestInHistory_data();
    void refusedRequestInHistory();
    void hostRefusalSinkIsStillTold();
    void failuresOnlyShowsFailedAndRefused();
    void historyTabCountsUnseenFailures();

  private:
    // Asks the frame for the model on each call, so no test keeps a reference to it.
    HistoryModel& History() const { return Console().Frame()->GetHistoryView()->Model(); }
    QString Cell(int row, int column) const {
        return History().index(row, column).data().toString();
    }
    // A request for a missing file, refused at once.
    void AskForMissing(const QByteArray& name) const;
    void FailOne() const;
};

// Waits for the ERROR packet, so the refusal has been dealt with by the time this returns. A
// failed check leaves only this helper: the test is marked as failed, but its caller goes on.
void HistoryTest::AskForMissing(const QByteArray& name) const {
    TftpTestClient client(Console().Port());
    client.SendRequest(TftpTestClient::Rrq, name, "octet");
    Packet packet;
    QVERIFY(client.Receive(packet));
    QCOMPARE(packet.opcode, TftpTestClient::Error);
}

// Starts a download and breaks it off from the client's side with an ERROR. It returns without
// waiting for the console to read that packet, so callers have to wait for the history entry.
void HistoryTest::FailOne() const {
    // 2000 bytes make four blocks, three of 512 and one of 464, so the transfer is still under way
    // when the client cancels after the first.
    Console().WriteFile(QStringLiteral("bad.bin"), dispens::test::PatternContent(2000));
    TftpTestClient client(Console().Port());
    client.SendRequest(TftpTestClient::Rrq, "bad.bin", "octet");
    Packet packet;
    QVERIFY(client.Receive(packet));
    client.SendError(0, "cancelled");
}

void HistoryTest::refusedRequestInHistory_data() {
    QTest::addColumn<int>("writes");
    // An empty string means that no access rule is set.
    QTest::addColumn<QString>("deny");
    // A limit of 0 leaves the number of transfers open; only the "busy" row sets one.
    QTest::addColumn<int>("maxTransfers");
    QTest::addColumn<int>("opcode");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("direction");

    const int nReplace = static_cast<int>(Mode::Replace);
    QTest::newRow("file not found") << nReplace << QString() << 0 << int(TftpTestClient::Rrq)
                                    << QByteArray("pxelinux.0") << 1 << "Refused: not found"
                                    << "Download";
    QTest::newRow("access rule") << nReplace << "127.0.0.1" << 0 << int(TftpTestClient::Rrq)
                                 << QByteArray("image.bin") << 2
                                 << "Refused: refused by the access list"
                                 << "Download";
    // The name is one the test never creates, so the refusal can come only from the write mode.
    QTest::newRow("uploads off") << static_cast<int>(Mode::Off) << QString() << 0
                                 << int(TftpTestClient::Wrq) << QByteArray("r1-backup.cfg") << 2
                                 << "Refused: writes are off"
                                 << "Upload";
    // The test writes image.bin before it asks, which gives this mode an existing file to refuse.
    QTest::newRow("uploads of new files only")
        << static_cast<int>(Mode::Create) << QString() << 0 << int(TftpTestClient::Wrq)
        << QByteArray("image.bin") << 6 << "Refused: exists"
        << "Upload";
    QTest::newRow("busy") << nReplace << QString() << 1 << int(TftpTestClient::Rrq)
                          << QByteArray("image.bin") << 0
                          << "Refused: too many transfers (--max-transfers)"
                          << "Download";
}

void HistoryTest::refusedRequestInHistory() {
    QFETCH(int, writes);
    QFETCH(QString, deny);
    QFETCH(int, maxTransfers);
    QFETCH(int, opcode);
    QFETCH(QByteArray, name);
    QFETCH(int, errorCode);
    QFETCH(QString, outcome);
    QFETCH(QString, direction);

    dispens::ServingSettings settings = dispens::DefaultServingSettings();
    settings.eWrites = static_cast<Mode>(writes);
    if (!deny.isEmpty()) {
        settings.deny << deny;
    }
    settings.nMaxTransfers = static_cast<std::size_t>(maxTransfers);
    // Applied before the first request, so the holder and the client both meet the row's settings.
    Console().App().ApplyServingSettings(settings);
    Console().WriteFile(QStringLiteral("image.bin"), dispens::test::PatternContent(2000));

    // With a limit of one, a transfer held running fills it.
    TftpTestClient holder(Console().Port());
    Packet packet;
    if (maxTransfers > 0) {
        // The holder never acknowledges its first block, so its transfer stays open and takes up
        // the single place while the client asks.
        holder.SendRequest(TftpTestClient::Rrq, "image.bin", "octet");
        QVERIFY(holder.Receive(packet));
        QCOMPARE(packet.opcode, TftpTestClient::Data);
    }
    // Counted after the holder has started, so the one row added below is the refusal's.
    const int nBefore = History().rowCount();

    TftpTestClient client(Console().Port());
    client.SendRequest(static_cast<TftpTestClient::Opcode>(opcode), name, "octet");
    QVERIFY(client.Receive(packet));
    QCOMPARE(packet.opcode, TftpTestClient::Error);
    // In an ERROR packet the block field carries the error code.
    QCOMPARE(int(packet.block), errorCode);

    // It is there as soon as the client has its answer.
    QCOMPARE(History().rowCount(), nBefore + 1);
    QCOMPARE(History().KindOf(0), HistoryModel::Kind::Refused);
    QCOMPARE(Cell(0, HistoryModel::OutcomeColumn), outcome);
    QCOMPARE(Cell(0, HistoryModel::ClientColumn), QStringLiteral("127.0.0.1"));
    QCOMPARE(Cell(0, HistoryModel::FileColumn), QString::fromLatin1(name));
    QCOMPARE(Cell(0, HistoryModel::DirectionColumn), direction);
    QVERIFY(!Cell(0, HistoryModel::EndedColumn).isEmpty());
    // No transfer ran: nothing in its numbers' columns.
    for (const int nColumn : {int(HistoryModel::PortColumn), int(HistoryModel::ModeColumn),
                              int(HistoryModel::BytesColumn), int(HistoryModel::DurationColumn),
                              int(HistoryModel::AverageColumn), int(HistoryModel::BlksizeColumn)}) {
        QCOMPARE(Cell(0, nColumn), QString());
    }
    // The outcome's tooltip says what to do about it.
    QVERIFY(
        History().index(0, HistoryModel::OutcomeColumn).data(Qt::ToolTipRole).toString().size() >
        20);
    // Marked, and apart from a failure's mark.
    const QVariant refused =
        History().index(0, HistoryModel::OutcomeColumn).data(Qt::ForegroundRole);
    QVERIFY(refused.isValid());
    QVERIFY(History().index(0, HistoryModel::FileColumn).data(Qt::FontRole).value<QFont>().bold());
    // A failure under the defaults, to compare the marks.
    Console().App().ApplyServingSettings(dispens::DefaultServingSettings());
    // Under the row's own settings the access rule or the limit of one could refuse this download
    // as well, and the history would show a second refusal instead of a failure.
    FailOne();
    QTRY_COMPARE(History().KindOf(0), HistoryModel::Kind::Failed);
    const QVariant failed =
        History().index(0, HistoryModel::OutcomeColumn).data(Qt::ForegroundRole);
    QVERIFY(failed.isValid());
    // Only a difference between the two colours is asked for, so either can be changed freely as
    // long as they stay apart.
    QVERIFY(failed.value<QBrush>().color() != refused.value<QBrush>().color());
}

// A policy set with a refusal sink of its own keeps it: the sink and the
// history are each told of every refusal once, also after the settings
// were changed.
void HistoryTest::hostRefusalSinkIsStillTold() {
    std::vector<std::pair<Refusal, std::string>> told;
    kestrin::ServerPolicy policy;
    // Copies the name into a std::string, so the list does not depend on the pointer after the
    // call. The sink refers to the local list and must not be called once the test has returned;
    // the plain policy set at the end replaces it.
    policy.onRefusal = [&told](Refusal eWhy, const char* /*pszClientIP*/, bool /*bRead*/,
                               const char* pszName) { told.emplace_back(eWhy, pszName); };
    Console().App().SetPolicy(policy);
    AskForMissing("one.cfg");
    QCOMPARE(told.size(), 1U);
    QCOMPARE(told[0].first, Refusal::NotFound);
    QCOMPARE(told[0].second, std::string("one.cfg"));
    QCOMPARE(History().rowCount(), 1);

    dispens::ServingSettings settings = dispens::DefaultServingSettings();
    // Changes one visible setting, so the check on the policy proves that the new settings took
    // hold before the sink is tried again.
    settings.bOptions = true;
    Console().App().ApplyServingSettings(settings);
    QVERIFY(Console().App().Broker().GetPolicy().bOptions);
    AskForMissing("two.cfg");
    QCOMPARE(told.size(), 2U);
    QCOMPARE(told[1].second, std::string("two.cfg"));
    QCOMPARE(History().rowCount(), 2);

    // Without a sink of its own, the history alone is told.
    Console().App().SetPolicy(kestrin::ServerPolicy());
    AskForMissing("three.cfg");
    // Still two, while the history has grown to three: the earlier sink went with the policy that
    // held it.
    QCOMPARE(told.size(), 2U);
    QCOMPARE(History().rowCount(), 3);
}

void HistoryTest::failuresOnlyShowsFailedAndRefused() {
    Console().WriteFile(QStringLiteral("ok.bin"), "fine");
    TftpTestClient client(Console().Port());
    QByteArray content;
    QVERIFY(client.Download("ok.bin", "octet", content));
    FailOne();
    AskForMissing("missing.cfg");
    // Waits for all three entries, since the ends of the download and of the failed transfer may
    // arrive later than their packets.
    QTRY_COMPARE(History().rowCount(), 3);

    dispens::HistoryView* pView = Console().Frame()->GetHistoryView();
    QTableView* pTable = pView->Table();
    QCheckBox* pOnly = pView->FailuresOnlyBox();
    QCOMPARE(pOnly->objectName(), QStringLiteral("historyFailuresOnly"));
    // The table has a filtering model of its own, so its row count can differ from that of
    // History().
    QCOMPARE(pTable->model()->rowCount(), 3);
    pOnly->click();
    QCOMPARE(pTable->model()->rowCount(), 2);
    QStringList outcomes;
    for (int row = 0; row < pTable->model()->rowCount(); ++row) {
        outcomes << pTable->model()->index(row, HistoryModel::OutcomeColumn).data().toString();
    }
    // Newest first: the missing file was asked for after the failed transfer, and the completed
    // download is filtered out.
    QCOMPARE(outcomes, (QStringList{QStringLiteral("Refused: not found"),
                                    QStringLiteral("Failed ( State Error )")}));
    // What comes in while it is on is filtered as well.
    QVERIFY(client.Download("ok.bin", "octet", content));
    // Waits on the unfiltered model, which grows to four. The table must stay at two, and waiting
    // on that alone would prove nothing, as it was two before.
    QTRY_COMPARE(History().rowCount(), 4);
    QCOMPARE(pTable->model()->rowCount(), 2);
    pOnly->click();
    // Switching the filter off brings back both completed downloads, including the one that ended
    // while it was on.
    QCOMPARE(pTable->model()->rowCount(), 4);
}

void HistoryTest::historyTabCountsUnseenFailures() {
    auto* pTabs = Console().Frame()->findChild<QTabWidget*>(QStringLiteral("lowerTabs"));
    QVERIFY(pTabs);
    // The title changes with the count, so the tab is found by its page and not by its text.
    const int nHistory = pTabs->indexOf(Console().Frame()->GetHistoryView());
    QCOMPARE(pTabs->tabText(nHistory), QStringLiteral("History"));
    // Seen as it comes: nothing to count.
    pTabs->setCurrentIndex(nHistory);
    // With the history in front a refusal counts as seen, and the title must stay as it was.
    AskForMissing("seen.cfg");
    QCOMPARE(pTabs->tabText(nHistory), QStringLiteral("History"));

    // Puts another page in front, and from here on new failures are counted.
    pTabs->setCurrentWidget(Console().Frame()->GetActiveView());
    AskForMissing("pxelinux.0");
    QCOMPARE(pTabs->tabText(nHistory), QStringLiteral("History (1 new failure)"));
    Console().WriteFile(QStringLiteral("ok.bin"), "fine");
    TftpTestClient client(Console().Port());
    QByteArray content;
    QVERIFY(client.Download("ok.bin", "octet", content));
    FailOne();
    // The refusal and the failed transfer make two, and the completed download between them adds
    // nothing. The plural form is checked along with the number.
    QTRY_COMPARE(pTabs->tabText(nHistory), QStringLiteral("History (2 new failures)"));
    // Bringing the history to the front marks everything as seen, so the count must vanish from
    // the title at once.
    pTabs->setCurrentIndex(nHistory);
    QCOMPARE(pTabs->tabText(nHistory), QStringLiteral("History"));
}

QTEST_MAIN(HistoryTest)
#include "tst_History.moc"
