#pragma once

#include "seqlist/Seqlist.h"
#include "vexlo/Export.h"
#include "vexlo/PF2DMMapObject.h"

// The platform-family to device-model map, loaded from a PF2DMMap.ini file of
// "families = models" lines. It owns its map objects; a copy holds duplicates.
class VEXLO_EXPORT CPF2DMMapMngr {
  public:
    enum KeyType : int {
        KT_PF_NAME = 0,  // look among the platform families of each mapping
        KT_DM_NAME = 1,  // look among the device models of each mapping
    };

    // With a path, loads the file at once and drops the result.
    explicit CPF2DMMapMngr(const char* pszIniPath = nullptr);
    CPF2DMMapMngr(const CPF2DMMapMngr& other);
    CPF2DMMapMngr& operator=(const CPF2DMMapMngr& other);
    virtual ~CPF2DMMapMngr();

    // Replaces the mappings with the file's. 1 when the whole file was read; 0
    // when it cannot be opened (map empty) or a line is neither blank, a
    // comment nor holds "=" (the mappings of the lines before it stay). Lines
    // are read in pieces of at most 640 characters.
    int LoadMappings(const char* pszIniPath);
    void FreeMappings();

    // The first mapping, in file order, whose list chosen by eType holds the
    // name; null when there is none or eType is neither 0 nor 1.
    CPF2DMMapObject* GetMapObject(const char* pszName, KeyType eType) const;

    // The CPF2DMMapObject pointers, for reading.
    const CSeqlist* GetObjList() const { return &m_ObjList; }

  private:
    // The device-model text of a line's value, in one static buffer of 513
    // bytes: loads must not run at the same time, even on different managers.
    char* GenerateDMList(const char* pszValue);

    CSeqlist m_ObjList;
};

extern "C" {
// The map of the process, built from PF2DMMap.ini in the program's directory
// when the library was loaded; null if its creation failed.
VEXLO_EXPORT CPF2DMMapMngr* GetPF2DMMapMngr();
}
