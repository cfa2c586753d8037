#pragma once

#include <vector>

#include "kestrin/NetworkPolicy.h"

// The port the workers share, found and checked before any of them starts:
// one bind without sharing fails if any program holds the port, which the
// workers' shared binds alone would not notice when that program shares too.
// Every address the workers will serve is bound, each on the port the first
// one found (a negative port: the TFTP service's).
//
// The probe's sockets then stay bound, marked for sharing, until the first
// worker holds the port itself: closed any sooner, the port (above all one
// the kernel chose) could go to another program's socket before a worker
// binds it. Linux lets a socket bound this way join the workers' group.
class PortReservation {
  public:
    PortReservation(int nPort, const kestrin::NetworkPolicy& network);
    ~PortReservation() { Release(); }
    PortReservation(const PortReservation&) = delete;
    PortReservation& operator=(const PortReservation&) = delete;

    // The port, or a negative errno if it could not be had.
    int Result() const { return m_nResult; }

    // Lets the port go; datagrams the reservation would take are lost.
    void Release();

  private:
    std::vector<int> m_fds;
    int m_nResult = 0;
};
