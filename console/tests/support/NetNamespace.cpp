/*
 * Makes a network namespace with the ip command and lets a thread step into it. The constructor
 * creates it and the destructor deletes it; both go through Run, as does Ip, which aims a command
 * at the namespace by name. Inside works without the command: it switches the calling thread with
 * setns and keeps a descriptor of the namespace it came from for the way back.
 */
#include "NetNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

namespace dispens::test {

// The process id keeps test programs running side by side apart. Within one process the tags of
// living objects must differ, since the constructor deletes a namespace of the same name first.
NetNamespace::NetNamespace(const QString& strTag)
    : m_strName(
          QStringLiteral("dispens-%1-%2").arg(strTag).arg(QCoreApplication::applicationPid())) {
    // A namespace of that name left by a run that was killed goes first.
    Run({QStringLiteral("netns"), QStringLiteral("del"), m_strName});
    // A new namespace has its loopback down, so it counts as ready only once that is up too.
    m_bReady = Run({QStringLiteral("netns"), QStringLiteral("add"), m_strName}) &&
               Ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                   QStringLiteral("up")});
}

NetNamespace::~NetNamespace() {
    Run({QStringLiteral("netns"), QStringLiteral("del"), m_strName});
}

// Blocks for up to 5 seconds for the start and 20 for the end. A missing ip program, a timeout, a
// crash and a nonzero exit code all come back as false.
bool NetNamespace::Run(const QStringList& args) {
    QProcess ip;
    ip.setProcessChannelMode(QProcess::MergedChannels);
    ip.start(QStringLiteral("ip"), args);
    if (!ip.waitForStarted(5000)) {
        return false;
    }
    if (!ip.waitForFinished(20000)) {
        ip.kill();
        // Waits for the killed process to end, as a QProcess should not be destroyed while its
        // program runs.
        ip.waitForFinished();
        return false;
    }
    return ip.exitStatus() == QProcess::NormalExit && ip.exitCode() == 0;
}

bool NetNamespace::Ip(const QStringList& args) const {
    return Run(QStringList{QStringLiteral("-n"), m_strName} + args);
}

bool NetNamespace::AddInterface(const QString& strName, const QStringList& addresses,
                                bool bUp) const {
    // Linux limits interface names to 15 characters, so strName may have at most 14.
    const QString peer = strName + QLatin1Char('p');
    if (!Ip({QStringLiteral("link"), QStringLiteral("add"), strName, QStringLiteral("type"),
             QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), peer})) {
        return false;
    }
    for (const QString& address : addresses) {
        QStringList args{QStringLiteral("addr"), QStringLiteral("add"), address,
                         QStringLiteral("dev"), strName};
        if (address.contains(QLatin1Char(':'))) {
            args << QStringLiteral("nodad");
        }
        // A failure leaves the pair and the addresses set so far in place; they go with the
        // namespace.
        if (!Ip(args)) {
            return false;
        }
    }
    if (!bUp) {
        return true;
    }
    return Ip({QStringLiteral("link"), QStringLiteral("set"), peer, QStringLiteral("up")}) &&
           Ip({QStringLiteral("link"), QStringLiteral("set"), strName, QStringLiteral("up")});
}

// Opens thread-self because a namespace belongs to a thread: the process-wide path would give the
// main thread's.
NetNamespace::Inside::Inside(const NetNamespace& ns)
    : m_fdHome(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
    const QByteArray path = QFile::encodeName(QStringLiteral("/run/netns/") + ns.Name());
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    // setns comes last, so a failure of any condition leaves the thread where it was and Entered()
    // false.
    m_bEntered = ns.Ready() && fd >= 0 && m_fdHome >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
}

// Has to run on the thread that made the object, since setns moves only its caller.
NetNamespace::Inside::~Inside() {
    if (m_bEntered) {
        ::setns(m_fdHome, CLONE_NEWNET);
    }
    if (m_fdHome >= 0) {
        ::close(m_fdHome);
    }
}

}  // namespace dispens::test
