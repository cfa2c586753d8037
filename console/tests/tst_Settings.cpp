/*
 * Drives a console inside the test process and checks serving settings in three places: the
 * dialog, the profile and the answer on the wire. In the central test ChangeInDialog fills the
 * modal dialog, CheckProbe asks over TFTP through an Asker and compares the reply as a short text,
 * then the profile is read back and a second console answers the same probe. The other tests read
 * the broker's policies, load a profile directly or build the dialog alone. They share one
 * temporary profile directory, set by initTestCase and cleared by init before each row.
 */
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>
#include <QVariantMap>
#include <QtEndian>
#include <string>
#include <vector>

#include <kestrin/ServerPolicy.h>

#include "ConsoleFixture.h"
#include "ConsoleTest.h"
#include "DispensApp.h"
#include "MainFrame.h"
#include "ServingSettings.h"
#include "SettingsDlg.h"

using dispens::ServingSettings;
using dispens::test::ConsoleFixture;
using Mode = kestrin::ServerPolicy::WriteMode;

namespace {

// Unscoped, so that the values compare directly with the quint16 read off the wire and serve as
// its case labels.
enum Opcode : quint16 { Rrq = 1, Wrq = 2, Data = 3, Ack = 4, Error = 5, Oack = 6 };

// The first answer to one request.
struct Answer {
    // Stays 0, which no enumerator has, when Ask gives up before it has read a reply.
    quint16 opcode = 0;
    quint16 code = 0;  // an ERROR's code
    QString options;   // an OACK's as "name=value" words, in its order
    QString from;      // the address it came from
};

// A request of its own socket, bound to bind, sent to server on the
// console's port; the socket stays open, so that the transfer it started
// stays live, while the object lives.
class Asker {
  public:
    // Port 0 lets the system pick a free port, so several Askers can stand side by side as
    // separate clients. A constructor can't return the outcome of the bind, so it is kept for Ask
    // to check.
    explicit Asker(const QHostAddress& bind = QHostAddress(QHostAddress::LocalHost)) {
        m_bBound = m_socket.bind(bind, 0);
    }

    // Waits while the Qt event loop runs, so that the engine can answer.
    bool Ask(const QHostAddress& server, quint16 nPort, quint16 opcode, const QByteArray& name,
             const QList<QByteArray>& options, Answer& answer) {
        // The opcode comes first, in network byte order, then the name, the mode and the options
        // as strings that each end in a zero byte. A plain request for "image.bin" is 2 + 10 + 6 =
        // 18 bytes long. The options come in as one flat list, a name followed by its value.
        QByteArray request(2, '\0');
        qToBigEndian(opcode, request.data());
        request += name + '\0' + "octet" + '\0';
        for (const QByteArray& option : options) {
            request += option + '\0';
        }
        // Tested from left to right: an unbound socket or a failed send, where writeDatagram
        // returns -1, gives up at once, and the five seconds are spent only on a request that went
        // out.
        if (!m_bBound || m_socket.writeDatagram(request, server, nPort) != request.size() ||
            !QTest::qWaitFor([this] { return m_socket.hasPendingDatagrams(); }, 5000)) {
            return false;
        }
        QHostAddress from;
        // Sized from the waiting datagram, because readDatagram drops what doesn't fit the buffer
        // and an OACK would lose its last options.
        QByteArray reply(static_cast<int>(m_socket.pendingDatagramSize()), '\0');
        // An ERROR's code takes bytes 2 and 3, so a shorter reply can't be read further. A failed
        // read returns -1 and ends here as well.
        if (m_socket.readDatagram(reply.data(), reply.size(), &from) < 4) {
            return false;
        }
        answer.opcode = qFromBigEndian<quint16>(reply.constData());
        // In DATA and ACK the same two bytes hold a block number, which is no error code, so the
        // code stays 0 for them.
        answer.code = answer.opcode == Error ? qFromBigEndian<quint16>(reply.constData() + 2) : 0;
        answer.from = QHostAddress(from.toIPv4Address()).toString();
        // The text made above suits an IPv4 sender; an IPv6 sender's own form replaces it.
        if (from.protocol() == QAbstractSocket::IPv6Protocol) {
            answer.from = from.toString();
        }
        if (answer.opcode == Oack) {
            // The zero byte after the last value leaves an empty word at the end of the split.
            // "blksize", "1024" and that empty word make three: the loop takes the pair at 0 and
            // stops at 2, since 2 + 1 is not below 3.
            const QList<QByteArray> words = reply.mid(2).split('\0');
            QStringList pairs;
            for (int i = 0; i + 1 < words.size(); i += 2) {
                pairs << QString::fromLatin1(words[i] + '=' + words[i + 1]);
            }
            answer.options = pairs.join(QLatin1Char(' '));
        }
        return true;
    }

  private:
    QUdpSocket m_socket;
    bool m_bBound = false;
};

// How a row's setting shows in the next request.
enum class Probe {
    OptionsAsked,    // a download asking for blksize, windowsize and tsize
    Download,        // a plain download of a file the root has
    UploadExisting,  // an upload over a file the root has
    UploadNew,       // an upload of a new file, announcing 5000 bytes
    Ipv6Download,    // a plain download over IPv6 loopback
    ArrivalAddress,  // a plain download asked of 127.0.0.2
    SecondDownload,  // a plain download while the same client runs one
};

// Picks the setter by the widget's class, so that a data row needs no more than an object name and
// a value. A failing check here marks the test as failed but returns from this function alone; the
// caller goes on with its next field.
void SetField(QWidget* pDialog, const QString& name, const QVariant& value) {
    auto* pField = pDialog->findChild<QObject*>(name);
    QVERIFY2(pField, qPrintable(name));
    if (auto* pBox = qobject_cast<QCheckBox*>(pField)) {
        pBox->setChecked(value.toBool());
    } else if (auto* pSpin = qobject_cast<QSpinBox*>(pField)) {
        pSpin->setValue(value.toInt());
    } else if (auto* pCombo = qobject_cast<QComboBox*>(pField)) {
        // Selects by the item's data, not by its position or text, so a row can pass a Mode as its
        // int. findData gives -1 when no item carries the value, which leaves the box without a
        // selection and fails the next check.
        pCombo->setCurrentIndex(pCombo->findData(value.toInt()));
        QVERIFY(pCombo->currentIndex() >= 0);
    } else if (auto* pEdit = qobject_cast<QLineEdit*>(pField)) {
        pEdit->setText(value.toString());
    } else {
        QFAIL(qPrintable(name + QStringLiteral(" is no field")));
    }
}

// The braces build the object in the caller's place, which is needed because a QSettings is a
// QObject and can't be copied. Here "dispens" is the organization, and no application name is
// given.
QSettings Profile() {
    return {QSettings::IniFormat, QSettings::UserScope, QStringLiteral("dispens")};
}

}  // namespace

// The serving settings: what the dialog changes is in force for the next
// request (through the loopback, as a device would see it), the profile
// keeps it, and the next start serves with it; a profile that never changed
// a setting serves as the console always did, and the command line wins
// over the profile for its run.
class SettingsTest : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test calls this once before the first test, and init() before each test function and
    // again before each of its data rows.
    void initTestCase();
    void init();
    // A slot whose name ends in _data is no test itself: it fills the table for the slot named
    // like it, which then runs once a row.
    void eachSettingStoredAndApplied_data();
    void eachSettingStoredAndApplied();
    void untouchedProfileKeepsTheDefaults();
    void commandLineWinsForItsRun();
    void unreadableValuesKeepTheirDefaults_data();
    void unreadableValuesKeepTheirDefaults();
    void dialogRefusesWhatNoSwitchTakes_data();
    void dialogRefusesWhatNoSwitchTakes();
    void everySwitchSaysWhatItDoes_data();
    void everySwitchSaysWhatItDoes();

  private:
    // Opens Options > Serving Settings, sets the fields and presses OK.
    static void ChangeInDialog(const ConsoleFixture& console, const QVariantMap& fields);
    // Makes the probe's request and checks its answer.
    static void CheckProbe(const ConsoleFixture& console, Probe eProbe, const QString& expected);

    // Belongs to the test object, so it outlasts the consoles, which are locals of the tests.
    QTemporaryDir m_profile;
};

// Has to come before the first console and the first Profile(), so that both work in the temporary
// directory. If the directory can't be made, the check fails and Qt Test runs none of the tests.
void SettingsTest::initTestCase() {
    QVERIFY(m_profile.isValid());
    dispens::test::UseProfileDirectory(m_profile.path());
}

// The tests compare the whole [Serving] group or expect defaults, so keys left by an earlier row
// would fail a later one: Options from "TFTP options on" would still be there in the row that
// expects no key.
void SettingsTest::init() {
    dispens::test::ClearProfile();
}

// trigger() comes back only when the modal dialog has closed, so the work on the dialog is queued
// first: the zero timer fires inside the dialog's own loop. The lambda may hold bPressed and
// fields by reference because this function is still waiting in trigger() when it runs.
void SettingsTest::ChangeInDialog(const ConsoleFixture& console, const QVariantMap& fields) {
    bool bPressed = false;
    QTimer::singleShot(0, console.Frame(), [&] {
        QWidget* pDialog = QApplication::activeModalWidget();
        // With no dialog or another one in front, bPressed stays false and the last check reports
        // it.
        if (pDialog == nullptr ||
            pDialog->objectName() != QStringLiteral("servingSettingsDialog")) {
            return;
        }
        // A QVariantMap runs in key order, not in the order a row lists its fields:
        // servingBlksizeMax is set before servingOptions. A row therefore can't count on one field
        // being set ahead of another.
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            SetField(pDialog, it.key(), it.value());
        }
        auto* pButtons = pDialog->findChild<QDialogButtonBox*>(QStringLiteral("servingButtons"));
        QPushButton* pOk = pButtons->button(QDialogButtonBox::Ok);
        // Clicking a disabled button does nothing, and trigger() would then wait for a dialog that
        // nobody closes. So the state is noted first, and a refused dialog is closed without OK.
        bPressed = pOk->isEnabled();
        if (bPressed) {
            pOk->click();
        } else {
            pDialog->close();
        }
    });
    console.Frame()->findChild<QAction*>(QStringLiteral("actionServingSettings"))->trigger();
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QVERIFY2(bPressed, "the dialog took its fields");
}

// expected: "OACK <options>", "DATA", "ACK", "ERROR <code>", "DATA from <address>".
void SettingsTest::CheckProbe(const ConsoleFixture& console, Probe eProbe,
                              const QString& expected) {
    const QHostAddress loopback(QHostAddress::LocalHost);
    const quint16 nPort = console.Port();
    Asker asker;
    // Declared out here, not in its case, so that its socket stays open while asker sends the
    // second request.
    Asker other;
    Answer answer;
    bool bAnswered = false;
    switch (eProbe) {
        case Probe::OptionsAsked:
            bAnswered = asker.Ask(loopback, nPort, Rrq, "image.bin",
                                  {"blksize", "1432", "windowsize", "16", "tsize", "0"}, answer);
            break;
        case Probe::Download:
            bAnswered = asker.Ask(loopback, nPort, Rrq, "image.bin", {}, answer);
            break;
        case Probe::UploadExisting:
            bAnswered = asker.Ask(loopback, nPort, Wrq, "image.bin", {}, answer);
            break;
        case Probe::UploadNew:
            // The announced size lets the server refuse the upload in its first answer, so no data
            // has to be sent.
            bAnswered = asker.Ask(loopback, nPort, Wrq, "new.bin", {"tsize", "5000"}, answer);
            break;
        case Probe::Ipv6Download: {
            // Bound to the IPv6 loopback because a socket bound to an IPv4 address can't send
            // there. It may close at the end of the case, since the answer has been copied out by
            // then.
            Asker v6{QHostAddress(QHostAddress::LocalHostIPv6)};
            bAnswered = v6.Ask(QHostAddress(QHostAddress::LocalHostIPv6), nPort, Rrq, "image.bin",
                               {}, answer);
            break;
        }
        case Probe::ArrivalAddress:
            bAnswered = asker.Ask(QHostAddress(QStringLiteral("127.0.0.2")), nPort, Rrq,
                                  "image.bin", {}, answer);
            break;
        case Probe::SecondDownload: {
            Answer first;
            // The first download must really have begun, or an ERROR for the second would say
            // nothing about a limit. Its block is never acknowledged, so the transfer is still
            // under way when the second request arrives.
            QVERIFY(other.Ask(loopback, nPort, Rrq, "image.bin", {}, first));
            QCOMPARE(first.opcode, quint16(Data));
            bAnswered = asker.Ask(loopback, nPort, Rrq, "image.bin", {}, answer);
            break;
        }
    }
    // Silence is a failure of its own here, kept apart from an ERROR, which is an answer some rows
    // expect.
    QVERIFY2(bAnswered, "no answer");
    QString got;
    switch (answer.opcode) {
        case Oack:
            got = QStringLiteral("OACK ") + answer.options;
            break;
        case Data:
            got = QStringLiteral("DATA");
            break;
        case Ack:
            got = QStringLiteral("ACK");
            break;
        case Error:
            got = QStringLiteral("ERROR %1").arg(answer.code);
            break;
        default:
            // An opcode without a word of its own still shows up, by its number, in the failed
            // comparison.
            got = QStringLiteral("opcode %1").arg(answer.opcode);
    }
    if (expected.contains(QStringLiteral(" from "))) {
        got += QStringLiteral(" from ") + answer.from;
    }
    QCOMPARE(got, expected);
}

void SettingsTest::eachSettingStoredAndApplied_data() {
    QTest::addColumn<QVariantMap>("fields");  // the dialog's fields by name
    QTest::addColumn<QVariantMap>("stored");  // the profile's [Serving] keys afterwards
    // A Probe as its int; the test casts it back.
    QTest::addColumn<int>("probe");
    QTest::addColumn<QString>("answer");

    const auto on = QVariant(true);
    // The request asks for blksize 1432, windowsize 16 and tsize 0. The first two are granted as
    // asked, and tsize is answered with the file's 1000 bytes. The expected text follows the order
    // of the answer, which puts tsize before windowsize, unlike the request.
    QTest::newRow("TFTP options on")
        << QVariantMap{{"servingOptions", on}} << QVariantMap{{"Options", "true"}}
        << int(Probe::OptionsAsked) << "OACK blksize=1432 tsize=1000 windowsize=16";
    // A maximum cuts down what is asked instead of refusing it: 1432 becomes 1024 here, and in the
    // next row a window of 16 becomes 4 while the block size stays 1432.
    QTest::newRow("blksize-max") << QVariantMap{{"servingOptions", on}, {"servingBlksizeMax", 1024}}
                                 << QVariantMap{{"Options", "true"}, {"BlksizeMax", "1024"}}
                                 << int(Probe::OptionsAsked)
                                 << "OACK blksize=1024 tsize=1000 windowsize=16";
    QTest::newRow("windowsize-max")
        << QVariantMap{{"servingOptions", on}, {"servingWindowsizeMax", 4}}
        << QVariantMap{{"Options", "true"}, {"WindowsizeMax", "4"}} << int(Probe::OptionsAsked)
        << "OACK blksize=1432 tsize=1000 windowsize=4";
    // A setting at its default leaves no key in the profile. The options asked for are ignored, so
    // the first data block comes at once instead of an OACK.
    QTest::newRow("TFTP options off, the default")
        << QVariantMap{{"servingOptions", false}} << QVariantMap{} << int(Probe::OptionsAsked)
        << "DATA";
    // The combo box works with the Mode's number, but the profile keeps a word. The probe uploads
    // a new file, so the refusal can't come from a file that exists.
    QTest::newRow("uploads off") << QVariantMap{{"servingWrites", int(Mode::Off)}}
                                 << QVariantMap{{"Writes", "off"}} << int(Probe::UploadNew)
                                 << "ERROR 2";
    QTest::newRow("uploads create new files only")
        << QVariantMap{{"servingWrites", int(Mode::Create)}} << QVariantMap{{"Writes", "create"}}
        << int(Probe::UploadExisting) << "ERROR 6";
    QTest::newRow("uploads replace, the default")
        << QVariantMap{{"servingWrites", int(Mode::Replace)}} << QVariantMap{}
        << int(Probe::UploadExisting) << "ACK";
    // "4K" is 4 * 1024 and is stored as 4096, which the announced 5000 bytes exceed. The options
    // have to be on as well, because the size is announced through the tsize option.
    QTest::newRow("upload limit") << QVariantMap{{"servingOptions", on}, {"servingMaxUpload", "4K"}}
                                  << QVariantMap{{"Options", "true"}, {"MaxUpload", "4096"}}
                                  << int(Probe::UploadNew) << "ERROR 3";
    QTest::newRow("dual stack") << QVariantMap{{"servingDualStack", on}}
                                << QVariantMap{{"DualStack", "true"}} << int(Probe::Ipv6Download)
                                << "DATA";
    QTest::newRow("reply from the arrival address")
        << QVariantMap{{"servingReplyFromArrival", on}} << QVariantMap{{"ReplyFromArrival", "true"}}
        << int(Probe::ArrivalAddress) << "DATA from 127.0.0.2";
    QTest::newRow("reply from the address routing picks, the default")
        << QVariantMap{{"servingReplyFromArrival", false}} << QVariantMap{}
        << int(Probe::ArrivalAddress) << "DATA from 127.0.0.1";
    QTest::newRow("deny") << QVariantMap{{"servingDeny", "127.0.0.0/8"}}
                          << QVariantMap{{"Deny", "127.0.0.0/8"}} << int(Probe::Download)
                          << "ERROR 2";
    QTest::newRow("allow others only")
        << QVariantMap{{"servingAllow", "192.0.2.0/24 2001:db8::/32"}}
        << QVariantMap{{"Allow", "192.0.2.0/24, 2001:db8::/32"}} << int(Probe::Download)
        << "ERROR 2";
    // One rule with two probes: the client is within AllowRead, which lets its download through in
    // the next row but does not open uploads to it.
    QTest::newRow("allow downloads only, an upload")
        << QVariantMap{{"servingAllowRead", "127.0.0.0/8"}}
        << QVariantMap{{"AllowRead", "127.0.0.0/8"}} << int(Probe::UploadNew) << "ERROR 2";
    QTest::newRow("allow downloads only, a download")
        << QVariantMap{{"servingAllowRead", "127.0.0.0/8"}}
        << QVariantMap{{"AllowRead", "127.0.0.0/8"}} << int(Probe::Download) << "DATA";
    QTest::newRow("transfers per client")
        << QVariantMap{{"servingMaxPerClient", 1}} << QVariantMap{{"MaxPerClient", "1"}}
        << int(Probe::SecondDownload) << "ERROR 0";
    QTest::newRow("transfers in all")
        << QVariantMap{{"servingMaxTransfers", 1}} << QVariantMap{{"MaxTransfers", "1"}}
        << int(Probe::SecondDownload) << "ERROR 0";
}

void SettingsTest::eachSettingStoredAndApplied() {
    QFETCH(QVariantMap, fields);
    QFETCH(QVariantMap, stored);
    QFETCH(int, probe);
    QFETCH(QString, answer);
    const auto eProbe = static_cast<Probe>(probe);

    {
        // The block ends this console before the profile is read and before the second console
        // starts on it.
        ConsoleFixture console;
        QVERIFY(console.Start());
        // 1000 bytes give the tsize the OACK rows expect, and they take more than one 512-byte
        // block, so a download stays open after its first DATA.
        console.WriteFile(QStringLiteral("image.bin"), dispens::test::PatternContent(1000));
        const quint16 nPort = console.Port();
        ChangeInDialog(console, fields);
        // Where the change opened the port anew, it is the same port.
        QCOMPARE(console.Port(), nPort);
        // In force for the next request.
        CheckProbe(console, eProbe, answer);
    }

    QSettings profile = Profile();
    profile.beginGroup(QStringLiteral("Serving"));
    QVariantMap written;
    // The whole group is collected, so a key too many fails the row just as a missing one does.
    for (const QString& key : profile.childKeys()) {
        const QVariant value = profile.value(key);
        written.insert(key, value.typeId() == QMetaType::QStringList
                                ? value.toStringList().join(QStringLiteral(", "))
                                : value.toString());
    }
    profile.endGroup();
    QCOMPARE(written, stored);

    // And what the profile keeps is what the next start serves with.
    ConsoleFixture console;
    // No dialog is opened this time, so the settings can come from the profile alone. The port may
    // be another one, as CheckProbe asks this console for its own.
    QVERIFY(console.Start());
    console.WriteFile(QStringLiteral("image.bin"), dispens::test::PatternContent(1000));
    CheckProbe(console, eProbe, answer);
}

// A profile that never changed a setting: options off, uploads replace,
// IPv4 only, replies from the address routing picks, no rules, no limits;
// and nothing of them is written at exit.
void SettingsTest::untouchedProfileKeepsTheDefaults() {
    {
        ConsoleFixture console;
        QVERIFY(console.Start());
        // Both references point into the broker, so they are used only inside this block, while
        // the console lives.
        const kestrin::ServerPolicy& policy = console.App().Broker().GetPolicy();
        const kestrin::NetworkPolicy& network = console.App().Broker().GetNetworkPolicy();
        QVERIFY(!policy.bOptions);
        QCOMPARE(policy.eWrites, Mode::Replace);
        QCOMPARE(policy.nMaxUpload, 0U);
        QVERIFY(!network.bDualStack);
        QVERIFY(!network.bReplyFromArrival);
        QVERIFY(network.access.IsEmpty());
        QCOMPARE(network.nMaxTransfers, 0U);
        QCOMPARE(network.nMaxPerClient, 0U);
        QVERIFY(console.App().StoredServingSettings() == dispens::DefaultServingSettings());
    }
    QSettings profile = Profile();
    profile.beginGroup(QStringLiteral("Serving"));
    // Read after the console is gone, so that keys written on its way out would be seen.
    QCOMPARE(profile.childKeys(), QStringList());
}

// A flag given wins over the profile for the run, the profile speaks where
// the command line says nothing, and what is written back is the profile's.
void SettingsTest::commandLineWinsForItsRun() {
    {
        // Destroying a QSettings writes its pending changes, so the block makes sure that the
        // values are in the file before the console starts.
        QSettings profile = Profile();
        profile.setValue(QStringLiteral("Serving/Options"), QStringLiteral("true"));
        profile.setValue(QStringLiteral("Serving/Writes"), QStringLiteral("create"));
        profile.setValue(QStringLiteral("Serving/Deny"), QStringLiteral("192.0.2.7"));
    }
    {
        ConsoleFixture console;
        // The flags cover two cases: --no-options contradicts the profile and --deny names a
        // further address. Writes is left out, so "create" has to come from the profile.
        QVERIFY(console.Start(0, [](CDispensApp& app) {
            app.SetCommandLine({"dispens", "--no-options", "--deny", "198.51.100.0/24"});
        }));
        const kestrin::ServerPolicy& policy = console.App().Broker().GetPolicy();
        QVERIFY(!policy.bOptions);
        QCOMPARE(policy.eWrites, Mode::Create);
        const auto rules = ServingSettings::Of(policy, console.App().Broker().GetNetworkPolicy());
        // Deny rules add up instead of replacing each other: the profile's address comes first,
        // then the one from the command line.
        QCOMPARE(rules.deny,
                 (QStringList{QStringLiteral("192.0.2.7"), QStringLiteral("198.51.100.0/24")}));
        // The stored settings still have the options on, although this run serves without them.
        QVERIFY(console.App().StoredServingSettings().bOptions);
    }
    QSettings profile = Profile();
    QCOMPARE(profile.value(QStringLiteral("Serving/Options")).toString(), QStringLiteral("true"));
    QCOMPARE(profile.value(QStringLiteral("Serving/Deny")).toString(), QStringLiteral("192.0.2.7"));
}

void SettingsTest::unreadableValuesKeepTheirDefaults_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    // The blksize option allows no value below 8, so 7 is the nearest one that is refused.
    QTest::newRow("block size too small") << "BlksizeMax"
                                          << "7";
    QTest::newRow("block size not a number") << "BlksizeMax"
                                             << "big";
    QTest::newRow("window of none") << "WindowsizeMax"
                                    << "0";
    QTest::newRow("no such write mode") << "Writes"
                                        << "sometimes";
    QTest::newRow("options neither on nor off") << "Options"
                                                << "maybe";
    // A number out of range is dropped, not cut to the largest allowed one, because the result has
    // to equal the defaults.
    QTest::newRow("limit past the flags' range") << "MaxTransfers"
                                                 << "1000001";
    QTest::newRow("upload limit below zero") << "MaxUpload"
                                             << "-1";
    QTest::newRow("no prefix") << "Allow"
                               << "192.0.2.1/24";
}

void SettingsTest::unreadableValuesKeepTheirDefaults() {
    QFETCH(QString, key);
    QFETCH(QString, value);
    QSettings profile = Profile();
    profile.setValue(QStringLiteral("Serving/") + key, value);
    // Comparing all the settings at once shows that the bad value changes neither its own setting
    // nor another.
    QVERIFY(dispens::LoadServingSettings(profile) == dispens::DefaultServingSettings());
}

void SettingsTest::dialogRefusesWhatNoSwitchTakes_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    QTest::newRow("upload limit") << "servingMaxUpload"
                                  << "12Q"
                                  << "Largest upload: '12Q' is not a size.";
    // The first prefix is good, so the message has to pick out the second.
    QTest::newRow("allow") << "servingAllow"
                           << "192.0.2.0/24 192.0.2.1/24"
                           << "Allow: '192.0.2.1/24' is not a prefix.";
    QTest::newRow("deny") << "servingDeny"
                          << "router"
                          << "Deny: 'router' is not a prefix.";
}

// OK waits while a field holds what no switch takes, and a line says which
// and what to give instead.
void SettingsTest::dialogRefusesWhatNoSwitchTakes() {
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, error);
    // The dialog is never shown and no event loop runs: setText reaches the checks through direct
    // signals, so the button and the message can be read at once.
    CServingSettingsDlg dialog(dispens::DefaultServingSettings());
    auto* pEdit = dialog.findChild<QLineEdit*>(field);
    QVERIFY(pEdit);
    QPushButton* pOk = dialog.findChild<QDialogButtonBox*>(QStringLiteral("servingButtons"))
                           ->button(QDialogButtonBox::Ok);
    auto* pError = dialog.findChild<QLabel*>(QStringLiteral("servingError"));
    // The defaults have to be accepted first, or a disabled OK further down would prove nothing
    // about the text.
    QVERIFY(pOk->isEnabled());
    pEdit->setText(text);
    QVERIFY(!pOk->isEnabled());
    QVERIFY2(pError->text().startsWith(error), qPrintable(pError->text()));
    // An empty field is valid, so clearing it must enable OK again and remove the message.
    pEdit->clear();
    QVERIFY(pOk->isEnabled());
    QCOMPARE(pError->text(), QString());
}

void SettingsTest::everySwitchSaysWhatItDoes_data() {
    QTest::addColumn<QString>("field");
    // The object names are written out, so a field added to the dialog is tested only once its
    // name is added here.
    for (const char* pszName :
         {"servingOptions", "servingBlksizeMax", "servingWindowsizeMax", "servingWrites",
          "servingMaxUpload", "servingDualStack", "servingReplyFromArrival", "servingAllow",
          "servingAllowRead", "servingDeny", "servingMaxTransfers", "servingMaxPerClient"}) {
        QTest::newRow(pszName) << QString::fromLatin1(pszName);
    }
}

void SettingsTest::everySwitchSaysWhatItDoes() {
    QFETCH(QString, field);
    CServingSettingsDlg dialog(dispens::DefaultServingSettings());
    auto* pField = dialog.findChild<QWidget*>(field);
    QVERIFY(pField);
    // More than 20 characters rules out a missing tooltip or one that is just a word or two.
    QVERIFY(pField->toolTip().size() > 20);
    // The same words stand in the dialog, for a reader without a mouse:
    // the tooltip is the text of one of its labels.
    bool bShown = false;
    for (const QLabel* pLabel : dialog.findChildren<QLabel*>()) {
        bShown = bShown || pLabel->text() == pField->toolTip();
    }
    QVERIFY(bShown);
}

// Q_OBJECT stands in a .cpp file here, so moc's output has to be included below for the class to
// link.
QTEST_MAIN(SettingsTest)
#include "tst_Settings.moc"
