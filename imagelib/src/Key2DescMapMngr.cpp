/*
 * Holds the table that turns a feature key into its description, as a list of entries searched
 * from the front. LoadMappings fills it line by line through the shared table reader, and
 * ParseKelImageHdr looks up descriptions in the table of the process.
 */
#include "Key2DescMapMngr.h"

#include <cstring>
#include <new>

#include "LibraryState.h"
#include "OwnedEntries.h"
#include "TableFile.h"

namespace {

constexpr int kPieceLength = 1152;

}  // namespace

CKey2DescMapMngr::CKey2DescMapMngr(const char* pszIniPath) {
    if (pszIniPath != nullptr) {
        LoadMappings(pszIniPath);
    }
}

CKey2DescMapMngr::~CKey2DescMapMngr() {
    FreeMappings();
}

int CKey2DescMapMngr::LoadMappings(const char* pszIniPath) {
    // The old entries go before the file is opened, so a failed load loses them too, and pointers
    // from GetMapObject end here.
    FreeMappings();
    return vexlo::LoadTableFile<kPieceLength>(pszIniPath, [this](const char* key,
                                                                 const char* description) {
        return vexlo::AddOwned(m_ObjList, new (std::nothrow) CKey2DescMapObject(key, description));
    });
}

void CKey2DescMapMngr::FreeMappings() {
    vexlo::DeleteOwned<CKey2DescMapObject>(m_ObjList);
}

CKey2DescMapObject* CKey2DescMapMngr::GetMapObject(const char* pszKey) const {
    if (pszKey == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < m_ObjList.GetSize(); ++i) {
        auto* entry = static_cast<CKey2DescMapObject*>(m_ObjList.GetAt(i));
        if (entry != nullptr && std::strcmp(entry->GetKey(), pszKey) == 0) {
            return entry;
        }
    }
    return nullptr;
}

CKey2DescMapMngr* GetKey2DescMapMngr() {
    return vexlo::g_pKey2DescMapMngr;
}
