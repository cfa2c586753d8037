#pragma once

#include <cstddef>

// The open-file limit leaves room for this many transfers (two descriptors
// each, and a few for the server itself).
std::size_t TransfersTheFileLimitHolds();

// A server holds two descriptors per transfer; the usual soft limit of 1024
// would cap it near 500 transfers, so it takes what the hard limit allows.
void RaiseOpenFileLimit();
