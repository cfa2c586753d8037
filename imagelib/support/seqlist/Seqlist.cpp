/*
 * Copying a list copies its pointers, and the constructor assigns so that both handle memory
 * failure alike.
 */
#include "seqlist/Seqlist.h"

CSeqlist::CSeqlist(const CSeqlist& other) {
    *this = other;
}

CSeqlist& CSeqlist::operator=(const CSeqlist& other) {
    if (this != &other) {
        try {
            m_Entries = other.m_Entries;
        } catch (const std::bad_alloc&) {
            m_Entries.clear();
        }
    }
    return *this;
}
