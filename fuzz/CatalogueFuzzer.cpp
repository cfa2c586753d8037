// The catalogue loader on arbitrary file contents. A file it takes is saved
// and loaded again to the same records; a file it refuses leaves it empty.
// The queries run over whatever records it holds, texts unterminated in the
// file included.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "ScratchDir.h"
#include "vexlo/IDFManager.h"

namespace {

using kestrin::fuzz::Require;
using kestrin::fuzz::ScratchDir;

// The file layout the checks assume: a four-byte record count, lowest byte first, then that many
// records of kRecordBytes each.
constexpr std::size_t kCountBytes = 4;
constexpr std::size_t kRecordBytes = sizeof(_IMAGEHEADER);

// The queries' answers are not checked, only that they run on these records. Each list returned
// belongs to the caller, hence the unique_ptr.
void RunQueries(const CIDFManager& catalogue) {
    static const char* const kKeys[] = {"11.2", "C2900", "flash", "", "0.0"};
    for (const char* pszKey : kKeys) {
        for (const auto eKind : {CIDFManager::KT_VERSION, CIDFManager::KT_FAMILY,
                                 CIDFManager::KT_DEVICE_MODEL, CIDFManager::KT_MEDIA}) {
            std::unique_ptr<CImageObjList> selected(catalogue.GetObjList(pszKey, eKind));
        }
    }
    std::unique_ptr<CImageObjList> bySize(catalogue.GetObjListBySize(1000, 100000));
    catalogue.GetImageObject("image.bin");
}

// Compares the whole fixed-size text fields, bytes after a terminator included, so it needs no
// terminator to stop at.
bool SameRecord(const CImageObject& a, const CImageObject& b) {
    return std::memcmp(a.GetFileName(), b.GetFileName(), 261) == 0 &&
           std::memcmp(a.GetVersion(), b.GetVersion(), 129) == 0 && a.GetSize() == b.GetSize() &&
           a.GetCompressionMode() == b.GetCompressionMode();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    const std::string strPath = ScratchDir().Write("catalogue.idf", {pData, nSize});
    CIDFManager catalogue(strPath.c_str());
    const int nRecords = catalogue.GetObjList()->GetSize();
    // The size test comes first: it keeps the subtraction from wrapping and the four count bytes
    // within the input. A file of 4 + 2 * kRecordBytes bytes starting 2, 0, 0, 0 is whole; with a
    // count of 3, or one byte more, it is not.
    const bool bWholeShape = nSize >= kCountBytes && (nSize - kCountBytes) % kRecordBytes == 0 &&
                             std::uint32_t(pData[0] | pData[1] << 8 | pData[2] << 16 |
                                           pData[3] << 24) == (nSize - kCountBytes) / kRecordBytes;
    Require(nRecords == 0 || bWholeShape, "only a whole catalogue gives records");
    if (bWholeShape) {
        Require(static_cast<std::size_t>(nRecords) == (nSize - kCountBytes) / kRecordBytes,
                "a whole catalogue gives all its records");
    }
    // nRecords was taken before this, so a query that changed the number of records would fail the
    // reload check below.
    RunQueries(catalogue);

    const std::string strCopy = ScratchDir().File("copy.idf");
    // Renaming the catalogue sends Write to the copy, leaving the input file as it was.
    std::strcpy(catalogue.GetIDFName(), strCopy.c_str());
    Require(catalogue.Write() == 1, "the catalogue saves");
    CIDFManager reloaded(strCopy.c_str());
    Require(reloaded.GetObjList()->GetSize() == nRecords, "the saved catalogue loads whole");
    // Records are matched by index, so their order must survive the round trip too.
    for (int i = 0; i < nRecords; ++i) {
        Require(SameRecord(*catalogue.GetObjList()->GetObjectAt(i),
                           *reloaded.GetObjList()->GetObjectAt(i)),
                "each record comes back as it was saved");
    }
    return 0;
}
