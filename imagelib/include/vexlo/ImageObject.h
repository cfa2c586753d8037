#pragma once

#include <cstdio>

#include "vexlo/Export.h"
#include "vexlo/ImageHeader.h"

// One image record with value semantics: a single _IMAGEHEADER, all zero after
// construction until a reader or a setter fills it.
//
// Text setters copy their argument into the field and change no other field; a
// text longer than the field (its width minus one) is cut to the field, and a
// null text counts as empty. Getters return the field itself, valid as long as
// the record lives.
class VEXLO_EXPORT CImageObject {
  public:
    CImageObject();
    // Reads the header with ReadImageHeader; the record exists whatever the
    // reader's result, holding whatever the reader left.
    CImageObject(const char* pszImagePath, vexlo::ImageHeaderReader pfnReader);
    CImageObject(const CImageObject& other);
    CImageObject& operator=(const CImageObject& other);
    virtual ~CImageObject();

    // Stores (fLoad zero) or loads (fLoad nonzero) the 1940 header bytes at the
    // stream's position; 1 when the whole block was moved, else 0.
    virtual int Serialize(FILE* pStream, int fLoad);

    // The reader's result, 0 without a reader. The header is not cleared first.
    int ReadImageHeader(const char* pszImagePath, vexlo::ImageHeaderReader pfnReader);

    // 1 when the part of the path after its last backslash (all of it when it
    // has none) equals the file name byte for byte, else 0.
    int IsItMe(const char* pszPath) const;

    // Nonzero when the name is one of the record's comma-separated families.
    int IsInFamilyList(const char* pszFamily) const;

    const char* GetFileName() const { return m_ImageHeader.szFileName; }
    const char* GetImageName() const { return m_ImageHeader.szImageName; }
    const char* GetFamily() const { return m_ImageHeader.szFamily; }
    const char* GetVersion() const { return m_ImageHeader.szVersion; }
    const char* GetMedia() const { return m_ImageHeader.szMedia; }
    const char* GetFeatureList() const { return m_ImageHeader.szFeatureList; }
    char* GetFeatureDescription() { return m_ImageHeader.szFeatureDescription; }
    char* GetSystemDescription() { return m_ImageHeader.szSystemDescription; }
    const char* GetSwitchModel() const { return m_ImageHeader.szSwitchModel; }
    unsigned short GetCompressionMode() const { return m_ImageHeader.wCompressionMode; }
    unsigned long GetSize() const { return m_ImageHeader.dwSize; }

    void SetFileName(const char* pszText);
    void SetImageName(const char* pszText);
    void SetFamily(const char* pszText);
    void SetVersion(const char* pszText);
    void SetMedia(const char* pszText);
    void SetSWFeature(const char* pszText);
    void SetFeatureDescription(const char* pszText);
    void SetSysDescription(const char* pszText);
    void SetSwitchModel(const char* pszText);
    void SetCompressionMode(unsigned short wMode) { m_ImageHeader.wCompressionMode = wMode; }
    // Sizes above 4294967295 do not fit the record's 32-bit field and keep only
    // their low 32 bits.
    void SetSize(unsigned long dwSize) {
        m_ImageHeader.dwSize = static_cast<std::uint32_t>(dwSize);
    }

  protected:
    _IMAGEHEADER* GetImageHeader() { return &m_ImageHeader; }

  private:
    _IMAGEHEADER m_ImageHeader;
};
