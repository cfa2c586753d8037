#include "vexlo/PF2DMMapMngr.h"

#include <cstring>
#include <new>

#include "FixedText.h"
#include "LibraryState.h"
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
    CopyMappingsOf(other);
}

CPF2DMMapMngr& CPF2DMMapMngr::operator=(const CPF2DMMapMngr& other) {
    if (this != &other) {
        FreeMappings();
        CopyMappingsOf(other);
    }
    return *this;
}

CPF2DMMapMngr::~CPF2DMMapMngr() {
    FreeMappings();
}

void CPF2DMMapMngr::CopyMappingsOf(const CPF2DMMapMngr& other) {
    for (int i = 0; i < other.m_ObjList.GetSize(); ++i) {
        const auto* mapping = static_cast<const CPF2DMMapObject*>(other.m_ObjList.GetAt(i));
        if (mapping == nullptr) {
            continue;
        }
        auto* copy = new (std::nothrow) CPF2DMMapObject(*mapping);
        if (copy == nullptr || m_ObjList.Add(copy) == 0) {
            delete copy;
            return;
        }
    }
}

int CPF2DMMapMngr::LoadMappings(const char* pszIniPath) {
    FreeMappings();
    return vexlo::LoadTableFile<kPieceLength>(
        pszIniPath, [this](const char* key, const char* value) {
            auto* mapping = new (std::nothrow) CPF2DMMapObject(key, GenerateDMList(value));
            if (mapping == nullptr || m_ObjList.Add(mapping) == 0) {
                delete mapping;
                return false;
            }
            return true;
        });
}

void CPF2DMMapMngr::FreeMappings() {
    for (int i = 0; i < m_ObjList.GetSize(); ++i) {
        delete static_cast<CPF2DMMapObject*>(m_ObjList.GetAt(i));
    }
    m_ObjList.RemoveAll();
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
        const int found = eType == KT_PF_NAME ? mapping->IsInPlatformList(pszName)
                                              : mapping->IsInDeviceModelList(pszName);
        if (found != 0) {
            return mapping;
        }
    }
    return nullptr;
}

char* CPF2DMMapMngr::GenerateDMList(const char* pszValue) {
    static char s_szDMList[513];
    vexlo::CopyToField(s_szDMList, pszValue);
    return s_szDMList;
}

CPF2DMMapMngr* GetPF2DMMapMngr() {
    return vexlo::g_pPF2DMMapMngr;
}
