/*
 * Maps platform names to device models through a list of owned entries, loaded from a table file
 * and searched from either side. Copies are deep, so each manager deletes only its own entries.
 */
#include "vexlo/PF2DMMapMngr.h"

#include <cstring>
#include <new>

#include "FixedText.h"
#include "LibraryState.h"
#include "OwnedEntries.h"
#include "TableFile.h"

namespace {

constexpr int kPieceLength = 640;

}  // namespace

CPF2DMMapMngr::CPF2DMMapMngr(const char* pszIniPath) {
    if (pszIniPath != nullptr) {
        LoadMappings(pszIniPath);
    }
}

CPF2DMMapMngr::CPF2DMMapMngr(const CPF2DMMapMngr& other) {
    vexlo::CopyOwned<CPF2DMMapObject>(m_ObjList, other.m_ObjList);
}

CPF2DMMapMngr& CPF2DMMapMngr::operator=(const CPF2DMMapMngr& other) {
    // Without this test, assigning a manager to itself would delete the entries it is about to
    // copy.
    if (this != &other) {
        FreeMappings();
        vexlo::CopyOwned<CPF2DMMapObject>(m_ObjList, other.m_ObjList);
    }
    return *this;
}

CPF2DMMapMngr::~CPF2DMMapMngr() {
    FreeMappings();
}

int CPF2DMMapMngr::LoadMappings(const char* pszIniPath) {
    // Entries are freed before the file is opened, so pointers from GetMapObject end here even
    // when loading fails.
    FreeMappings();
    return vexlo::LoadTableFile<kPieceLength>(
        pszIniPath, [this](const char* key, const char* value) {
            return vexlo::AddOwned(m_ObjList,
                                   new (std::nothrow) CPF2DMMapObject(key, GenerateDMList(value)));
        });
}

void CPF2DMMapMngr::FreeMappings() {
    vexlo::DeleteOwned<CPF2DMMapObject>(m_ObjList);
}

CPF2DMMapObject* CPF2DMMapMngr::GetMapObject(const char* pszName, KeyType eType) const {
    if (eType != KT_PF_NAME && eType != KT_DM_NAME) {
        return nullptr;
    }
    for (int i = 0; i < m_ObjList.GetSize(); ++i) {
        auto* mapping = static_cast<CPF2DMMapObject*>(m_ObjList.GetAt(i));
        if (mapping == nullptr) {
            continue;
        }
        // The key type picks which of the entry's two lists is searched; the first entry that
        // matches wins.
        const int found = eType == KT_PF_NAME ? mapping->IsInPlatformList(pszName)
                                              : mapping->IsInDeviceModelList(pszName);
        if (found != 0) {
            return mapping;
        }
    }
    return nullptr;
}

char* CPF2DMMapMngr::GenerateDMList(const char* pszValue) {
    // One static buffer serves every call; LoadMappings copies it into a new entry before the next
    // line overwrites it.
    static char s_szDMList[513];
    vexlo::CopyToField(s_szDMList, pszValue);
    return s_szDMList;
}

CPF2DMMapMngr* GetPF2DMMapMngr() {
    return vexlo::g_pPF2DMMapMngr;
}
