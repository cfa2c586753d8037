#pragma once

#include <QString>

class CKestrinBroker;

namespace dispens {

// Why the broker serves no requests after its Setup, and what the operator
// can do about it; empty when it is serving. nPort is the port it was asked
// to bind (-1: the "tftp"/"udp" service entry).
QString SetupFailureText(const CKestrinBroker& broker, int nPort);

}  // namespace dispens
