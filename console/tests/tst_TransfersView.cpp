/*
 * Tests the console's table of live transfers, the history of ended ones, the throughput graph and
 * the unit texts. Many tests drive a running console over real TFTP: a client sends a request,
 * holds back its next packet so that the transfer stands still, and the cells are read in that
 * pause. Others feed a FakeMonitor, or plain facts and times, straight to a model or series, which
 * makes rates and sizes exact without waiting. The view refreshes on a timer, so checks on
 * displayed progress mostly retry, while a row must already be there once the client has the
 * server's first answer.
 */
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTest>
#include <iterator>
#include <numeric>

#include <kestrin/ServerPolicy.h>

#include "ConsoleFixture.h"
#include "ConsoleTest.h"
#include "DispensApp.h"
#include "EventLoopPump.h"
#include "HistoryView.h"
#include "MainFrame.h"
#include "TftpTestClient.h"
#include "ThroughputGraph.h"
#include "TransferMonitor.h"
#include "TransfersView.h"
#include "Units.h"

using dispens::HistoryModel;
using dispens::ThroughputSeries;
using dispens::TransfersModel;
using dispens::TransfersView;
using dispens::test::TftpTestClient;
using Packet = TftpTestClient::Packet;

namespace {

// A transfer without an engine: the test moves its facts as fast as it
// likes, the way a fast transfer moves a real monitor's.
class FakeMonitor : public dispens::TransferMonitor {
  public:
    // The client, path and direction are given twice: once to the base class and once to m_facts,
    // which is what Facts() hands out. The file size goes to the base class alone.
    FakeMonitor(bool bRead, unsigned long dwFileSize, QObject* parent)
        : TransferMonitor("192.0.2.7", false, bRead, "/srv/tftp/image.bin", dwFileSize, parent) {
        m_facts.strClientAddress = "192.0.2.7";
        m_facts.nClientPort = 4711;
        m_facts.strRequested = "image.bin";
        m_facts.strResolved = "/srv/tftp/image.bin";
        m_facts.bRead = bRead;
    }
    // Returns a pointer to the live member, not a snapshot, so a reader sees each change made
    // through Mutable() from then on. The pointer is good for as long as the fake exists.
    const kestrin::TransferFacts* Facts() const override { return &m_facts; }
    // Changes made here raise no callback. A model learns of them at its next Refresh(), which
    // lets a test pick the moment.
    kestrin::TransferFacts& Mutable() { return m_facts; }
    // One more block of nBytes, as the engine reports it.
    void Block(unsigned nBytes) {
        // The counters move before the callback, because it reports totals that include this
        // block. After two blocks of 512 it passes block 2 and 1024 bytes.
        m_facts.nBytes += nBytes;
        ++m_facts.nBlocks;
        OnSendBlock(static_cast<unsigned long>(m_facts.nBlocks),
                    static_cast<unsigned long>(m_facts.nBytes), 0);
    }

  private:
    kestrin::TransferFacts m_facts;
};

}  // namespace

// The live transfers: a row appears when a transfer starts, follows its
// bytes, and leaves when it ends, however it ends. The rows are refreshed on
// the view's own timer; the ended transfers go to the history, and the
// totals to the graph and the status bar.
class TransfersViewTest : public dispens::test::ConsoleTest {
    Q_OBJECT

  private slots:
    // Qt Test runs the private slots as tests and calls a slot with the same name plus "_data"
    // first, to fill the table that QFETCH reads. The two names of such a pair have to change
    // together.
    void downloadRowProgresses_data();
    void downloadRowProgresses();
    void uploadRowCountsBytes();
    void rowLeavesWhenTransferFails();
    void logIsUnchangedByTheView();

    void grantedOptionsAndTsizeProgress_data();
    void grantedOptionsAndTsizeProgress();
    void rateAverageAndTimeLeft();
    void refreshAnnouncesEveryCellThatChanged();
    void columnsSortByValue();
    void columnTitlesAlignmentAndWidths_data();
    void columnTitlesAlignmentAndWidths();
    void fastBlocksAreShownAtTheViewsRate();
    void pumpTimerIsNotRestartedPerPacket();

    void historyKeepsEndedTransfers();
    void historyIsBoundedAndNewestFirst();
    void throughputSeries_data();
    void throughputSeries();
    void graphAndStatusPaneFollowTransfers();
    void units_data();
    void units();

  private:
    TransfersView* View() const { return Console().Frame()->GetTransfersView(); }
    HistoryModel& History() const { return Console().Frame()->GetHistoryView()->Model(); }
    QString Cell(int row, int column) const { return View()->Text(row, column); }
    // Reads the history model directly, not its table, so row 0 is the model's own first row,
    // however the table on screen is sorted.
    QString HistoryCell(int row, int column) const {
        return History().index(row, column).data().toString();
    }
};

// Netascii rewrites line ends, so the bytes on the wire can exceed the file's size. With no size
// agreed for the transfer there is nothing to take a percentage of, hence no bar.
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

    // 1300 bytes go out as blocks of 512, 512 and 276; the short one ends the transfer.
    // Percentages are cut, not rounded: 1024 of 1300 is 78.8 and shows as 78.
    const QList<int> bytes{512, 1024, 1300};
    const QList<int> percents{39, 78, 100};
    Packet packet;
    for (int i = 0; i < bytes.size(); ++i) {
        QVERIFY(client.Receive(packet));
        QCOMPARE(packet.opcode, TftpTestClient::Data);
        // Compared without a retry: the row has to exist by the time the first block reaches the
        // client, not at some later refresh.
        QCOMPARE(View()->rowCount(), 1);
        if (i == 0) {
            QCOMPARE(Cell(0, TransfersModel::ClientColumn), QStringLiteral("127.0.0.1"));
            QVERIFY(Cell(0, TransfersModel::PortColumn).toInt() > 0);
            // The name as the client asked; the full path as its tooltip.
            QCOMPARE(Cell(0, TransfersModel::FileColumn), QStringLiteral("image.bin"));
            QCOMPARE(View()->model()->index(0, TransfersModel::FileColumn).data(Qt::ToolTipRole),
                     QVariant(Console().PathOf(QStringLiteral("image.bin"))));
            QCOMPARE(Cell(0, TransfersModel::DirectionColumn), QStringLiteral("Download"));
            QCOMPARE(Cell(0, TransfersModel::ModeColumn), modeWord);
            // Without the option policy: the base protocol's values.
            QCOMPARE(Cell(0, TransfersModel::BlksizeColumn), QStringLiteral("512"));
            QCOMPARE(Cell(0, TransfersModel::WindowColumn), QStringLiteral("1"));
        }
        // The client holds its ACK: the view's next refresh shows the block.
        QTRY_COMPARE(Cell(0, TransfersModel::BytesColumn), QLocale().toString(bytes[i]));
        QCOMPARE(View()->Progress(0).isValid(), hasBar);
        if (hasBar) {
            QCOMPARE(View()->Progress(0).toInt(), percents[i]);
        }
        // Releases the next block. For the last one this ACK completes the transfer, which is why
        // the row is still there in the third pass and goes after the loop.
        client.SendAck(packet.block);
    }
    // The server handles the final ACK when the event loop runs, so the row's departure has to be
    // waited for.
    QTRY_COMPARE(View()->rowCount(), 0);
}

void TransfersViewTest::uploadRowCountsBytes() {
    TftpTestClient client(Console().Port());
    client.SendRequest(TftpTestClient::Wrq, "upload.bin", "octet");
    Packet packet;
    QVERIFY(client.Receive(packet));
    // A plain write request is answered with an ACK before any data has moved, so the row can be
    // checked at 0 bytes.
    QCOMPARE(packet.opcode, TftpTestClient::Ack);
    QCOMPARE(View()->rowCount(), 1);
    QCOMPARE(Cell(0, TransfersModel::DirectionColumn), QStringLiteral("Upload"));
    QCOMPARE(Cell(0, TransfersModel::BytesColumn), QLocale().toString(0));
    // The client announced no size, so the view can't know how much is to come and shows no
    // progress.
    QVERIFY(!View()->Progress(0).isValid());

    client.SendData(1, dispens::test::PatternContent(512));
    QVERIFY(client.Receive(packet));
    QTRY_COMPARE(Cell(0, TransfersModel::BytesColumn), QLocale().toString(512));
    // Three bytes are fewer than the block size of 512, which marks the end of the upload: 515
    // bytes in all.
    client.SendData(2, "end");
    QVERIFY(client.Receive(packet));
    QTRY_COMPARE(View()->rowCount(), 0);
    // Read after the row has gone, when the transfer has ended and the file is complete.
    QCOMPARE(Console().ReadFile(QStringLiteral("upload.bin")),
             dispens::test::PatternContent(512) + "end");
}

void TransfersViewTest::rowLeavesWhenTransferFails() {
    // 2000 bytes take four blocks (three of 512 and one of 464), so neither transfer can finish
    // while its client leaves the first block unacknowledged.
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
    QCOMPARE(Cell(0, TransfersModel::FileColumn), QStringLiteral("b.bin"));
    // Waited for on its own, so the test doesn't depend on whether the log line or the row's
    // removal comes first.
    QTRY_VERIFY(Console().LogText().contains(QStringLiteral("Failed ( State Error )")));
}

void TransfersViewTest::logIsUnchangedByTheView() {
    Console().WriteFile(QStringLiteral("a.bin"), "x");
    TftpTestClient client(Console().Port());
    QByteArray content;
    QVERIFY(client.Download("a.bin", "octet", content));
    const QString path = Console().PathOf(QStringLiteral("a.bin"));
    // One arg() call replaces both %1 markers, since they carry the same number. The whole log is
    // compared, so a single extra line or space fails the test.
    const QString log = QStringLiteral(
                            "\nNew Client Request IP = 127.0.0.1 Mode = Binary Operation RRQ\n"
                            "File Name = %1\n"
                            "Client Done IP = 127.0.0.1 Mode = Binary Operation RRQ\n"
                            "File Name = %1\nTransfer Status = Successful\n")
                            .arg(path);
    // The client can be done before the server has handled the last ACK, so the closing lines may
    // arrive a little later.
    QTRY_COMPARE(Console().LogText(), log);
    // Clearing the history leaves the log as it is.
    QTRY_COMPARE(History().rowCount(), 1);
    Console().Frame()->GetHistoryView()->Clear();
    QCOMPARE(History().rowCount(), 0);
    QCOMPARE(Console().LogText(), log);
}

void TransfersViewTest::grantedOptionsAndTsizeProgress_data() {
    QTest::addColumn<int>("opcode");
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QList<QByteArray>>("options");
    QTest::addColumn<QString>("blksize");
    QTest::addColumn<QString>("windowsize");
    // The bytes of the first window (one block of 1024 unless the window is
    // larger) and what the progress shows then.
    QTest::addColumn<int>("bytes");
    // Holds -1 where no progress is expected at all, as opposed to 0 percent.
    QTest::addColumn<int>("percent");

    // A 3000-byte file ("line\n" netascii grows to 3600 bytes on the wire).
    QTest::newRow("octet download, blksize and windowsize")
        << int(TftpTestClient::Rrq) << QByteArray("octet")
        << QList<QByteArray>{"blksize", "1024", "windowsize", "2"} << "1024"
        << "2" << 2048 << 68;
    // A tsize of 0 in a read request asks the server for the size. Progress is measured against
    // the 3600 bytes on the wire: 1024 of 3600 gives 28, where the 3000 bytes on disk would give
    // 34.
    QTest::newRow("netascii download, tsize")
        << int(TftpTestClient::Rrq) << QByteArray("netascii")
        << QList<QByteArray>{"blksize", "1024", "tsize", "0"} << "1024"
        << "1" << 1024 << 28;
    // The same transfer without tsize: the size on the wire was not worked out for the client, so
    // no progress is expected.
    QTest::newRow("netascii download, no tsize")
        << int(TftpTestClient::Rrq) << QByteArray("netascii")
        << QList<QByteArray>{"blksize", "1024"} << "1024"
        << "1" << 1024 << -1;
    // For an upload the client states the size itself, and 1024 of 3000 gives 34.
    QTest::newRow("upload, tsize")
        << int(TftpTestClient::Wrq) << QByteArray("octet")
        << QList<QByteArray>{"blksize", "1024", "tsize", "3000"} << "1024"
        << "1" << 1024 << 34;
    QTest::newRow("upload, no tsize") << int(TftpTestClient::Wrq) << QByteArray("octet")
                                      << QList<QByteArray>{"blksize", "1024"} << "1024"
                                      << "1" << 1024 << -1;
}

void TransfersViewTest::grantedOptionsAndTsizeProgress() {
    QFETCH(int, opcode);
    QFETCH(QByteArray, mode);
    QFETCH(QList<QByteArray>, options);
    QFETCH(QString, blksize);
    QFETCH(QString, windowsize);
    QFETCH(int, bytes);
    QFETCH(int, percent);

    // The policy is set before the request goes out, because options are settled in the server's
    // first answer. Without it the transfer would run with blocks of 512 and a window of 1.
    kestrin::ServerPolicy policy;
    policy.bOptions = true;
    Console().App().SetPolicy(policy);
    QByteArray text;
    // Five bytes at a time reach exactly 3000 after 600 lines. Each line has one newline, which
    // netascii sends as two bytes, hence 3600.
    while (text.size() < 3000) {
        text += "line\n";
    }
    Console().WriteFile(QStringLiteral("file.txt"), text);

    TftpTestClient client(Console().Port());
    const bool bRead = opcode == TftpTestClient::Rrq;
    client.SendRequest(static_cast<TftpTestClient::Opcode>(opcode), "file.txt", mode, options);
    Packet packet;
    QVERIFY(client.Receive(packet));
    // The options are in force once the OACK is sent, so both columns are checked before any file
    // data moves.
    QCOMPARE(packet.opcode, TftpTestClient::Oack);
    QCOMPARE(View()->rowCount(), 1);
    QCOMPARE(Cell(0, TransfersModel::BlksizeColumn), blksize);
    QCOMPARE(Cell(0, TransfersModel::WindowColumn), windowsize);

    // The two directions go on differently after an OACK. A reader confirms it with an ACK of
    // block 0 and then gets data; a writer takes it in place of that ACK and sends block 1 at
    // once.
    if (bRead) {
        client.SendAck(0);
        QVERIFY(client.Receive(packet));
        QCOMPARE(packet.opcode, TftpTestClient::Data);
        // A full block of 1024 shows that the granted size is really used on the wire, not just
        // displayed.
        QCOMPARE(packet.data.size(), 1024);
    } else {
        client.SendData(1, text.left(1024));
        QVERIFY(client.Receive(packet));
        QCOMPARE(packet.opcode, TftpTestClient::Ack);
    }
    QTRY_COMPARE(Cell(0, TransfersModel::BytesColumn), QLocale().toString(bytes));
    QCOMPARE(View()->Progress(0).isValid(), percent >= 0);
    if (percent >= 0) {
        QCOMPARE(View()->Progress(0).toInt(), percent);
        QVERIFY(!Cell(0, TransfersModel::ProgressColumn).isEmpty());
    }
    // The transfer is still unfinished here. The error ends it, so no live row is left behind for
    // the next data row.
    client.SendError(0, "done here");
    QTRY_COMPARE(View()->rowCount(), 0);
}

void TransfersViewTest::rateAverageAndTimeLeft() {
    // On the model's own clock: 100 KiB every 100 ms for two seconds.
    TransfersModel model;
    // The size is 40 steps of 102,400 bytes, so the 20 steps below move exactly half of it.
    FakeMonitor fake(true, 4'096'000, nullptr);
    // The second argument is the start time in milliseconds on the same scale that Refresh()
    // takes, so two seconds of transfer pass without any waiting.
    model.Add(&fake, 0);
    const auto cell = [&model](int column) { return model.index(0, column).data().toString(); };
    TransfersModel::Totals totals;
    for (int step = 1; step <= 20; ++step) {
        fake.Mutable().nBytes += 102'400;
        totals = model.Refresh(std::int64_t{step} * 100);
        // The total counts what is new since the previous refresh, not the sum so far, so it is
        // the same at each step.
        QCOMPARE(totals.nNewBytes, std::uint64_t{102'400});
    }
    QCOMPARE(totals.nLive, 1);
    // 2,048,000 bytes in 2 s, half of the file.
    QCOMPARE(cell(TransfersModel::AverageColumn), QStringLiteral("1.0 MB/s"));
    QCOMPARE(model.index(0, TransfersModel::ProgressColumn).data(TransfersModel::ProgressRole),
             QVariant(50));
    // The current rate approaches the steady 1.024 MB/s from below.
    const double dRate =
        model.index(0, TransfersModel::RateColumn).data(TransfersModel::SortRole).toDouble();
    // SortRole gives the unrounded number behind the displayed text. The upper bound is the true
    // speed, 102,400 bytes per 0.1 s; a smoothed rate may lag behind it but not overshoot.
    QVERIFY2(dRate > 0.8e6 && dRate <= 1.024e6, qPrintable(QString::number(dRate)));
    // With a single live transfer, the total rate has to equal that row's rate.
    QCOMPARE(totals.dBytesPerSecond, dRate);
    // 2,048,000 bytes left at about 1 MB/s.
    const double dLeft =
        model.index(0, TransfersModel::LeftColumn).data(TransfersModel::SortRole).toDouble();
    // The bounds follow from those of the rate: 2,048,000 bytes take 2.0 s at 1.024 MB/s and 2.56
    // s at 0.8 MB/s.
    QVERIFY2(dLeft >= 2.0 && dLeft < 2.6, qPrintable(QString::number(dLeft)));
    QCOMPARE(cell(TransfersModel::LeftColumn), dispens::FormatDuration(dLeft));

    // The transfer stalls: the current rate falls, the average stays put.
    for (int step = 21; step <= 60; ++step) {
        model.Refresh(std::int64_t{step} * 100);
    }
    QVERIFY(model.index(0, TransfersModel::RateColumn).data(TransfersModel::SortRole).toDouble() <
            dRate / 4);
    // Its last bytes still count when it ends between two refreshes.
    fake.Mutable().nBytes += 1000;
    // Remove() has to collect the bytes added since the last refresh while the monitor can still
    // be read. The next Refresh() then reports those 1000 bytes although no row is left.
    model.Remove(&fake);
    QCOMPARE(model.rowCount(), 0);
    totals = model.Refresh(6100);
    QCOMPARE(totals.nNewBytes, std::uint64_t{1000});
    QCOMPARE(totals.nLive, 0);
}

// A refresh tells the views only of the cells it may have changed, so that
// they draw no more than those: a cell that changes outside what it tells
// would stay stale on screen.
void TransfersViewTest::refreshAnnouncesEveryCellThatChanged() {
    TransfersModel model;
    FakeMonitor download(true, 1'000'000, nullptr);
    FakeMonitor upload(false, 0, nullptr);
    // The upload has a file size of 0, so its announced size is the one to measure against. Both
    // rows then gain 10 percent per step: 100,000 of 1,000,000 and 50,000 of 500,000.
    upload.Mutable().oTsize = 500'000;
    model.Add(&download, 0);
    model.Add(&upload, 0);
    // Flattens the table row by row into three values per cell: display text, progress and sort
    // value. The index arithmetic in the loop below relies on this order and on there being
    // exactly three.
    const auto cells = [&model] {
        QList<QVariant> all;
        for (int row = 0; row < model.rowCount(); ++row) {
            for (int column = 0; column < TransfersModel::ColumnCount; ++column) {
                const QModelIndex index = model.index(row, column);
                all << index.data() << index.data(TransfersModel::ProgressRole)
                    << index.data(TransfersModel::SortRole);
            }
        }
        return all;
    };
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    for (int step = 1; step <= 3; ++step) {
        // Taken before the facts move, because the monitors are read through pointers and a later
        // snapshot might already contain new values.
        const QList<QVariant> before = cells();
        download.Mutable().nBytes += 100'000;
        upload.Mutable().nBytes += 50'000;
        // Gives the upload row one more value that changes, beyond those that follow from its
        // bytes.
        upload.Mutable().nRetransmissions += 1;
        // Cleared right before the refresh, so that the signal counted below can only come from
        // that call.
        changes.clear();
        model.Refresh(std::int64_t{step} * 1000);
        const QList<QVariant> after = cells();
        // One signal is expected for both rows together. Its first two arguments are the corners
        // of the rectangle that the views will redraw.
        QCOMPARE(changes.count(), 1);
        const auto topLeft = changes.at(0).at(0).value<QModelIndex>();
        const auto bottomRight = changes.at(0).at(1).value<QModelIndex>();
        int nChanged = 0;
        for (int i = 0; i < after.size(); ++i) {
            if (after.at(i) == before.at(i)) {
                continue;
            }
            ++nChanged;
            // Turns the flat index back into a cell. With 13 columns, i = 55 is cell 18, which is
            // row 1, column 5.
            const int cell = i / 3;
            const int row = cell / TransfersModel::ColumnCount;
            const int column = cell % TransfersModel::ColumnCount;
            QVERIFY2(
                row >= topLeft.row() && row <= bottomRight.row() && column >= topLeft.column() &&
                    column <= bottomRight.column(),
                qPrintable(
                    QStringLiteral("row %1, column %2 changed unannounced").arg(row).arg(column)));
        }
        // Guards against an empty check: if nothing had changed, the loop above would pass without
        // comparing a single cell to the rectangle.
        QVERIFY(nChanged > 0);
    }
}

void TransfersViewTest::columnsSortByValue() {
    TransfersModel model;
    FakeMonitor small(true, 0, nullptr);
    FakeMonitor large(true, 0, nullptr);
    small.Mutable().nBytes = 900;
    large.Mutable().nBytes = 10'000;
    // The larger transfer gets the smaller port (1000 against 4711), so the two sorts put
    // different rows first and the second check can't pass on the order left by the first.
    large.Mutable().nClientPort = 1000;
    model.Add(&large, 0);
    model.Add(&small, 0);
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    // The proxy sorts by display text unless told otherwise, so this line is what makes it compare
    // numbers.
    proxy.setSortRole(TransfersModel::SortRole);
    // As text "900" would sort after "10,000"; as numbers it comes first.
    proxy.sort(TransfersModel::BytesColumn, Qt::AscendingOrder);
    QCOMPARE(proxy.index(0, TransfersModel::BytesColumn).data().toString(),
             QLocale().toString(900));
    proxy.sort(TransfersModel::PortColumn, Qt::AscendingOrder);
    QCOMPARE(proxy.index(0, TransfersModel::PortColumn).data().toInt(), 1000);
    // The console's own table sorts when a header is clicked.
    QVERIFY(View()->isSortingEnabled());
    QVERIFY(Console().Frame()->GetHistoryView()->Table()->isSortingEnabled());
}

void TransfersViewTest::columnTitlesAlignmentAndWidths_data() {
    QTest::addColumn<bool>("history");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("number");  // right-aligned, as numbers are
    QTest::addColumn<int>("width");    // in pixels at the start; 0: takes what the others leave

    const struct {
        int column;
        const char* title;
        bool number;
        int width;
    } live[] = {{TransfersModel::ClientColumn, "Client", false, 100},
                {TransfersModel::PortColumn, "Port", false, 55},
                {TransfersModel::FileColumn, "File", false, 0},
                {TransfersModel::DirectionColumn, "Direction", false, 75},
                {TransfersModel::ModeColumn, "Mode", false, 55},
                {TransfersModel::BytesColumn, "Bytes", true, 85},
                // The bar is drawn over the cell; its text stays where the view puts it.
                {TransfersModel::ProgressColumn, "Progress", false, 130},
                {TransfersModel::RateColumn, "Rate", true, 80},
                {TransfersModel::AverageColumn, "Average", true, 80},
                {TransfersModel::LeftColumn, "Time left", true, 65},
                {TransfersModel::ResentColumn, "Resent", true, 55},
                {TransfersModel::BlksizeColumn, "Block size", true, 70},
                {TransfersModel::WindowColumn, "Window", true, 60}},
      ended[] = {{HistoryModel::EndedColumn, "Ended", false, 70},
                 {HistoryModel::ClientColumn, "Client", false, 100},
                 {HistoryModel::PortColumn, "Port", false, 55},
                 {HistoryModel::FileColumn, "File", false, 0},
                 {HistoryModel::DirectionColumn, "Direction", false, 75},
                 {HistoryModel::ModeColumn, "Mode", false, 55},
                 {HistoryModel::OutcomeColumn, "Outcome", false, 190},
                 {HistoryModel::BytesColumn, "Bytes", true, 85},
                 {HistoryModel::DurationColumn, "Duration", true, 65},
                 {HistoryModel::AverageColumn, "Average", true, 80},
                 {HistoryModel::ResentColumn, "Resent", true, 55},
                 {HistoryModel::BlksizeColumn, "Block size", true, 70},
                 {HistoryModel::WindowColumn, "Window", true, 60}};
    // A column added to the model without an entry here stops the build, so no column can go
    // untested by being forgotten.
    static_assert(std::size(live) == TransfersModel::ColumnCount);
    static_assert(std::size(ended) == HistoryModel::ColumnCount);
    for (const auto& c : live) {
        // The prefix keeps the row names apart, since both tables have titles such as "Client" and
        // "Bytes".
        QTest::addRow("live %s", c.title) << false << c.column << c.title << c.number << c.width;
    }
    for (const auto& c : ended) {
        QTest::addRow("ended %s", c.title) << true << c.column << c.title << c.number << c.width;
    }
}

void TransfersViewTest::columnTitlesAlignmentAndWidths() {
    QFETCH(bool, history);
    QFETCH(int, column);
    QFETCH(QString, title);
    QFETCH(bool, number);
    QFETCH(int, width);

    // A row in each table, for a cell's alignment.
    FakeMonitor fake(true, 1000, nullptr);
    TransfersModel live;
    live.Add(&fake, 0);
    HistoryModel ended;
    ended.Add(kestrin::TransferFacts{}, CKestrinBroker::eFinishSuccess,
              QDateTime::currentDateTime());
    // The two models have different types, so one is cast to the shared base and the other
    // converts to match. The result is a reference to one of them, not a copy.
    const QAbstractItemModel& model =
        history ? static_cast<const QAbstractItemModel&>(ended) : live;
    // Cells are read from the local models, which have a row each; widths and resize modes come
    // from the console's own tables, since a model has none.
    const QTableView* table = history ? Console().Frame()->GetHistoryView()->Table() : View();

    QCOMPARE(model.columnCount(),
             history ? int{HistoryModel::ColumnCount} : int{TransfersModel::ColumnCount});
    QCOMPARE(model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(), title);
    QCOMPARE(table->model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(), title);
    // Other columns return an empty value, which leaves the alignment to the view's default.
    QCOMPARE(model.index(0, column).data(Qt::TextAlignmentRole),
             number ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant());
    const QHeaderView* header = table->horizontalHeader();
    // A stretched column's pixel width depends on the window, so only its resize mode is compared.
    if (width == 0) {
        QCOMPARE(header->sectionResizeMode(column), QHeaderView::Stretch);
    } else {
        QCOMPARE(header->sectionResizeMode(column), QHeaderView::Interactive);
        QCOMPARE(header->sectionSize(column), width);
    }
}

void TransfersViewTest::fastBlocksAreShownAtTheViewsRate() {
    // Created on the heap with the app as its parent, and not touched again after OnStop().
    auto* fake = new FakeMonitor(true, 0, &Console().App());
    // The view has to be watching before OnStart(), or it would miss the start and add no row.
    View()->Watch(fake);
    fake->OnStart();
    QCOMPARE(View()->rowCount(), 1);
    QSignalSpy changes(&View()->Model(), &QAbstractItemModel::dataChanged);

    // Thousands of blocks per refresh, with the event loop running between.
    QElapsedTimer clock;
    clock.start();
    // The final comparison widens this count before multiplying by 512, because an int product
    // would overflow from 4,194,304 blocks on.
    int nBlocks = 0;
    while (clock.elapsed() < 600) {
        for (int i = 0; i < 2000; ++i, ++nBlocks) {
            fake->Block(512);
        }
        // Gives the refresh timer its chance to fire after each batch of 2000 blocks. Without it
        // nothing would be refreshed during the loop.
        QCoreApplication::processEvents();
    }
    // The loop can run past 600 ms by part of a batch, so the limit is worked out from the time
    // really spent. With a period of 200 ms, for example, 600 ms would allow 600 / 200 + 2 = 5
    // changes.
    const qint64 nElapsedMs = clock.elapsed();
    // Makes sure that blocks far outnumber refreshes; with only a few blocks the limit below would
    // prove nothing.
    QVERIFY(nBlocks > 20000);
    // At most one change per refresh period (and one for a timer that was
    // already due when the test began); the blocks themselves signal nothing.
    QVERIFY2(
        changes.count() <= nElapsedMs / TransfersView::kRefreshMs + 2,
        qPrintable(QStringLiteral("%1 changes in %2 ms").arg(changes.count()).arg(nElapsedMs)));
    // The limit alone would also hold for a view that never refreshed.
    QVERIFY(changes.count() >= 1);
    // The next refresh shows the latest count.
    QTRY_COMPARE(Cell(0, TransfersModel::BytesColumn),
                 QLocale().toString(static_cast<qulonglong>(nBlocks) * 512));
    // Ending the transfer removes the row within this call, without waiting for a refresh, so the
    // count is compared directly.
    fake->OnStop(CKestrinBroker::eFinishSuccess);
    QCOMPARE(View()->rowCount(), 0);
}

void TransfersViewTest::pumpTimerIsNotRestartedPerPacket() {
    // Every block pushes the transfer's retransmission deadline later; the
    // pump's Qt timer must not follow each of those moves.
    Console().WriteFile(QStringLiteral("image.bin"), dispens::test::PatternContent(512 * 300));
    dispens::EventLoopPump* pPump = Console().App().Pump();
    QVERIFY(pPump != nullptr);
    // The counter runs on from earlier activity, so the test works with the difference.
    const std::uint64_t nBefore = pPump->TimerStarts();
    TftpTestClient client(Console().Port());
    QByteArray content;
    QVERIFY(client.Download("image.bin", "octet", content, 400));
    QCOMPARE(content.size(), 512 * 300);
    const std::uint64_t nStarts = pPump->TimerStarts() - nBefore;
    // 153,600 bytes are exactly 300 full blocks, so an empty block 301 has to mark the end. A
    // restart per block would give about 300 starts; the limit of 30 leaves room for the few that
    // are needed.
    QVERIFY2(nStarts < 30,
             qPrintable(QStringLiteral("%1 timer starts for 301 blocks").arg(nStarts)));
}

void TransfersViewTest::historyKeepsEndedTransfers() {
    Console().WriteFile(QStringLiteral("ok.bin"), dispens::test::PatternContent(700));
    Console().WriteFile(QStringLiteral("bad.bin"), dispens::test::PatternContent(2000));
    TftpTestClient client(Console().Port());
    QByteArray content;
    QVERIFY(client.Download("ok.bin", "octet", content));
    // The first transfer must be in the history before the second begins, since the order of the
    // rows is checked below.
    QTRY_COMPARE(History().rowCount(), 1);

    TftpTestClient failing(Console().Port());
    // Netascii here makes the Mode column differ from that of the successful transfer.
    failing.SendRequest(TftpTestClient::Rrq, "bad.bin", "netascii");
    Packet packet;
    QVERIFY(failing.Receive(packet));
    failing.SendError(0, "cancelled");
    QTRY_COMPARE(History().rowCount(), 2);

    // Newest first, with the log's words for the outcome.
    QCOMPARE(HistoryCell(0, HistoryModel::FileColumn), QStringLiteral("bad.bin"));
    QCOMPARE(HistoryCell(0, HistoryModel::OutcomeColumn), QStringLiteral("Failed ( State Error )"));
    QCOMPARE(HistoryCell(0, HistoryModel::ModeColumn), QStringLiteral("Ascii"));
    QCOMPARE(HistoryCell(1, HistoryModel::FileColumn), QStringLiteral("ok.bin"));
    QCOMPARE(HistoryCell(1, HistoryModel::OutcomeColumn), QStringLiteral("Successful"));
    QCOMPARE(HistoryCell(1, HistoryModel::BytesColumn), QLocale().toString(700));
    QCOMPARE(HistoryCell(1, HistoryModel::ClientColumn), QStringLiteral("127.0.0.1"));
    QCOMPARE(HistoryCell(1, HistoryModel::DirectionColumn), QStringLiteral("Download"));
    QVERIFY(!HistoryCell(1, HistoryModel::DurationColumn).isEmpty());
    QVERIFY(!HistoryCell(1, HistoryModel::EndedColumn).isEmpty());

    // The failure stands out, the success does not.
    QVERIFY(History().index(0, HistoryModel::OutcomeColumn).data(Qt::ForegroundRole).isValid());
    QVERIFY(History().index(0, HistoryModel::FileColumn).data(Qt::FontRole).value<QFont>().bold());
    QVERIFY(!History().index(1, HistoryModel::OutcomeColumn).data(Qt::ForegroundRole).isValid());

    // Found by object name, so renaming the button in the window breaks this lookup.
    auto* clear = Console().Frame()->findChild<QPushButton*>(QStringLiteral("clearHistoryButton"));
    QVERIFY(clear != nullptr && clear->isEnabled());
    clear->click();
    QCOMPARE(History().rowCount(), 0);
    // With nothing left to clear the button has to be disabled; it was enabled while there were
    // rows.
    QVERIFY(!clear->isEnabled());
}

void TransfersViewTest::historyIsBoundedAndNewestFirst() {
    HistoryModel model;
    kestrin::TransferFacts facts;
    facts.strClientAddress = "192.0.2.7";
    // Ten more than fit, so file-0 to file-9 must drop out and file-10 becomes the oldest one
    // kept.
    const std::size_t nAdded = HistoryModel::kCapacity + 10;
    for (std::size_t i = 0; i < nAdded; ++i) {
        // The same facts object is changed and added again each time, so the expected names hold
        // only if each row keeps its own values.
        facts.strRequested = "file-" + std::to_string(i);
        facts.nBytes = i;
        // Odd numbers time out and even ones are size queries. The newest has number kCapacity +
        // 9, so the checks on rows 0 and 1 below rely on an even capacity.
        model.Add(facts, i % 2 ? CKestrinBroker::eFinishTimeout : CKestrinBroker::eFinishSizeQuery,
                  QDateTime::currentDateTime());
    }
    QCOMPARE(static_cast<std::size_t>(model.rowCount()), HistoryModel::kCapacity);
    QCOMPARE(model.index(0, HistoryModel::FileColumn).data().toString(),
             QStringLiteral("file-%1").arg(nAdded - 1));
    QCOMPARE(model.index(model.rowCount() - 1, HistoryModel::FileColumn).data().toString(),
             QStringLiteral("file-10"));
    // A size query is how firmware asks for a size: not a failure.
    QCOMPARE(model.index(0, HistoryModel::OutcomeColumn).data().toString(),
             QStringLiteral("Failed ( Timeout Error )"));
    QCOMPARE(model.index(1, HistoryModel::OutcomeColumn).data().toString(),
             QStringLiteral("Size query answered"));
    QVERIFY(model.index(0, HistoryModel::OutcomeColumn).data(Qt::ForegroundRole).isValid());
    QVERIFY(!model.index(1, HistoryModel::OutcomeColumn).data(Qt::ForegroundRole).isValid());
}

void TransfersViewTest::throughputSeries_data() {
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<QList<qint64>>("bytes");
    QTest::addColumn<qint64>("now");
    // The last 4 whole seconds before now's, oldest first.
    QTest::addColumn<QList<double>>("expected");

    // At 11,050 ms second 11 is still filling, so the four values cover seconds 7 to 10, and all
    // three samples (100 + 200 + 300) fall into second 10.
    QTest::newRow("samples add up within a second")
        << QList<qint64>{10'100, 10'500, 10'900} << QList<qint64>{100, 200, 300} << qint64{11'050}
        << QList<double>{0, 0, 0, 600};
    // At exactly 13,000 ms second 12 has just become whole. The window is seconds 9 to 12, with a
    // 0 kept for the empty second 11.
    QTest::newRow("a quiet second is 0") << QList<qint64>{10'100, 12'100} << QList<qint64>{100, 300}
                                         << qint64{13'000} << QList<double>{0, 100, 0, 300};
    QTest::newRow("the second still filling is left out")
        << QList<qint64>{10'100, 11'100} << QList<qint64>{100, 300} << qint64{11'500}
        << QList<double>{0, 0, 0, 100};
    // The window is seconds 7 to 10 here. The 5 bytes of second 1 lie before it and must not turn
    // up in any of the four.
    QTest::newRow("older than the window is gone")
        << QList<qint64>{1'000, 9'000, 10'000} << QList<qint64>{5, 7, 9} << qint64{11'000}
        << QList<double>{0, 0, 7, 9};
    // 9,900 ms belongs to second 9, but second 10 has already been started, so the 50 bytes join
    // its 100.
    QTest::newRow("a clock that steps back adds to the latest")
        << QList<qint64>{10'100, 9'900} << QList<qint64>{100, 50} << qint64{11'000}
        << QList<double>{0, 0, 0, 150};
}

void TransfersViewTest::throughputSeries() {
    QFETCH(QList<qint64>, times);
    QFETCH(QList<qint64>, bytes);
    QFETCH(qint64, now);
    QFETCH(QList<double>, expected);
    // The length is in seconds. The result has four values even when fewer seconds had samples, as
    // the expected zeros show.
    ThroughputSeries series(4);
    for (qsizetype i = 0; i < times.size(); ++i) {
        series.Add(times[i], static_cast<std::uint64_t>(bytes[i]));
    }
    // The samples go in as listed, not sorted by time, which is what lets the data include a clock
    // that steps back.
    const std::vector<double> values = series.PerSecond(now);
    QCOMPARE(QList<double>(values.begin(), values.end()), expected);
}

void TransfersViewTest::graphAndStatusPaneFollowTransfers() {
    auto* pane = Console().Frame()->findChild<QLabel*>(QStringLiteral("transfersPane"));
    QVERIFY(pane != nullptr);
    // Starts from a known idle state, so that the later "0 live" text really marks the end of this
    // test's transfers.
    QTRY_COMPARE(pane->text(), QStringLiteral("0 live, 0 B/s"));

    Console().WriteFile(QStringLiteral("a.bin"), dispens::test::PatternContent(5000));
    TftpTestClient held(Console().Port());
    // This client never acknowledges its first block, so the transfer stays live with 512 bytes
    // moved until it is cancelled.
    held.SendRequest(TftpTestClient::Rrq, "a.bin", "octet");
    Packet packet;
    QVERIFY(held.Receive(packet));
    // Only the start of the text is compared, as the rate after it depends on timing.
    QTRY_VERIFY(pane->text().startsWith(QStringLiteral("1 live, ")));

    // What the transfer moved reaches the graph, ended or not.
    TftpTestClient client(Console().Port());
    QByteArray content;
    QVERIFY(client.Download("a.bin", "octet", content));
    held.SendError(0, "enough");
    QTRY_COMPARE(pane->text(), QStringLiteral("0 live, 0 B/s"));
    // Once the second that was filling is over, the graph has all of both:
    // 5000 bytes and the held transfer's first block.
    const dispens::ThroughputGraph* graph = Console().Frame()->GetThroughputGraph();
    // Works the sum out afresh for each retry. The second still filling is left out of the series,
    // so the full sum can take over a second to appear, hence the longer timeout.
    const auto total = [graph] {
        const std::vector<double> values = graph->Series().PerSecond(graph->LatestMs());
        return std::accumulate(values.begin(), values.end(), 0.0);
    };
    QTRY_COMPARE_WITH_TIMEOUT(total(), 5512.0, 3000);
}

// Sizes are divided by 1024 and rates by 1000: 1536 bytes are 1.5 KiB, while 1500 bytes per second
// are 1.5 kB/s.
void TransfersViewTest::units_data() {
    QTest::addColumn<int>("kind");  // 0 bytes, 1 rate, 2 duration
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("bytes") << 0 << 512.0 << "512 B";
    QTest::newRow("KiB") << 0 << 1536.0 << "1.5 KiB";
    QTest::newRow("MiB") << 0 << 33554432.0 << "32.0 MiB";
    // At three digits before the point the decimal is dropped: 512 MiB, but 32.0 MiB.
    QTest::newRow("hundreds of MiB") << 0 << 536870912.0 << "512 MiB";
    QTest::newRow("no rate") << 1 << 0.0 << "0 B/s";
    QTest::newRow("kB/s") << 1 << 1500.0 << "1.5 kB/s";
    QTest::newRow("MB/s") << 1 << 12'300'000.0 << "12.3 MB/s";
    // Fractions of a second are dropped here, and minutes are shown even when they are 0.
    QTest::newRow("seconds") << 2 << 7.4 << "0:07";
    QTest::newRow("minutes") << 2 << 125.0 << "2:05";
    // 3725 s is 3600 + 2 * 60 + 5. Once there are hours, the minutes are padded to two digits.
    QTest::newRow("hours") << 2 << 3725.0 << "1:02:05";
    // A negative duration stands for one that isn't known and gives an empty text.
    QTest::newRow("unknown") << 2 << -1.0 << "";
}

void TransfersViewTest::units() {
    QFETCH(int, kind);
    QFETCH(double, value);
    QFETCH(QString, text);
    // Only the byte count is converted to an unsigned integer. The -1 of the unknown duration must
    // reach FormatDuration() as it is, with its sign.
    const QString shown = kind == 0   ? dispens::FormatBytes(static_cast<std::uint64_t>(value))
                          : kind == 1 ? dispens::FormatRate(value)
                                      : dispens::FormatDuration(value);
    QCOMPARE(shown, text);
}

// The test class is declared in this source file, so the moc output has to be included below it;
// otherwise its meta-object code would be missing when linking.
QTEST_MAIN(TransfersViewTest)
#include "tst_TransfersView.moc"
