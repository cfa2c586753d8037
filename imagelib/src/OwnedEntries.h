#pragma once

#include <new>

#include "seqlist/Seqlist.h"

namespace vexlo {

// Helpers for the managers, which own the objects their CSeqlist points to.

// Appends an object the list is to own; when it is null or cannot be
// appended it is deleted and false is returned.
template <typename T>
bool AddOwned(CSeqlist& list, T* entry) {
    if (entry == nullptr || list.Add(entry) == 0) {
        delete entry;
        return false;
    }
    return true;
}

// Deletes every non-null object of the list, in order, then empties it.
template <typename T>
void DeleteOwned(CSeqlist& list) {
    for (int i = 0; i < list.GetSize(); ++i) {
        delete static_cast<T*>(list.GetAt(i));
    }
    list.RemoveAll();
}

// Appends copies of the other list's non-null objects; stops when memory runs out.
template <typename T>
void CopyOwned(CSeqlist& list, const CSeqlist& other) {
    for (int i = 0; i < other.GetSize(); ++i) {
        const auto* entry = static_cast<const T*>(other.GetAt(i));
        if (entry != nullptr && !AddOwned(list, new (std::nothrow) T(*entry))) {
            return;
        }
    }
}

}  // namespace vexlo
