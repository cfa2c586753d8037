#pragma once

#include <cstdio>

#include "seqlist/Seqlist.h"
#include "vexlo/Export.h"
#include "vexlo/ImageObject.h"

// An ordered list of CImageObject pointers. It never deletes the records: the
// one who fills a list owns its records, and copies share them.
class VEXLO_EXPORT CImageObjList : public CSeqlist {
  public:
    CImageObjList();
    CImageObjList(const CImageObjList& other);
    CImageObjList& operator=(const CImageObjList& other);
    ~CImageObjList() override;

    // Stores (fLoad zero) the count and every record at the stream's position,
    // or loads (fLoad nonzero) a whole catalogue from the stream's start,
    // appending its records to the list. 1 on success, 0 on failure. A load
    // fails before reading any record when the count is negative or the length
    // is not 4 + 1940 * count; a record that cannot be read fails it with the
    // records read before it kept in the list.
    virtual int Serialize(FILE* pStream, int fLoad);

    CImageObject* GetObjectAt(int index) const { return static_cast<CImageObject*>(GetAt(index)); }
};
