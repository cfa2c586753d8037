#pragma once

#include "Key2DescMapObject.h"
#include "seqlist/Seqlist.h"

// The key description table, loaded from a Key2Desc.ini file of
// "key = description" lines read in pieces of at most 1152 characters. It owns
// its entries.
class CKey2DescMapMngr {
  public:
    explicit CKey2DescMapMngr(const char* pszIniPath = nullptr);
    CKey2DescMapMngr(const CKey2DescMapMngr&) = delete;
    CKey2DescMapMngr& operator=(const CKey2DescMapMngr&) = delete;
    virtual ~CKey2DescMapMngr();

    // Replaces the entries with the file's; 1 when the whole file was read, 0
    // when it cannot be opened or a line is neither blank, a comment nor holds
    // "=" (the entries of the lines before it stay).
    int LoadMappings(const char* pszIniPath);
    void FreeMappings();

    // The first entry whose key equals the text byte for byte, or null.
    CKey2DescMapObject* GetMapObject(const char* pszKey) const;

  private:
    CSeqlist m_ObjList;
};

// The table of the process, or null when none exists.
CKey2DescMapMngr* GetKey2DescMapMngr();
