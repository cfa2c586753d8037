#pragma once

// Whether this host can serve IPv6 and IPv4 on one socket: false on a kernel
// without IPv6, or with it switched off.
bool DualStackAvailable();
