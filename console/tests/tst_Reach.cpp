#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QNetworkInterface>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <string>
#include <vector>

#include "ConsoleFixture.h"
#include "ConsoleTest.h"
#include "DispensApp.h"
#include "MainFrame.h"
#include "NetNamespaces.h"
#include "ReachPane.h"

using dispens::ReachPane;
using dispens::test::ConsoleFixture;
using kestrin::test::NetNamespace;

namespace {

// The interfaces of the suite's namespace: two of a laptop's, with
// documentation addresses.
bool AddLaptopInterfaces(NetNamespace& ns) {
    ns.AddInterface("eth0", {"192.0.2.10/25", "192.0.2.11/25", "2001:db8::10/64"});
    ns.AddInterface("wlan0", {"192.0.2.130/25", "2001:db8::130/64"});
    return ns.Ready();
}

// Runs ip inside the namespace; whether it and everything before succeeded.
bool Ip(NetNamespace& ns, const std::vector<std::string>& words) {
    ns.Ip(words);
    return ns.Ready();
}

ReachPane* Pane(const ConsoleFixture& console) {
    return console.Frame()->GetReachPane();
}

}  // namespace

// The status bar's pane of where devices reach the console: the port and
// the addresses of each interface that is up, of the families and
// addresses the service listens on, following the interfaces as they
// change. Checked in a network namespace of known addresses, and on the
// host against what Qt reads of its interfaces.
class ReachTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void addressesOfANamespace_data();
    void addressesOfANamespace();
    void followsTheInterfaces();
    void hostAddressesAreShown();
    void hiddenWhileNotServing();

  private:
    // Skips, or fails under CI, when no namespace can be made here.
    bool NeedNamespace(const NetNamespace& ns);

    QTemporaryDir m_profile;
};

void ReachTest::initTestCase() {
    QVERIFY(m_profile.isValid());
    dispens::test::UseProfileDirectory(m_profile.path());
}

void ReachTest::init() {
    dispens::test::ClearProfile();
}

bool ReachTest::NeedNamespace(const NetNamespace& ns) {
    if (ns.Ready()) {
        return true;
    }
    if (dispens::test::RunsInCi()) {
        QTest::qFail("cannot make a network namespace here (needs root and iproute2)", __FILE__,
                     __LINE__);
    } else {
        QTest::qSkip("cannot make a network namespace here (needs root and iproute2)", __FILE__,
                     __LINE__);
    }
    return false;
}

void ReachTest::addressesOfANamespace_data() {
    QTest::addColumn<QStringList>("flags");
    // %1: the port.
    QTest::addColumn<QString>("expected");
    QTest::newRow("IPv4, the default")
        << QStringList() << "Port %1 · eth0 192.0.2.10, 192.0.2.11 · wlan0 192.0.2.130";
    QTest::newRow("dual stack") << QStringList{QStringLiteral("--dual-stack")}
                                << "Port %1 · eth0 192.0.2.10, 192.0.2.11, 2001:db8::10 · wlan0 "
                                   "192.0.2.130, 2001:db8::130";
    QTest::newRow("one IPv4 address")
        << QStringList{QStringLiteral("--address"), QStringLiteral("192.0.2.11")}
        << "Port %1 · eth0 192.0.2.11";
    QTest::newRow("one IPv6 address")
        << QStringList{QStringLiteral("--address"), QStringLiteral("2001:db8::130")}
        << "Port %1 · wlan0 2001:db8::130";
    QTest::newRow("two addresses")
        << QStringList{QStringLiteral("--address"), QStringLiteral("192.0.2.130"),
                       QStringLiteral("--address"), QStringLiteral("2001:db8::10")}
        << "Port %1 · eth0 2001:db8::10 · wlan0 192.0.2.130";
    QTest::newRow("an address of no interface that is up")
        << QStringList{QStringLiteral("--address"), QStringLiteral("127.0.0.1")}
        << "Port %1 · no address on an interface that is up";
}

void ReachTest::addressesOfANamespace() {
    QFETCH(QStringList, flags);
    QFETCH(QString, expected);
    NetNamespace ns;
    if (!NeedNamespace(ns)) {
        return;
    }
    QVERIFY(AddLaptopInterfaces(ns));
    const NetNamespace::Inside inside(ns);
    QVERIFY(inside.Entered());

    std::vector<std::string> args{"dispens"};
    for (const QString& flag : flags) {
        args.push_back(flag.toStdString());
    }
    ConsoleFixture console;
    QVERIFY(console.Start(0, [&args](CDispensApp& app) { app.SetCommandLine(args); }));
    QCOMPARE(console.App().Broker().GetStatus(), CKestrinBroker::eSvcReady);
    QVERIFY(Pane(console)->isVisible());
    QCOMPARE(Pane(console)->FullText(), expected.arg(console.Port()));
}

// An interface that comes up shows within a poll, and goes when it goes
// down; the loopback and the link-local addresses never show.
void ReachTest::followsTheInterfaces() {
    NetNamespace ns;
    if (!NeedNamespace(ns)) {
        return;
    }
    ns.AddInterface("eth0", {"192.0.2.10/25"});
    ns.AddInterface("wlan0", {"192.0.2.130/25"}, false);
    QVERIFY2(ns.Ready(), ns.Error().c_str());
    const NetNamespace::Inside inside(ns);
    QVERIFY(inside.Entered());
    ConsoleFixture console;
    QVERIFY(console.Start());
    const QString port = QStringLiteral("Port %1").arg(console.Port());
    QCOMPARE(Pane(console)->FullText(), port + QStringLiteral(" · eth0 192.0.2.10"));

    // Read at once, and then by the pane's own timer.
    QVERIFY(Ip(ns, {"link", "set", "wlan0p", "up"}));
    QVERIFY(Ip(ns, {"link", "set", "wlan0", "up"}));
    QTRY_COMPARE_WITH_TIMEOUT(Pane(console)->FullText(),
                              port + QStringLiteral(" · eth0 192.0.2.10 · wlan0 192.0.2.130"),
                              4 * ReachPane::kPollMs);
    QVERIFY(Ip(ns, {"addr", "add", "192.0.2.131/25", "dev", "wlan0"}));
    QTRY_COMPARE_WITH_TIMEOUT(
        Pane(console)->FullText(),
        port + QStringLiteral(" · eth0 192.0.2.10 · wlan0 192.0.2.130, 192.0.2.131"),
        4 * ReachPane::kPollMs);
    QVERIFY(Ip(ns, {"link", "set", "eth0", "down"}));
    QTRY_COMPARE_WITH_TIMEOUT(Pane(console)->FullText(),
                              port + QStringLiteral(" · wlan0 192.0.2.130, 192.0.2.131"),
                              4 * ReachPane::kPollMs);
    QVERIFY(Pane(console)->toolTip().contains(Pane(console)->FullText()));
}

// On the host itself: each interface Qt reports up and running, but the
// loopback, is shown with its IPv4 addresses (the console serves IPv4 by
// default), and no interface that is down.
void ReachTest::hostAddressesAreShown() {
    ConsoleFixture console;
    QVERIFY(console.Start());
    const QString text = Pane(console)->FullText();
    QVERIFY2(text.startsWith(QStringLiteral("Port %1 · ").arg(console.Port())), qPrintable(text));
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        QStringList ipv4;
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                ipv4 << entry.ip().toString();
            }
        }
        const auto flags = interface.flags();
        const bool bShown = flags.testFlag(QNetworkInterface::IsUp) &&
                            flags.testFlag(QNetworkInterface::IsRunning) &&
                            !flags.testFlag(QNetworkInterface::IsLoopBack) && !ipv4.isEmpty();
        const QString entry = QStringLiteral("· %1 ").arg(interface.name());
        QVERIFY2(text.contains(entry) == bShown,
                 qPrintable(QStringLiteral("%1 in \"%2\"").arg(interface.name(), text)));
        if (bShown) {
            QVERIFY2(text.contains(entry + ipv4.join(QStringLiteral(", "))), qPrintable(text));
        }
    }
}

void ReachTest::hiddenWhileNotServing() {
    // A port some other socket holds.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    QVERIFY(fd >= 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    socklen_t nLen = sizeof addr;
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    QCOMPARE(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &nLen), 0);
    ConsoleFixture console;
    const bool bStarted = console.Start(ntohs(addr.sin_port));
    ::close(fd);
    QVERIFY(bStarted);
    QCOMPARE(console.App().Broker().GetStatus(), CKestrinBroker::eSvcPortInUse);
    QVERIFY(Pane(console)->isHidden());
    QCOMPARE(Pane(console)->FullText(), QString());
}

QTEST_MAIN(ReachTest)
#include "tst_Reach.moc"
