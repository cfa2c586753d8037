/*
 * Takes the console through its life in one Qt Test process: reading and writing the served root
 * in a private profile, opening the UDP port, telling the user when that fails, and closing while
 * transfers run. One profile directory serves the whole run and is emptied before each test, so a
 * test stores what it needs first and reads the result back at its end. The helpers in the unnamed
 * namespace bring about the failures on demand or find a port to fall back on. One test runs the
 * built program as a child process, and the text tests call SetupFailureText and SetupHelp without
 * any console.
 */
#include <arpa/inet.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>
#include <random>

#include <kestrin/ServerPolicy.h>

#include "ConsoleFixture.h"
#include "DispensApp.h"
#include "MainFrame.h"
#include "NetNamespaces.h"
#include "ReachPane.h"
#include "SetupFailureText.h"
#include "TftpTestClient.h"
#include "TransfersView.h"

using dispens::test::ConsoleFixture;
using dispens::test::TftpTestClient;

namespace {

// A UDP port some other program holds, for as long as this lives; nPort is
// 0 if none could be taken.
struct PortTaker {
    // The member initialisers run before the constructor body, which therefore finds the socket
    // already open. SOCK_CLOEXEC keeps a child process from inheriting it, since an inherited copy
    // would hold the port beyond this object's life.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int nPort = 0;

    // The port in addr is left at zero, so bind lets the kernel pick one, and getsockname reads it
    // back into the same structure. nPort changes only when all three calls succeed, which is why
    // callers check it for being above 0.
    PortTaker() {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t nLen = sizeof addr;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &nLen) == 0) {
            // The port comes back in network byte order. Port 40000 is 0x9C40, which a
            // little-endian host would read as 0x409C, or 16540, without ntohs.
            nPort = ntohs(addr.sin_port);
        }
    }
    ~PortTaker() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // A copy would close the same descriptor a second time, perhaps after it had been given to
    // something else.
    PortTaker(const PortTaker&) = delete;
    PortTaker& operator=(const PortTaker&) = delete;
};

// While it lives, this thread cannot open a port below 1024, as a program
// started by an ordinary user cannot: the capability that allows it is out
// of the thread's effective set (and back in it afterwards).
class WithoutBindCapability {
  public:
    // Reads the thread's capability sets, clears one bit in the effective set and writes them
    // back. The permitted set is left alone, and that is what lets the destructor raise the bit
    // again.
    WithoutBindCapability() {
        if (::syscall(SYS_capget, &m_header, m_data) != 0) {
            return;
        }
        // A thread that lacks the capability from the start needs no change, and the destructor
        // must not try to give it one.
        m_bHad = (m_data[0].effective & kBit) != 0;
        if (m_bHad) {
            m_data[0].effective &= ~kBit;
            // From here m_bHad means "taken away by this object": if capset fails, nothing was
            // removed and nothing is put back.
            m_bHad = ::syscall(SYS_capset, &m_header, m_data) == 0;
        }
    }
    // Must run on the thread that built the object, because the header's pid of 0 names the
    // calling thread, and each thread has its own sets.
    ~WithoutBindCapability() {
        if (m_bHad) {
            m_data[0].effective |= kBit;
            ::syscall(SYS_capset, &m_header, m_data);
        }
    }
    WithoutBindCapability(const WithoutBindCapability&) = delete;
    WithoutBindCapability& operator=(const WithoutBindCapability&) = delete;

  private:
    // CAP_NET_BIND_SERVICE is number 10, so the bit is 1 << 10, or 0x400. Being below 32, it lies
    // in the first element of m_data.
    static constexpr unsigned kBit = 1U << CAP_NET_BIND_SERVICE;
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the interface transfers two elements, for capabilities 0 to 31 and 32 to 63, so
    // a single one would be overrun by capget.
    __user_cap_data_struct m_data[2]{};
    bool m_bHad = false;
};

// A UDP port nobody held a moment ago, for the console to open later. It
// lies below the range the kernel hands out for port 0, so that the sockets
// other tests running beside this one open meanwhile do not get it.
int FreePort() {
    // Stands in for the low end of the range when the kernel's file cannot be opened or parsed.
    int nEphemeralLow = 32768;
    if (std::FILE* pRange = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        // The file holds two numbers, the low and the high end; only the first matters here.
        if (std::fscanf(pRange, "%d", &nEphemeralLow) != 1) {
            nEphemeralLow = 32768;
        }
        std::fclose(pRange);
    }
    const int nFirst = 20000;
    // With a low end of 32768 this gives 12768 candidates, 20000 to 32767. The lower bound of 1
    // keeps the modulo below from dividing by zero; a low end of 20000 or less leaves port 20000
    // as the sole candidate.
    const int nCount = std::max(nEphemeralLow - nFirst, 1);
    // The process id sets the starting point, so test processes running side by side tend to probe
    // different ports first. Process 15000 starts at offset 2232, port 22232, goes up to 32767 and
    // then wraps round to 20000.
    const int nStart = static_cast<int>(::getpid()) % nCount;
    for (int i = 0; i < nCount; ++i) {
        const int nPort = nFirst + (nStart + i) % nCount;
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(nPort));
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        // Binding is the probe. The socket is closed again right after it, so the port is found
        // free but not reserved, and the caller should open it soon.
        const bool bFree =
            fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (fd >= 0) {
            ::close(fd);
        }
        if (bFree) {
            return nPort;
        }
    }
    // Every candidate was taken; callers check for a result above 0.
    return 0;
}

}  // namespace

// Start-up and shutdown: the root's way through the profile, the message
// pane when the port cannot be opened, and ending with transfers running.
class DispensAppTest : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test calls initTestCase once, and init and cleanup around each test, once for each data
    // row. A slot whose name ends in _data fills the table for the slot it is named after.
    void initTestCase();
    void init();
    void cleanup();

    void firstStartUsesWorkingDirectory_data();
    void firstStartUsesWorkingDirectory();
    void storedRootIsLoaded();
    void exitWritesTheRoot();
    void exitBeforeStartUpKeepsStoredRoot();
    void readyWhenServing();
    void portInUseIsShown();
    void effectiveSettingsShowWhatIsServed_data();
    void effectiveSettingsShowWhatIsServed();
    void closingWithTransfersRunning();
    void programServesOnChosenPort();
    void setupFailureText_data();
    void setupFailureText();
    void setupHelp_data();
    void setupHelp();
    void noticeOffersAnotherPort_data();
    void noticeOffersAnotherPort();

  private:
    static QString IdleText(CMainFrame* frame);

    QTemporaryDir m_profile;
    QTemporaryDir m_cwd;
    // The working directory belongs to the whole process, so init notes it here and cleanup goes
    // back to it.
    QString m_strCwd;
};

// When a check in initTestCase fails, Qt Test skips the tests, so none of them runs before the
// profile has been moved to the temporary directory.
void DispensAppTest::initTestCase() {
    QVERIFY(m_profile.isValid());
    QVERIFY(m_cwd.isValid());
    dispens::test::UseProfileDirectory(m_profile.path());
}

void DispensAppTest::init() {
    m_strCwd = QDir::currentPath();
    dispens::test::ClearProfile();
}

// Also runs after a test that failed halfway, so a changed working directory does not carry over
// into the next one.
void DispensAppTest::cleanup() {
    QDir::setCurrent(m_strCwd);
}

// Finds the label by its object name, so renaming it in the status bar breaks the tests that read
// this text.
QString DispensAppTest::IdleText(CMainFrame* frame) {
    return frame->statusBar()->findChild<QLabel*>(QStringLiteral("messagePane"))->text();
}

// A profile with no entry and one with an empty entry must both lead to the working directory.
void DispensAppTest::firstStartUsesWorkingDirectory_data() {
    QTest::addColumn<bool>("emptyEntry");
    QTest::newRow("no entry") << false;
    QTest::newRow("empty entry") << true;
}

void DispensAppTest::firstStartUsesWorkingDirectory() {
    QFETCH(bool, emptyEntry);
    if (emptyEntry) {
        dispens::test::StoreRoot(QString());
    }
    QVERIFY(QDir::setCurrent(m_cwd.path()));
    // Read back instead of taken from m_cwd, because the system reports the working directory
    // without symbolic links and the two spellings can differ.
    const QString cwd = QDir::currentPath();
    {
        // The inner scope destroys the app before the profile is read back, so the checks after it
        // see what the exit left on disk.
        CDispensApp app(0);
        QVERIFY(app.InitInstance());
        QCOMPARE(QString::fromLocal8Bit(app.Broker().GetRoot()), cwd);
        // The box shows one space before the path. The space belongs to the display and is not
        // part of the root that GetRoot returns.
        QCOMPARE(app.MainWnd()->findChild<QLineEdit*>(QStringLiteral("rootDirBox"))->text(),
                 QLatin1Char(' ') + cwd);
        app.MainWnd()->close();
        app.ExitInstance();
    }
    QCOMPARE(dispens::test::StoredRoot(), cwd);
    // Reads the raw file as well, because StoredRoot alone does not pin down the group and key
    // names. For a root of /tmp/a the file must hold the lines [TftpRootDir] and Dir=/tmp/a.
    QFile ini(m_profile.filePath(QStringLiteral("dispens.ini")));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray text = ini.readAll();
    QVERIFY2(text.contains("[TftpRootDir]\nDir=" + cwd.toUtf8() + "\n"), text.constData());
}

void DispensAppTest::storedRootIsLoaded() {
    const QString stored = QStringLiteral("/srv/tftp/images");
    dispens::test::StoreRoot(stored);
    CDispensApp app(0);
    QVERIFY(app.InitInstance());
    // Used as it stands: not checked, not rewritten.
    QCOMPARE(QString::fromLocal8Bit(app.Broker().GetRoot()), stored);
}

void DispensAppTest::exitWritesTheRoot() {
    dispens::test::StoreRoot(QStringLiteral("/srv/one"));
    {
        CDispensApp app(0);
        QVERIFY(app.InitInstance());
        // The trailing slash is part of the test: the stored value is expected to keep it, so
        // tidying the path on the way out would fail here.
        app.Broker().SetRoot("/srv/two/");
        app.MainWnd()->close();
        app.ExitInstance();
    }
    QCOMPARE(dispens::test::StoredRoot(), QStringLiteral("/srv/two/"));
}

void DispensAppTest::exitBeforeStartUpKeepsStoredRoot() {
    dispens::test::StoreRoot(QStringLiteral("/srv/kept"));
    {
        // With no InitInstance the app has not taken over a root yet. Writing one at exit would
        // replace the stored entry with a value nobody chose.
        CDispensApp app(0);
        app.ExitInstance();
    }
    QCOMPARE(dispens::test::StoredRoot(), QStringLiteral("/srv/kept"));
}

void DispensAppTest::readyWhenServing() {
    ConsoleFixture console;
    QVERIFY(console.Start());
    QCOMPARE(console.App().Broker().GetStatus(), CKestrinBroker::eSvcReady);
    QCOMPARE(IdleText(console.Frame()), QStringLiteral("Ready"));
}

void DispensAppTest::portInUseIsShown() {
    // Declared before the console, so it is destroyed after it and the port stays taken for the
    // console's whole life.
    const PortTaker taken;
    QVERIFY(taken.nPort > 0);
    const int nPort = taken.nPort;

    ConsoleFixture console;
    // The program runs on: window, root, and an empty log.
    QVERIFY(console.Start(nPort));
    QCOMPARE(console.App().Broker().GetStatus(), CKestrinBroker::eSvcPortInUse);
    QVERIFY(console.Frame()->isVisible());
    QCOMPARE(console.Frame()->findChild<QLineEdit*>(QStringLiteral("rootDirBox"))->text(),
             QLatin1Char(' ') + console.Root());
    const QString idle = IdleText(console.Frame());
    // The message has to give the number of the port that was tried, as well as the flag that
    // picks another.
    QVERIFY2(idle.contains(QStringLiteral("UDP port %1 is in use").arg(nPort)), qPrintable(idle));
    QVERIFY2(idle.contains(QStringLiteral("--port")), qPrintable(idle));
    QCOMPARE(console.LogText(), QString());
}

void DispensAppTest::effectiveSettingsShowWhatIsServed_data() {
    QTest::addColumn<bool>("portTaken");
    QTest::addColumn<bool>("options");
    // The write mode travels as an int, so Qt Test needs to know nothing about the enum; the test
    // casts it back.
    QTest::addColumn<int>("writes");
    // In this column 0 stands for no limit, as the "largest" texts of the rows show.
    QTest::addColumn<qulonglong>("maxUpload");
    // What each line of the dialog starts with; "%1" is the port.
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("uploads");
    QTest::addColumn<QString>("largest");
    QTest::addColumn<QString>("tftpOptions");
    QTest::addColumn<QString>("limits");

    using Mode = kestrin::ServerPolicy::WriteMode;
    // Only the start of each line is compared, so other rows can cut a text that is spelled out
    // here down to a short form such as "off:". The policy allows blocks of 1468 bytes in this row
    // too, but with options off the dialog must still say 512.
    QTest::newRow("defaults") << false << false << static_cast<int>(Mode::Replace) << 0ULL
                              << "UDP %1"
                              << "replace: new files, and existing ones once complete"
                              << "no limit"
                              << "off: the classic protocol"
                              << "512-byte blocks";
    // The limit appears in both units: 4194304 / 1048576 is 4.0 MiB. This is the row in which the
    // policy's block, window and resend limits become visible.
    QTest::newRow("options, new files only, a limit")
        << false << true << static_cast<int>(Mode::Create) << 4194304ULL << "UDP %1"
        << "create: new files only"
        << "4.0 MiB (4194304 bytes)"
        << "on (blksize, timeout, tsize, windowsize)"
        << "block size up to 1468, window up to 8, resend after 300 to 4000 ms";
    QTest::newRow("uploads off") << false << false << static_cast<int>(Mode::Off) << 0ULL
                                 << "UDP %1"
                                 << "off: every upload is refused (ERROR 2)"
                                 << "no limit"
                                 << "off:"
                                 << "512-byte";
    // Only the port line changes when the port is taken; the other four still tell what the flags
    // allow.
    QTest::newRow("port in use") << true << false << static_cast<int>(Mode::Replace) << 0ULL
                                 << "Not serving: UDP port %1 is in use"
                                 << "replace:"
                                 << "no limit"
                                 << "off:"
                                 << "512-byte";
}

// Options > Effective Settings shows the port the console serves on (or
// why it does not), the root, and what the flags it was started with allow.
void DispensAppTest::effectiveSettingsShowWhatIsServed() {
    QFETCH(bool, portTaken);
    QFETCH(bool, options);
    QFETCH(int, writes);
    QFETCH(qulonglong, maxUpload);
    QFETCH(QString, port);

    // Lives outside the if and ahead of the console, so that the port remains taken until the
    // console has gone.
    std::unique_ptr<PortTaker> pTaken;
    if (portTaken) {
        pTaken = std::make_unique<PortTaker>();
        QVERIFY(pTaken->nPort > 0);
    }
    kestrin::ServerPolicy policy;
    // The limits below are the same for each row, so the rows differ only in the options switch,
    // the write mode, the upload limit and the port.
    policy.bOptions = options;
    policy.nBlksizeMax = 1468;
    policy.nWindowsizeMax = 8;
    policy.nRtoMinMs = 300;
    policy.nRtoMaxMs = 4000;
    policy.eWrites = static_cast<kestrin::ServerPolicy::WriteMode>(writes);
    policy.nMaxUpload = maxUpload;
    ConsoleFixture console;
    QVERIFY(console.Start(pTaken ? pTaken->nPort : 0));
    console.App().SetPolicy(policy);
    // A console that could not open its port is checked against the port it was asked for, a
    // serving one against the port it reports.
    const int nPort = pTaken ? pTaken->nPort : console.Port();

    QMap<QString, QString> shown;
    // Queued before the action is triggered, because a modal dialog's own event loop keeps
    // trigger() from returning until the dialog closes. The timer fires inside that loop, copies
    // the label texts while the labels exist and then closes the dialog, which lets the test go
    // on.
    QTimer::singleShot(0, this, [&shown] {
        QWidget* pDlg = QApplication::activeModalWidget();
        if (pDlg == nullptr || pDlg->objectName() != QStringLiteral("settingsDialog")) {
            return;
        }
        for (const QLabel* pLabel : pDlg->findChildren<QLabel*>()) {
            shown.insert(pLabel->objectName(), pLabel->text());
        }
        pDlg->close();
    });
    console.Frame()->findChild<QAction*>(QStringLiteral("actionEffectiveSettings"))->trigger();
    QVERIFY(QApplication::activeModalWidget() == nullptr);

    QCOMPARE(shown.value(QStringLiteral("settingsRoot")), console.Root());
    QFETCH(QString, uploads);
    QFETCH(QString, largest);
    QFETCH(QString, tftpOptions);
    QFETCH(QString, limits);
    // Only the port text has a place for a number: on port 40000 "UDP %1" becomes "UDP 40000".
    const std::pair<const char*, QString> lines[] = {{"settingsPort", port.arg(nPort)},
                                                     {"settingsWrites", uploads},
                                                     {"settingsMaxUpload", largest},
                                                     {"settingsOptions", tftpOptions},
                                                     {"settingsLimits", limits}};
    for (const auto& [pszName, want] : lines) {
        // A label the dialog does not have yields an empty string, which fails the comparison and
        // is named in the message.
        const QString text = shown.value(QString::fromLatin1(pszName));
        QVERIFY2(text.startsWith(want),
                 qPrintable(QStringLiteral("%1 shows \"%2\", which does not start \"%3\"")
                                .arg(QString::fromLatin1(pszName), text, want)));
    }
}

void DispensAppTest::closingWithTransfersRunning() {
    ConsoleFixture console;
    QVERIFY(console.Start());
    // 5000 bytes make ten blocks, nine of 512 and one of 392, so the download is far from done
    // after its first packet.
    console.WriteFile(QStringLiteral("image.bin"), dispens::test::PatternContent(5000));
    TftpTestClient first(console.Port());
    TftpTestClient second(console.Port());
    TftpTestClient::Packet packet;
    first.SendRequest(TftpTestClient::Rrq, "image.bin", "octet");
    // Neither client sends anything after its first answer. The download keeps waiting for an
    // acknowledgement and the upload for data, so both are still running when the window closes.
    QVERIFY(first.Receive(packet));
    second.SendRequest(TftpTestClient::Wrq, "upload.bin", "octet");
    QVERIFY(second.Receive(packet));
    QTRY_COMPARE(console.Frame()->GetTransfersView()->rowCount(), 2);

    // The window goes first, then the broker aborts both transfers; nobody
    // is left to log that, and nothing is touched that has gone.
    QPointer<CMainFrame> frame = console.Frame();
    frame->close();
    // The pointer turns null once the frame is destroyed. Waiting runs the event loop, which a
    // deferred deletion needs, and makes sure the window has gone before the broker stops.
    QTRY_VERIFY(frame.isNull());
    console.Stop();
    QCOMPARE(dispens::test::StoredRoot(), console.Root());
    // The upload never completed, so the target was not created.
    QVERIFY(!QFile::exists(console.PathOf(QStringLiteral("upload.bin"))));
}

void DispensAppTest::programServesOnChosenPort() {
    // A port that was free a moment ago, below the kernel's ephemeral range,
    // so that the clients the other tests start side by side, which take
    // ports from that range, cannot take it before the program binds it.
    std::uint16_t nPort = 0;
    // Seeded with the process id, so that test processes running together draw different ports.
    std::mt19937 random(static_cast<std::uint32_t>(::getpid()));
    for (int nTry = 0; nTry < 200 && nPort == 0; ++nTry) {
        // Gives 20000 to 31999, which stays below 32768, the usual low end of the ephemeral range.
        const auto nCandidate = static_cast<std::uint16_t>(20000 + random() % 12000);
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        QVERIFY(fd >= 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(nCandidate);
        // A successful bind shows that the port is free and ends the loop; the socket is closed at
        // once, since the program has to bind the port itself.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            nPort = nCandidate;
        }
        ::close(fd);
    }
    QVERIFY(nPort != 0);

    // Started in a directory with no profile anywhere: it serves that
    // directory.
    const QTemporaryDir config;
    const QTemporaryDir served;
    QFile file(served.filePath(QStringLiteral("boot.img")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("image");
    // Closing writes out what QFile has buffered. Without it the program could serve an empty
    // file.
    file.close();

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the program open its window on a machine without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Points at an empty directory, so the profile of the user running the tests is neither read
    // nor changed.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(served.path());
    program.start(QStringLiteral(DISPENS_PROGRAM),
                  {QStringLiteral("--port"), QString::number(nPort)});
    QVERIFY(program.waitForStarted());

    QByteArray content;
    bool bServed = false;
    // Asked again until it answers: the deadline only bounds a start that
    // never serves, so it is generous for a loaded machine.
    const QDeadlineTimer deadline(30000);
    while (!bServed && !deadline.hasExpired()) {
        // A request sent before the program has bound its port is lost, so each round starts over
        // with a new client and waits only 200 ms for an answer.
        TftpTestClient client(nPort);
        client.SendRequest(TftpTestClient::Rrq, "boot.img", "octet");
        TftpTestClient::Packet packet;
        if (client.Receive(packet, 200) && packet.opcode == TftpTestClient::Data) {
            content = packet.data;
            // The five bytes of "image" are fewer than 512, so the first block is also the last,
            // and this acknowledgement completes the transfer.
            client.SendAck(packet.block);
            bServed = true;
        }
        // Stops at once when the program has exited, instead of asking a dead port until the
        // deadline.
        QVERIFY(program.state() == QProcess::Running);
    }
    // Ended before the results are checked, so a failed check does not leave it running, and
    // waited for so that it has gone before its directories are removed.
    program.kill();
    program.waitForFinished();
    QVERIFY(bServed);
    QCOMPARE(content, QByteArray("image"));
}

void DispensAppTest::setupFailureText_data() {
    QTest::addColumn<int>("status");
    // Errors are negated errno values, and 0 means that none was reported.
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("text");
    QTest::newRow("serving") << int(CKestrinBroker::eSvcReady) << 0 << 69 << QString();
    QTest::newRow("port in use")
        << int(CKestrinBroker::eSvcPortInUse) << -EADDRINUSE << 69
        << "Not serving: UDP port 69 is in use by another program. Stop that program, or start "
           "dispens with --port N to use another port.";
    // The general failure status with this error must read the same as the port-in-use status: the
    // errno counts, not the status alone.
    QTest::newRow("address in use, told as a failure")
        << int(CKestrinBroker::eSvcSetupFailed) << -EADDRINUSE << 6969
        << "Not serving: UDP port 6969 is in use by another program. Stop that program, or "
           "start dispens with --port N to use another port.";
    QTest::newRow("privileged port")
        << int(CKestrinBroker::eSvcSetupFailed) << -EACCES << 69
        << "Not serving: UDP port 69 needs root or the CAP_NET_BIND_SERVICE capability. Start "
           "dispens with --port N to use a port from 1024 up.";
    QTest::newRow("not permitted") << int(CKestrinBroker::eSvcSetupFailed) << -EPERM << 69
                                   << "Not serving: UDP port 69 needs root or the "
                                      "CAP_NET_BIND_SERVICE capability. Start dispens with "
                                      "--port N to use a port from 1024 up.";
    // The reason comes from strerror, as its wording depends on the C library and the locale.
    QTest::newRow("another error")
        << int(CKestrinBroker::eSvcSetupFailed) << -EADDRNOTAVAIL << 69
        << QStringLiteral(
               "Not serving: UDP port 69 could not be opened (%1). Start dispens with "
               "--port N to use another port.")
               .arg(QString::fromLocal8Bit(std::strerror(EADDRNOTAVAIL)));
    // strerror(0) would describe success, so a failure without an error number needs wording of
    // its own.
    QTest::newRow("no error told")
        << int(CKestrinBroker::eSvcSetupFailed) << 0 << 69
        << "Not serving: UDP port 69 could not be opened (unknown error). Start dispens with "
           "--port N to use another port.";
}

// The status bar's line for each way Setup can fail.
void DispensAppTest::setupFailureText() {
    QFETCH(int, status);
    QFETCH(int, error);
    QFETCH(int, port);
    QFETCH(QString, text);
    QCOMPARE(dispens::SetupFailureText(static_cast<CKestrinBroker::eSvcSetupStatus>(status), error,
                                       port),
             text);
}

void DispensAppTest::setupHelp_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("port");
    // The port the notice may offer in place of the one that failed.
    QTest::addColumn<int>("otherPort");
    // Lines the notice holds, in this order.
    QTest::addColumn<QStringList>("lines");

    const QString otherPort = QStringLiteral(
        "\u2022 Serve on port 6969 for this run: devices must then ask on port "
        "6969.");
    QTest::newRow("serving") << int(CKestrinBroker::eSvcReady) << 0 << 69 << 0 << QStringList();
    // What a port below 1024 refused for lack of privilege says, by either error.
    const QStringList privileged{
        QStringLiteral("Only root, or a program given the CAP_NET_BIND_SERVICE capability, "
                       "may open UDP port 69 (ports below 1024 are privileged), and "
                       "dispens runs as an ordinary user."),
        QStringLiteral("\u2022 Let the installed service serve instead (without this "
                       "window): sudo systemctl start kestrind.socket"),
        QStringLiteral("\u2022 Give dispens the capability once, then start it again: sudo "
                       "setcap cap_net_bind_service=+ep /usr/bin/dispens"),
        otherPort};
    QTest::newRow("ordinary user on port 69")
        << int(CKestrinBroker::eSvcSetupFailed) << -EACCES << 69 << 6969 << privileged;
    QTest::newRow("not permitted")
        << int(CKestrinBroker::eSvcSetupFailed) << -EPERM << 69 << 6969 << privileged;
    QTest::newRow("port in use")
        << int(CKestrinBroker::eSvcPortInUse) << -EADDRINUSE << 69 << 6969
        << QStringList{QStringLiteral("Another program already serves UDP port 69, often the "
                                      "installed service kestrind."),
                       QStringLiteral("\u2022 Stop it, then start dispens again: sudo systemctl "
                                      "stop kestrind.socket kestrind.service"),
                       otherPort};
    // Offering the port that has just failed would help nobody, so the line about another port is
    // missing and the help must report 0 for it.
    QTest::newRow("the other port is the one that failed")
        << int(CKestrinBroker::eSvcPortInUse) << -EADDRINUSE << 6969 << 6969
        << QStringList{QStringLiteral("Another program already serves UDP port 6969, often the "
                                      "installed service kestrind."),
                       QStringLiteral("\u2022 Stop it, then start dispens again: sudo systemctl "
                                      "stop kestrind.socket kestrind.service")};
    QTest::newRow("another error")
        << int(CKestrinBroker::eSvcSetupFailed) << -EADDRNOTAVAIL << 69 << 6969
        << QStringList{QStringLiteral("UDP port 69 could not be opened: %1.")
                           .arg(QString::fromLocal8Bit(std::strerror(EADDRNOTAVAIL))),
                       otherPort};
}

// The notice for each way Setup can fail: why, and each way out, the
// capability command naming the program's own path.
void DispensAppTest::setupHelp() {
    QFETCH(int, status);
    QFETCH(int, error);
    QFETCH(int, port);
    QFETCH(int, otherPort);
    QFETCH(QStringList, lines);
    const dispens::SetupFailureHelp help =
        dispens::SetupHelp(static_cast<CKestrinBroker::eSvcSetupStatus>(status), error, port,
                           QStringLiteral("/usr/bin/dispens"), otherPort);
    // Blank lines are dropped before comparing, so the spacing of the notice is free while the
    // wording and order of its lines are fixed.
    QCOMPARE(help.strText.split(QLatin1Char('\n'), Qt::SkipEmptyParts), lines);
    // Works out from the expected lines whether a port is offered, as only that line says "for
    // this run". Port 69 in use expects 6969; port 6969 in use, with 6969 as the other port,
    // expects 0.
    const bool bOffered = std::any_of(lines.begin(), lines.end(), [](const QString& line) {
        return line.contains(QStringLiteral("for this run"));
    });
    QCOMPARE(help.nOtherPort, bOffered ? otherPort : 0);
}

void DispensAppTest::noticeOffersAnotherPort_data() {
    QTest::addColumn<bool>("privileged");
    QTest::addColumn<QString>("says");
    QTest::newRow("an ordinary user on port 69") << true << "sudo setcap cap_net_bind_service=+ep";
    QTest::newRow("a port in use") << false << "Another program already serves UDP port";
}

// The window keeps running, says in a notice why it does not serve and what
// helps, and its button serves on the other port for the run.
void DispensAppTest::noticeOffersAnotherPort() {
    QFETCH(bool, privileged);
    QFETCH(QString, says);

    // The order of these four matters, because they are destroyed in reverse and after the
    // console: the port and the capability first, then the thread leaves the namespace, and the
    // namespace goes last.
    std::unique_ptr<kestrin::test::NetNamespace> pNs;
    std::unique_ptr<kestrin::test::NetNamespace::Inside> pInside;
    std::unique_ptr<WithoutBindCapability> pWithout;
    std::unique_ptr<PortTaker> pTaken;
    int nPort = 0;
    if (privileged) {
        // A namespace of the test's own: port 69 is free in it, and its
        // unprivileged ports start at the kernel's default, 1024.
        pNs = std::make_unique<kestrin::test::NetNamespace>();
        // Where no namespace can be made, the test goes on in the host's network, and the checks
        // further down skip it if port 69 proves nothing there.
        if (pNs->Ready()) {
            pInside = std::make_unique<kestrin::test::NetNamespace::Inside>(*pNs);
            QVERIFY(pInside->Entered());
        }
        // The setting belongs to the network namespace, so it is read after entering. A value of
        // 69 or less would let the port open without the capability, and there would be no failure
        // to show.
        QFile start(QStringLiteral("/proc/sys/net/ipv4/ip_unprivileged_port_start"));
        if (start.open(QIODevice::ReadOnly) && start.readAll().trimmed().toInt() <= 69) {
            QSKIP("this host lets every user open port 69");
        }
        pWithout = std::make_unique<WithoutBindCapability>();
        nPort = 69;
    } else {
        pTaken = std::make_unique<PortTaker>();
        QVERIFY(pTaken->nPort > 0);
        nPort = pTaken->nPort;
    }
    // Probed after entering the namespace, so the port is free in the same network in which the
    // console will open it.
    const int nOther = FreePort();
    QVERIFY(nOther > 0);

    ConsoleFixture console;
    QVERIFY(console.Start(nPort, [nOther](CDispensApp& app) { app.SetFallbackPort(nOther); }));
    // Only the first attempt to open a port has to go without the capability. In the other row the
    // pointer is empty and this does nothing.
    pWithout.reset();
    // The row is about this one error, so any other outcome of the start leaves it nothing to
    // check.
    if (privileged && console.App().Broker().GetSetupError() != -EACCES) {
        QSKIP("port 69 opened without the capability here");
    }
    QVERIFY(console.App().Broker().GetStatus() != CKestrinBroker::eSvcReady);
    CMainFrame* pFrame = console.Frame();
    auto* pNotice = pFrame->findChild<QWidget*>(QStringLiteral("serviceNotice"));
    auto* pText = pFrame->findChild<QLabel*>(QStringLiteral("serviceNoticeText"));
    auto* pButton = pFrame->findChild<QPushButton*>(QStringLiteral("otherPortButton"));
    // The widgets are looked up by object name, and a missing one gives null, so this comes before
    // their first use.
    QVERIFY(pNotice && pText && pButton);
    QVERIFY(pNotice->isVisible());
    QVERIFY2(pText->text().contains(says), qPrintable(pText->text()));
    if (privileged) {
        // The command names this very program.
        QVERIFY2(pText->text().contains(QStringLiteral("sudo setcap cap_net_bind_service=+ep ") +
                                        QCoreApplication::applicationFilePath()),
                 qPrintable(pText->text()));
        QVERIFY(pText->text().contains(QStringLiteral("systemctl start kestrind.socket")));
    }
    QVERIFY(pButton->isVisible());
    QVERIFY2(pButton->text().contains(QString::number(nOther)), qPrintable(pButton->text()));

    // The click is delivered directly and the button's handler has run when this returns, so the
    // new status can be compared without waiting.
    QTest::mouseClick(pButton, Qt::LeftButton);
    QCOMPARE(console.App().Broker().GetStatus(), CKestrinBroker::eSvcReady);
    QCOMPARE(console.Port(), nOther);
    // isHidden looks at the notice's own state, whereas isVisible would also be false if just the
    // window around it were hidden.
    QVERIFY(pNotice->isHidden());
    QCOMPARE(IdleText(pFrame), QStringLiteral("Ready"));
    QVERIFY(pFrame->GetReachPane()->FullText().startsWith(QStringLiteral("Port %1").arg(nOther)));
    // It serves there: a request for a file of the root is answered.
    console.WriteFile(QStringLiteral("boot.img"), "image");
    TftpTestClient client(static_cast<std::uint16_t>(nOther));
    QByteArray content;
    QVERIFY(client.Download("boot.img", "octet", content));
    QCOMPARE(content, QByteArray("image"));
}

// Creates the QApplication that widgets need and runs the slots. The .moc file included after it
// holds the meta-object code of a class defined in a .cpp file, without which the test would not
// link.
QTEST_MAIN(DispensAppTest)
#include "tst_DispensApp.moc"
