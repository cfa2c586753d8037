#pragma once

#include <ostream>

#include "kestrin/TransferFacts.h"

namespace kestrin {

// How a failed expectation shows an option of a transfer's facts:
// "blksize=1024 (base)".
inline void PrintTo(const TransferOption& option, std::ostream* pOut) {
    *pOut << option.strName << '=' << option.nValue << (option.bBase ? " (base)" : "");
}

}  // namespace kestrin
