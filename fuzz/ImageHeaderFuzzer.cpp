// The image header reader on arbitrary file contents: every text field it
// fills ends within its width, the size is the file's, the file name is the
// path, and success needs a "QZ_BEGIN" in the file.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "Key2DescMapMngr.h"
#include "ScratchDir.h"
#include "vexlo/KelImageHdr.h"

namespace {

using kestrin::fuzz::Require;
using kestrin::fuzz::ScratchDir;

// Taking the array by reference lets N be deduced from the field, so the search stops at its
// declared width.
template <std::size_t N>
bool Terminated(const char (&field)[N]) {
    return std::memchr(field, '\0', N) != nullptr;
}

// The static's initializer runs on the first call only, so later inputs in the same process reuse
// the loaded table.
void LoadDescriptionsOnce() {
    static const bool bLoaded = [] {
        const std::string strTable =
            ScratchDir().Write("Key2Desc.ini", "IPBASE = IP base feature set\nENT = Enterprise\n");
        return GetKey2DescMapMngr() != nullptr &&
               GetKey2DescMapMngr()->LoadMappings(strTable.c_str()) == 1;
    }();
    Require(bLoaded, "the key description table loads");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    LoadDescriptionsOnce();
    const std::string strPath = ScratchDir().Write("image.bin", {pData, nSize});
    _IMAGEHEADER header;
    // A nonzero fill means a text field the reader leaves untouched holds no terminator and fails
    // the check below; zeros would let it pass.
    std::memset(&header, 0x5A, sizeof header);
    const int nResult = ParseKelImageHdr(strPath.c_str(), &header);
    Require(nResult == 0 || nResult == 1, "the reader returns 1 or 0");
    // Checked whatever nResult is, so a refused file must also leave terminated fields. The name
    // comparison below relies on this.
    Require(Terminated(header.szFileName) && Terminated(header.szImageName) &&
                Terminated(header.szFamily) && Terminated(header.szVersion) &&
                Terminated(header.szMedia) && Terminated(header.szFeatureList) &&
                Terminated(header.szFeatureDescription) && Terminated(header.szSystemDescription),
            "every text field ends within its width");
    Require(header.dwSize == nSize, "the size is the file's");
    Require(strPath == header.szFileName, "the file name is the path, which has no backslash");
    // The explicit length keeps zero bytes in the input from ending the search early.
    const std::string_view content(reinterpret_cast<const char*>(pData), nSize);
    // One-way check: a file holding the marker may still be refused with 0.
    Require(nResult == 0 || content.find("QZ_BEGIN") != std::string_view::npos,
            "a block is found only where it begins");
    return 0;
}
