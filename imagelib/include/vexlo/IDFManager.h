#pragma once

#include "vexlo/Export.h"
#include "vexlo/ImageHeader.h"
#include "vexlo/ImageObjList.h"
#include "vexlo/ImageObject.h"

// The catalogue: owns the records of one catalogue file, loads and saves them,
// adds records read from image files, removes them by file name and selects
// them by version, family, device model, media or size.
//
// The lists returned by the queries belong to the caller (delete them) but
// point to the manager's records: they must not be used once those records
// are deleted.
class VEXLO_EXPORT CIDFManager {
  public:
    enum KeyType : int {
        KT_VERSION = 0,       // versions above the key
        KT_FAMILY = 1,        // records listing the key among their families
        KT_DEVICE_MODEL = 2,  // records whose family maps to the device model
        KT_MEDIA = 3,         // media equal to the key, case included
    };

    // With a path (cut to 260 characters), loads the file at once; a missing or
    // bad file leaves the manager empty.
    explicit CIDFManager(const char* pszIDFName = nullptr);
    // A copy holds duplicates of the records, so each manager deletes its own.
    CIDFManager(const CIDFManager& other);
    CIDFManager& operator=(const CIDFManager& other);
    virtual ~CIDFManager();

    // Appends the file's records to those held. 0 when the file cannot be
    // opened (records untouched) or is not a whole catalogue (all records,
    // earlier ones included, are deleted).
    virtual int Read();

    // Saves every record. The catalogue is written to a temporary file beside
    // it and renamed over it only when everything was written, so a failed
    // save leaves the former catalogue as it was. 1 on success, else 0.
    virtual int Write();

    // The name buffer itself (261 bytes); Read and Write use what it holds.
    char* GetIDFName() { return m_szIDFName; }

    const CImageObjList* GetObjList() const { return &m_ObjList; }

    // A new list of the records selected by key and kind, or null when none is
    // selected, the manager is empty, the key is null, the kind is unknown or a
    // version key is not a valid version. Records whose version text is not a
    // valid version count as version 0.0 and are never above a key.
    CImageObjList* GetObjList(const char* pszKey, KeyType eKind) const;

    // A new list, possibly empty (null only for an empty manager), of the
    // records of compression mode 0 and size at most dwLimit0, and of every
    // record of size at most dwLimit1. Both limits are inclusive.
    CImageObjList* GetObjListBySize(unsigned long dwLimit0, unsigned long dwLimit1) const;

    // The first record whose file name is the text after the path's last
    // backslash, or null. The record stays the manager's.
    CImageObject* GetImageObject(const char* pszPath) const;

    // Takes the record over; 1 when appended, else 0 and the record stays the
    // caller's.
    int Add(CImageObject* pObject);

    // Reads a new record from the image file; 1 when it was read and appended,
    // else 0 and the catalogue is unchanged.
    int Add(const char* pszImagePath, vexlo::ImageHeaderReader pfnReader);

    // Deletes the first record of that file name, if any.
    void Delete(const char* pszPath);
    void DeleteAll();

  protected:
    // Index of the first record of that file name, or -1.
    int GetObjectPos(const char* pszPath) const;

  private:
    char m_szIDFName[261];
    CImageObjList m_ObjList;
};
