#pragma once

#include <new>
#include <vector>

// A growing array of untyped pointers at positions 0 to GetSize() - 1, in the
// order added. It never deletes what its entries point to. Callers pass only
// indexes from 0 to GetSize() - 1.
//
// Everything but the copy operations is inline, so programs that use the lists
// a library hands out need nothing of this library at link time; the copy
// operations are exported by the shared library that links it in.
class __attribute__((visibility("default"))) CSeqlist {
  public:
    CSeqlist() = default;
    virtual ~CSeqlist() = default;

    // The same pointers in the same order, in storage of the copy's own. When
    // that storage cannot be had, the copy is left empty.
    CSeqlist(const CSeqlist& other);
    CSeqlist& operator=(const CSeqlist& other);

    // Appends p; nonzero if added, 0 when there was no memory for it.
    int Add(void* p) {
        try {
            m_Entries.push_back(p);
            return 1;
        } catch (const std::bad_alloc&) {
            return 0;
        }
    }

    int GetSize() const { return static_cast<int>(m_Entries.size()); }
    void* GetAt(int index) const { return m_Entries[static_cast<std::size_t>(index)]; }
    void* operator[](int index) const { return GetAt(index); }
    void*& operator[](int index) { return m_Entries[static_cast<std::size_t>(index)]; }

    // Removes count entries from index; later ones move down.
    void RemoveAt(int index, int count) {
        const auto first = m_Entries.begin() + index;
        m_Entries.erase(first, first + count);
    }

    void RemoveAll() { m_Entries.clear(); }

  private:
    std::vector<void*> m_Entries;
};
