#pragma once

#include <string>

#include "ServeOptions.h"
#include "kestrin/NetworkPolicy.h"

// What a person is told when the port cannot be opened, and what to do.
std::string PortFailureText(int nError, int nPort);
// The same for the port, or the socket handed over, of these options.
std::string SetupFailureText(int nError, const ServeOptions& options);

// Where the server listens, as its start-up line tells it: " on every IPv6
// and IPv4 address", " on 192.0.2.1 and 2001:db8::1", and how its transfers
// answer when they do not do so from ports the kernel picks.
std::string ServedWhere(const kestrin::NetworkPolicy& network);
