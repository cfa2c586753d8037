/*
 * Turns the broker's status and setup error into one message for the operator. The tests run from
 * the specific to the general: serving, no service entry, port taken, no permission, and last any
 * other error in the system's own words.
 */
#include "SetupFailureText.h"

#include <cerrno>
#include <cstring>

#include <kestrin/KestrinBroker.h>
#include <kestrin/platform/ServicePort.h>

namespace dispens {

QString SetupFailureText(const CKestrinBroker& broker, int nPort) {
    if (broker.GetStatus() == CKestrinBroker::eSvcReady) {
        return {};
    }
    // Looks the service entry up so that the messages below can name a number: with the usual
    // entry, -1 becomes 69.
    if (nPort < 0) {
        nPort = platform::TftpServicePort();
        if (nPort < 0) {
            return QStringLiteral(
                "Not serving: the services database has no \"tftp\"/\"udp\" entry. "
                "Install netbase, or start dispens with --port N.");
        }
    }

    // The setup error is a negated errno, so -EACCES becomes EACCES here.
    const int nError = -broker.GetSetupError();
    if (broker.GetStatus() == CKestrinBroker::eSvcPortInUse || nError == EADDRINUSE) {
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
    // Zero or less is no errno, so strerror is not asked.
    const QString reason = nError > 0 ? QString::fromLocal8Bit(std::strerror(nError))
                                      : QStringLiteral("unknown error");
    return QStringLiteral(
               "Not serving: UDP port %1 could not be opened (%2). Start dispens with "
               "--port N to use another port.")
        .arg(nPort)
        .arg(reason);
}

}  // namespace dispens
