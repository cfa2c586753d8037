/*
 * Turns the outcome of the broker's Setup into words for the operator: a short message saying what
 * failed, and a longer help text with commands to run and, where one fits, another port to serve
 * on. Both work only from the status, the negative errno and the port asked for. Each returns
 * empty when the broker is ready, then settles a negative port through the service entry, and only
 * after that tells a port in use, a missing privilege and other errors apart.
 */
#include "SetupFailureText.h"

#include <cerrno>
#include <cstring>

#include <kestrin/platform/ServicePort.h>

namespace dispens {

QString SetupFailureText(const CKestrinBroker& broker, int nPort) {
    return SetupFailureText(broker.GetStatus(), broker.GetSetupError(), nPort);
}

QString SetupFailureText(CKestrinBroker::eSvcSetupStatus eStatus, int nSetupError, int nPort) {
    if (eStatus == CKestrinBroker::eSvcReady) {
        return {};
    }
    // The lookup lets the messages below name a real port. If it gives a negative number too,
    // there is none to print, so the missing entry is reported ahead of any errno.
    if (nPort < 0) {
        nPort = platform::TftpServicePort();
        if (nPort < 0) {
            return QStringLiteral(
                "Not serving: the services database has no \"tftp\"/\"udp\" entry. "
                "Install netbase, or start dispens with --port N.");
        }
    }

    // On Linux a setup error of -98 becomes 98, EADDRINUSE. Zero or a positive setup error matches
    // no errno below and, unless the status says the port is in use, ends as "unknown error".
    const int nError = -nSetupError;
    if (eStatus == CKestrinBroker::eSvcPortInUse || nError == EADDRINUSE) {
        return QStringLiteral(
                   "Not serving: UDP port %1 is in use by another program. Stop that "
                   "program, or start dispens with --port N to use another port.")
            .arg(nPort);
    }
    if (nError == EACCES || nError == EPERM) {
        return QStringLiteral(
                   "Not serving: UDP port %1 needs root or the CAP_NET_BIND_SERVICE "
                   "capability. Start dispens with --port N to use a port from 1024 up.")
            .arg(nPort);
    }
    const QString reason = nError > 0 ? QString::fromLocal8Bit(std::strerror(nError))
                                      : QStringLiteral("unknown error");
    return QStringLiteral(
               "Not serving: UDP port %1 could not be opened (%2). Start dispens with "
               "--port N to use another port.")
        .arg(nPort)
        .arg(reason);
}

SetupFailureHelp SetupHelp(CKestrinBroker::eSvcSetupStatus eStatus, int nSetupError, int nPort,
                           const QString& strProgram, int nOtherPort) {
    SetupFailureHelp help;
    if (eStatus == CKestrinBroker::eSvcReady) {
        return help;
    }
    const int nAsked = nPort < 0 ? platform::TftpServicePort() : nPort;
    // Offering the port that just failed would fail the same way.
    help.nOtherPort = nOtherPort > 0 && nOtherPort != nAsked ? nOtherPort : 0;
    // After a failure on port 69 an offer of 6969 gives this bullet; after a failure on 6969 the
    // same offer has become 0 and the text stays empty. Its markers are filled here, before it is
    // appended to the texts below.
    const QString otherPort =
        help.nOtherPort > 0
            ? QStringLiteral(
                  "\n\u2022 Serve on port %1 for this run: devices must then ask on port %1.")
                  .arg(help.nOtherPort)
            : QString();
    if (nAsked < 0) {
        help.strText =
            QStringLiteral(
                "This host's services database (/etc/services, from the netbase package) does "
                "not say which port TFTP uses.") +
            otherPort;
        return help;
    }

    const int nError = -nSetupError;
    if (eStatus == CKestrinBroker::eSvcPortInUse || nError == EADDRINUSE) {
        help.strText =
            QStringLiteral(
                "Another program already serves UDP port %1, often the installed service "
                "kestrind.\n\u2022 Stop it, then start dispens again: sudo systemctl stop "
                "kestrind.socket kestrind.service")
                .arg(nAsked) +
            otherPort;
    } else if (nError == EACCES || nError == EPERM) {
        // The program path goes in last, so a "%1" within the path is not taken for the port's
        // marker.
        help.strText = QStringLiteral(
                           "Only root, or a program given the CAP_NET_BIND_SERVICE capability, "
                           "may open UDP port %1 (ports below 1024 are privileged), and dispens "
                           "runs as an ordinary user.\n\u2022 Let the installed service serve "
                           "instead (without this window): sudo systemctl start "
                           "kestrind.socket\n\u2022 Give dispens the capability once, then start "
                           "it again: sudo setcap cap_net_bind_service=+ep %2")
                           .arg(nAsked)
                           .arg(strProgram) +
                       otherPort;
    } else {
        const QString reason = nError > 0 ? QString::fromLocal8Bit(std::strerror(nError))
                                          : QStringLiteral("unknown error");
        help.strText =
            QStringLiteral("UDP port %1 could not be opened: %2.").arg(nAsked).arg(reason) +
            otherPort;
    }
    return help;
}

}  // namespace dispens
