#pragma once

#include <array>
#include <cstddef>

#include "kestrin/KestrinBroker.h"
#include "kestrin/ServerPolicy.h"

// How a transfer ended and why a request was refused, each named once: the
// blocks log's words, the stable labels the metrics and the JSON records
// share, and the refusal line's reason. A new status or refusal is a row
// here; the counters, the log and the record follow from the rows.
namespace kestrin::host {

struct FinishStatusNames {
    CKestrinBroker::eClientFinishStatus eStatus;
    const char* pszLogWord;  // after "Transfer Status = " in the blocks log
    const char* pszLabel;    // the metrics' outcome label and the record's outcome
};

// In the order of the enumeration's values, from 1.
inline constexpr std::array kFinishStatusNames = {
    FinishStatusNames{CKestrinBroker::eFinishSuccess, "Successful", "success"},
    FinishStatusNames{CKestrinBroker::eFinishStateError, "Failed ( State Error )", "state_error"},
    FinishStatusNames{CKestrinBroker::eFinishSyncError, "Failed ( Synchronization Error )",
                      "sync_error"},
    FinishStatusNames{CKestrinBroker::eFinishTimeout, "Failed ( Timeout Error )", "timeout"},
    FinishStatusNames{CKestrinBroker::eFinishAborted, "Aborted by user", "aborted"},
    FinishStatusNames{CKestrinBroker::eFinishFileError, "Failed ( File Error )", "file_error"},
    FinishStatusNames{CKestrinBroker::eFinishSizeQuery, "Size query answered", "size_query"},
};

struct RefusalNames {
    ServerPolicy::Refusal eWhy;
    const char* pszLabel;   // the metrics' reason label and the record's outcome
    const char* pszReason;  // the refusal line's words
};

// In the order of the enumeration's values, from 0.
inline constexpr std::array kRefusalNames = {
    RefusalNames{ServerPolicy::Refusal::OutsideRoot, "outside_root", "outside the root"},
    RefusalNames{ServerPolicy::Refusal::NotRegularFile, "not_regular_file", "not a regular file"},
    RefusalNames{ServerPolicy::Refusal::NotFound, "not_found", "not found"},
    RefusalNames{ServerPolicy::Refusal::WritesOff, "writes_off", "writes are off"},
    RefusalNames{ServerPolicy::Refusal::Exists, "exists", "exists"},
    RefusalNames{ServerPolicy::Refusal::InUse, "in_use", "in use by another transfer"},
    RefusalNames{ServerPolicy::Refusal::CannotCreate, "cannot_create", "cannot be created"},
    RefusalNames{ServerPolicy::Refusal::TooLarge, "too_large", "too large"},
    RefusalNames{ServerPolicy::Refusal::AccessDenied, "access_denied",
                 "refused by the access list"},
    RefusalNames{ServerPolicy::Refusal::TooManyTransfers, "too_many_transfers",
                 "too many transfers (--max-transfers)"},
    RefusalNames{ServerPolicy::Refusal::TooManyFromClient, "too_many_from_client",
                 "too many transfers from this client (--max-per-client)"},
    RefusalNames{ServerPolicy::Refusal::PortsBusy, "ports_busy",
                 "every port of --port-range is in use"},
    RefusalNames{ServerPolicy::Refusal::MemoryBudget, "memory_budget",
                 "the window memory budget (--memory-max) is spent"},
    RefusalNames{ServerPolicy::Refusal::OutOfMemory, "out_of_memory", "out of memory"},
    RefusalNames{ServerPolicy::Refusal::AmbiguousName, "ambiguous_name",
                 "several entries differ from it only in letter case (--ignore-case)"},
    RefusalNames{ServerPolicy::Refusal::RemapRefused, "remap_refused", "refused by a --remap rule"},
};

// The row of a status or a refusal; nullptr for a value outside the
// enumeration, which a caller may hand over all the same.
const FinishStatusNames* FindFinishStatus(int eStatus);
const RefusalNames* FindRefusal(ServerPolicy::Refusal eWhy);

// The label of an outcome, "unknown" outside the enumeration.
const char* OutcomeName(int eStatus);
// The label of a refusal, "unknown" outside the enumeration.
const char* RefusalName(ServerPolicy::Refusal eWhy);
// The reason as the refusal line words it ("not found"), "refused" outside
// the enumeration.
const char* ReasonText(ServerPolicy::Refusal eWhy);

}  // namespace kestrin::host
