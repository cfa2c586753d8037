/*
 * Keeps one image's header as a single fixed-size record and fills it from a stream, a header
 * reader or single-field setters. In memory the numbers have the host's byte order, in the stream
 * they are little-endian, so Serialize converts a local copy in both directions. The lookups by
 * file name and by family work on the same record.
 */
#include "vexlo/ImageObject.h"

#include <bit>
#include <cstring>

#include "FixedText.h"
#include "tavik/tavik.h"

namespace {

template <typename T>
T SwapBytes(T value) {
    // The loop takes the bytes from the lowest up and pushes each in from the right: 0x1234 gives
    // 0x34 first, then 0x3412.
    T swapped = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        swapped = static_cast<T>((swapped << 8) | ((value >> (8 * i)) & 0xFF));
    }
    return swapped;
}

// The file holds the numbers little-endian; on such a host this does nothing.
void SwapNumbersUnlessLittleEndian(_IMAGEHEADER& header) {
    if constexpr (std::endian::native != std::endian::little) {
        header.wCompressionMode = SwapBytes(header.wCompressionMode);
        header.dwSize = SwapBytes(header.dwSize);
    }
}

template <std::size_t N>
void CutToField(char (&field)[N]) {
    // An eight-character field filled with ABCDEFGH becomes ABCDEFG; a text that already ended
    // earlier reads as before.
    field[N - 1] = '\0';
}

// A record read from a file may hold a text that fills its whole field;
// cutting it to the field's width keeps every reader of it inside the record.
void TerminateTexts(_IMAGEHEADER& header) {
    CutToField(header.szFileName);
    CutToField(header.szImageName);
    CutToField(header.szFamily);
    CutToField(header.szVersion);
    CutToField(header.szMedia);
    CutToField(header.szFeatureList);
    CutToField(header.szFeatureDescription);
    CutToField(header.szSystemDescription);
    CutToField(header.szSwitchModel);
}

}  // namespace

CImageObject::CImageObject() {
    std::memset(&m_ImageHeader, 0, sizeof m_ImageHeader);
}

// The delegated constructor clears the record first, so a null reader leaves it all zero. The
// result of the read is not passed on.
CImageObject::CImageObject(const char* pszImagePath, vexlo::ImageHeaderReader pfnReader)
    : CImageObject() {
    ReadImageHeader(pszImagePath, pfnReader);
}

CImageObject::CImageObject(const CImageObject& other) = default;

CImageObject& CImageObject::operator=(const CImageObject& other) = default;

CImageObject::~CImageObject() = default;

int CImageObject::Serialize(FILE* pStream, int fLoad) {
    if (pStream == nullptr) {
        return 0;
    }
    if (fLoad != 0) {
        // Reading into a local record keeps the current header untouched when the stream ends
        // early.
        _IMAGEHEADER loaded;
        if (std::fread(&loaded, sizeof loaded, 1, pStream) != 1) {
            return 0;
        }
        SwapNumbersUnlessLittleEndian(loaded);
        TerminateTexts(loaded);
        m_ImageHeader = loaded;
        return 1;
    }
    // The swap works on a copy because the member must stay in the host's order.
    _IMAGEHEADER stored = m_ImageHeader;
    SwapNumbersUnlessLittleEndian(stored);
    return std::fwrite(&stored, sizeof stored, 1, pStream) == 1 ? 1 : 0;
}

int CImageObject::ReadImageHeader(const char* pszImagePath, vexlo::ImageHeaderReader pfnReader) {
    if (pfnReader == nullptr) {
        return 0;
    }
    // The reader writes straight into the member, so whatever it leaves there on failure stays.
    return pfnReader(pszImagePath, &m_ImageHeader);
}

int CImageObject::IsItMe(const char* pszPath) const {
    if (pszPath == nullptr) {
        return 0;
    }
    // Only a backslash parts folders from the name: "C:\img\a.bin" is compared as "a.bin", but
    // "img/a.bin" as a whole. Letter case counts.
    const char* lastBackslash = std::strrchr(pszPath, '\\');
    const char* name = lastBackslash == nullptr ? pszPath : lastBackslash + 1;
    return std::strcmp(name, m_ImageHeader.szFileName) == 0 ? 1 : 0;
}

int CImageObject::IsInFamilyList(const char* pszFamily) const {
    return IsInList(m_ImageHeader.szFamily, pszFamily, ',');
}

void CImageObject::SetFileName(const char* pszText) {
    vexlo::CopyToField(m_ImageHeader.szFileName, pszText);
}

void CImageObject::SetImageName(const char* pszText) {
    vexlo::CopyToField(m_ImageHeader.szImageName, pszText);
}

void CImageObject::SetFamily(const char* pszText) {
    vexlo::CopyToField(m_ImageHeader.szFamily, pszText);
}

void CImageObject::SetVersion(const char* pszText) {
    vexlo::CopyToField(m_ImageHeader.szVersion, pszText);
}

void CImageObject::SetMedia(const char* pszText) {
    vexlo::CopyToField(m_ImageHeader.szMedia, pszText);
}

// Changes the feature list alone; the description that goes with it keeps its old text until it is
// set or read anew.
void CImageObject::SetSWFeature(const char* pszText) {
    vexlo::CopyToField(m_ImageHeader.szFeatureList, pszText);
}

void CImageObject::SetFeatureDescription(const char* pszText) {
    vexlo::CopyToField(m_ImageHeader.szFeatureDescription, pszText);
}

void CImageObject::SetSysDescription(const char* pszText) {
    vexlo::CopyToField(m_ImageHeader.szSystemDescription, pszText);
}

void CImageObject::SetSwitchModel(const char* pszText) {
    vexlo::CopyToField(m_ImageHeader.szSwitchModel, pszText);
}
