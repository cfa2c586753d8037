#pragma once

#include <QString>

#include <kestrin/KestrinBroker.h>

namespace dispens {

// Why the broker serves no requests after its Setup, and what the operator
// can do about it; empty when it is serving. nPort is the port it was asked
// to bind (-1: the "tftp"/"udp" service entry).
QString SetupFailureText(const CKestrinBroker& broker, int nPort);
// The same from the broker's status and its setup error (a negative errno).
QString SetupFailureText(CKestrinBroker::eSvcSetupStatus eStatus, int nSetupError, int nPort);

// What the window offers when the port could not be opened: the ways out,
// in full, and the port it offers to serve on for this run instead.
struct SetupFailureHelp {
    QString strText;     // empty while serving
    int nOtherPort = 0;  // 0: another port is no way out
};

// strProgram: the path of the running program, for the capability command;
// nOtherPort: the port to offer for this run.
SetupFailureHelp SetupHelp(CKestrinBroker::eSvcSetupStatus eStatus, int nSetupError, int nPort,
                           const QString& strProgram, int nOtherPort);

}  // namespace dispens
