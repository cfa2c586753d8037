/*
 * Keeps a catalogue's records in memory and moves them to and from its file. The list holds bare
 * pointers and never deletes them, so this class frees the records itself when they are removed,
 * replaced or the manager ends. Queries walk the list with a predicate and return new lists that
 * share the records. Lookup and deletion by file name both go through GetObjectPos, and saving
 * goes through AtomicFile.
 */
#include "vexlo/IDFManager.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "AtomicFile.h"
#include "FixedText.h"
#include "OwnedEntries.h"
#include "vexlo/KelVersion.h"
#include "vexlo/PF2DMMapMngr.h"

namespace {

// Decides whether one record matches the key. keyVersion is read for KT_VERSION alone and must not
// be null there; the other kinds compare the key as text.
bool IsSelected(const CImageObject& record, const char* key, CIDFManager::KeyType kind,
                const CKelVersion* keyVersion) {
    switch (kind) {
        case CIDFManager::KT_VERSION:
            // Versions are fully ordered, so "not at or below the key" means strictly above it.
            // With key 11.2, a record of 12.1 is taken and one of 11.2 is not.
            return !(*keyVersion >= record.GetVersion());
        case CIDFManager::KT_FAMILY:
            return record.IsInFamilyList(key) != 0;
        case CIDFManager::KT_DEVICE_MODEL: {
            const CPF2DMMapMngr* map = GetPF2DMMapMngr();
            // Only the first mapping that holds the family is consulted, so a model listed in a
            // later mapping of the same family does not select the record.
            const CPF2DMMapObject* mapping =
                map == nullptr ? nullptr
                               : map->GetMapObject(record.GetFamily(), CPF2DMMapMngr::KT_PF_NAME);
            return mapping != nullptr && mapping->IsInDeviceModelList(key) != 0;
        }
        case CIDFManager::KT_MEDIA:
            return std::strcmp(record.GetMedia(), key) == 0;
    }
    // Reached when the kind is a number outside the enumeration.
    return false;
}

// A new list of the records the predicate takes, in list order; null when
// memory runs out.
template <typename Predicate>
std::unique_ptr<CImageObjList> SelectRecords(const CImageObjList& records, Predicate&& takes) {
    std::unique_ptr<CImageObjList> selected(new (std::nothrow) CImageObjList);
    if (!selected) {
        return nullptr;
    }
    for (int i = 0; i < records.GetSize(); ++i) {
        CImageObject* record = records.GetObjectAt(i);
        // A failed append drops the whole partial list rather than returning an incomplete answer.
        // The records are unharmed, since the list does not own them.
        if (takes(*record) && selected->Add(record) == 0) {
            return nullptr;
        }
    }
    return selected;
}

}  // namespace

CIDFManager::CIDFManager(const char* pszIDFName) {
    std::memset(m_szIDFName, 0, sizeof m_szIDFName);
    if (pszIDFName != nullptr) {
        vexlo::CopyToField(m_szIDFName, pszIDFName);
        CIDFManager::Read();
    }
}

CIDFManager::CIDFManager(const CIDFManager& other) {
    std::memcpy(m_szIDFName, other.m_szIDFName, sizeof m_szIDFName);
    vexlo::CopyOwned<CImageObject>(m_ObjList, other.m_ObjList);
}

CIDFManager& CIDFManager::operator=(const CIDFManager& other) {
    // On self-assignment, DeleteAll would destroy the very records about to be copied.
    if (this != &other) {
        DeleteAll();
        std::memcpy(m_szIDFName, other.m_szIDFName, sizeof m_szIDFName);
        vexlo::CopyOwned<CImageObject>(m_ObjList, other.m_ObjList);
    }
    return *this;
}

CIDFManager::~CIDFManager() {
    DeleteAll();
}

int CIDFManager::Read() {
    FILE* stream = std::fopen(m_szIDFName, "rb");
    if (stream == nullptr) {
        return 0;
    }
    const int loaded = m_ObjList.Serialize(stream, 1);
    // A failed load can leave the records read so far in the list, so everything is cleared to
    // avoid holding part of a catalogue.
    if (loaded != 1) {
        DeleteAll();
    }
    std::fclose(stream);
    return loaded == 1 ? 1 : 0;
}

int CIDFManager::Write() {
    // An empty name would otherwise leave a temporary file called only by its suffix in the
    // working directory.
    if (m_szIDFName[0] == '\0') {
        return 0;
    }
    vexlo::AtomicFile file(m_szIDFName);
    if (file.Stream() == nullptr) {
        return 0;
    }
    // Returning without Commit lets the destructor remove the temporary file, and the former
    // catalogue stays.
    if (m_ObjList.Serialize(file.Stream(), 0) != 1) {
        return 0;
    }
    return file.Commit() ? 1 : 0;
}

CImageObjList* CIDFManager::GetObjList(const char* pszKey, KeyType eKind) const {
    if (m_ObjList.GetSize() == 0 || pszKey == nullptr) {
        return nullptr;
    }
    // The key is parsed once for the whole walk. An invalid key is refused first, because it would
    // read as 0.0 and so select the records with valid versions.
    std::unique_ptr<CKelVersion> keyVersion;
    if (eKind == KT_VERSION) {
        if (CKelVersion::IsValidSyntax(pszKey) == 0) {
            return nullptr;
        }
        keyVersion.reset(new (std::nothrow) CKelVersion(pszKey));
        if (!keyVersion) {
            return nullptr;
        }
    }
    std::unique_ptr<CImageObjList> selected =
        SelectRecords(m_ObjList, [&](const CImageObject& record) {
            return IsSelected(record, pszKey, eKind, keyVersion.get());
        });
    // Here an empty selection becomes null, whereas GetObjListBySize returns the empty list.
    if (!selected || selected->GetSize() == 0) {
        return nullptr;
    }
    return selected.release();
}

CImageObjList* CIDFManager::GetObjListBySize(unsigned long dwLimit0, unsigned long dwLimit1) const {
    if (m_ObjList.GetSize() == 0) {
        return nullptr;
    }
    return SelectRecords(m_ObjList,
                         [&](const CImageObject& record) {
                             // With limits 8000 and 4000, a record of size 6000 is taken only in
                             // compression mode 0, while one of size 4000 is taken in any mode.
                             const unsigned long size = record.GetSize();
                             return (record.GetCompressionMode() == 0 && size <= dwLimit0) ||
                                    size <= dwLimit1;
                         })
        .release();
}

// Neither Add refuses a name already held, so of two records with the same file name only the
// earlier is found until it is deleted.
int CIDFManager::GetObjectPos(const char* pszPath) const {
    for (int i = 0; i < m_ObjList.GetSize(); ++i) {
        const CImageObject* record = m_ObjList.GetObjectAt(i);
        if (record != nullptr && record->IsItMe(pszPath) != 0) {
            return i;
        }
    }
    return -1;
}

CImageObject* CIDFManager::GetImageObject(const char* pszPath) const {
    const int position = GetObjectPos(pszPath);
    return position < 0 ? nullptr : m_ObjList.GetObjectAt(position);
}

int CIDFManager::Add(CImageObject* pObject) {
    return m_ObjList.Add(pObject) != 0 ? 1 : 0;
}

int CIDFManager::Add(const char* pszImagePath, vexlo::ImageHeaderReader pfnReader) {
    // The pointer owns the record until the list has accepted it, so each early return frees it.
    std::unique_ptr<CImageObject> record(new (std::nothrow) CImageObject);
    if (!record || record->ReadImageHeader(pszImagePath, pfnReader) == 0) {
        return 0;
    }
    // Reporting success for a record that could not be appended would lose it unseen.
    if (Add(record.get()) == 0) {
        return 0;
    }
    static_cast<void>(record.release());  // the list owns it now
    return 1;
}

void CIDFManager::Delete(const char* pszPath) {
    const int position = GetObjectPos(pszPath);
    if (position < 0) {
        return;
    }
    // The record is deleted while its slot still holds the pointer; after RemoveAt the position
    // would no longer lead to it.
    delete m_ObjList.GetObjectAt(position);
    m_ObjList.RemoveAt(position, 1);
}

// Empties the list but keeps the catalogue name and the file on disk, so a later Read can load the
// records again.
void CIDFManager::DeleteAll() {
    vexlo::DeleteOwned<CImageObject>(m_ObjList);
}
