/*
 * Turns finish statuses and refusals into table rows, and the rows into text. Both tables are
 * indexed by value, statuses counting from 1 and refusals from 0, and the compile-time checks hold
 * each row to its place, so the two lookups index without searching. The text functions go through
 * those lookups and give a fixed word when no row fits.
 */
#include "host/TransferOutcomes.h"

namespace kestrin::host {

namespace {

constexpr bool FinishStatusesInOrder() {
    for (std::size_t i = 0; i < kFinishStatusNames.size(); ++i) {
        if (static_cast<std::size_t>(kFinishStatusNames[i].eStatus) != i + 1) {
            return false;
        }
    }
    return true;
}

constexpr bool RefusalsInOrder() {
    for (std::size_t i = 0; i < kRefusalNames.size(); ++i) {
        if (static_cast<std::size_t>(kRefusalNames[i].eWhy) != i) {
            return false;
        }
    }
    return true;
}

// A value indexes its row; a row out of place would name another status.
static_assert(FinishStatusesInOrder());
static_assert(RefusalsInOrder());
static_assert(static_cast<std::size_t>(ServerPolicy::Refusal::RemapRefused) + 1 ==
                  kRefusalNames.size(),
              "every refusal has its row");

}  // namespace

// Status 1 is row 0. The lower bound is tested before the cast, so 0 and negative values give null
// instead of turning into a huge index.
const FinishStatusNames* FindFinishStatus(int eStatus) {
    return eStatus >= 1 && static_cast<std::size_t>(eStatus) <= kFinishStatusNames.size()
               ? &kFinishStatusNames[static_cast<std::size_t>(eStatus) - 1]
               : nullptr;
}

const RefusalNames* FindRefusal(ServerPolicy::Refusal eWhy) {
    const auto nIndex = static_cast<std::size_t>(eWhy);
    return nIndex < kRefusalNames.size() ? &kRefusalNames[nIndex] : nullptr;
}

const char* OutcomeName(int eStatus) {
    const FinishStatusNames* pRow = FindFinishStatus(eStatus);
    return pRow != nullptr ? pRow->pszLabel : "unknown";
}

const char* RefusalName(ServerPolicy::Refusal eWhy) {
    const RefusalNames* pRow = FindRefusal(eWhy);
    return pRow != nullptr ? pRow->pszLabel : "unknown";
}

const char* ReasonText(ServerPolicy::Refusal eWhy) {
    const RefusalNames* pRow = FindRefusal(eWhy);
    return pRow != nullptr ? pRow->pszReason : "refused";
}

}  // namespace kestrin::host
