#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// One image record, at once the content of a CImageObject and a record of the
// catalogue file, so its layout is a file format: 1940 bytes, the offsets
// below, numbers little-endian on disk. A text field of width W holds at most
// W - 1 characters and its terminator; the library cuts longer texts to that.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name callers' code knows the record by
struct _IMAGEHEADER {
    char szFileName[261];            // file name, without any directory part
    char szImageName[129];           // "QZ_IMAGE"
    char szFamily[65];               // "QZ_FAMILY": one family or several, comma-separated
    char szVersion[129];             // "QZ_VERSION"
    char szMedia[65];                // "QZ_MEDIA"
    char szFeatureList[129];         // "QZ_FEATURE": the feature set key
    char szFeatureDescription[513];  // from the key description table
    char szSystemDescription[513];   // "QZ_SYSDESCR"
    char szSwitchModel[129];         // set by callers only
    unsigned char bPadding;          // no meaning; zero in records the library builds
    std::uint16_t wCompressionMode;  // set by callers only
    std::uint32_t dwSize;            // size of the image file in bytes
};

static_assert(std::is_standard_layout_v<_IMAGEHEADER> &&
              std::is_trivially_copyable_v<_IMAGEHEADER>);
static_assert(sizeof(_IMAGEHEADER) == 1940);
static_assert(offsetof(_IMAGEHEADER, szFileName) == 0);
static_assert(offsetof(_IMAGEHEADER, szImageName) == 261);
static_assert(offsetof(_IMAGEHEADER, szFamily) == 390);
static_assert(offsetof(_IMAGEHEADER, szVersion) == 455);
static_assert(offsetof(_IMAGEHEADER, szMedia) == 584);
static_assert(offsetof(_IMAGEHEADER, szFeatureList) == 649);
static_assert(offsetof(_IMAGEHEADER, szFeatureDescription) == 778);
static_assert(offsetof(_IMAGEHEADER, szSystemDescription) == 1291);
static_assert(offsetof(_IMAGEHEADER, szSwitchModel) == 1804);
static_assert(offsetof(_IMAGEHEADER, bPadding) == 1933);
static_assert(offsetof(_IMAGEHEADER, wCompressionMode) == 1934);
static_assert(offsetof(_IMAGEHEADER, dwSize) == 1936);

namespace vexlo {

// A header reader fills the given header from the image file at the path and
// returns nonzero on success, 0 on failure. ParseKelImageHdr is the library's.
using ImageHeaderReader = int (*)(const char* pszImagePath, _IMAGEHEADER* pHeader);

}  // namespace vexlo
