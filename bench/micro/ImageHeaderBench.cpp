// The header reader on images of 16 KiB up to 64 GiB with the header block
// 512 bytes from the start. The large ones are sparse (their size set with a
// truncate, no disk used), so only what the reader does with the size can
// make it slower: the time must stay the same across the sizes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "TempDir.h"
#include "vexlo/KelImageHdr.h"

namespace {

constexpr std::size_t kBlockOffset = 512;

const std::string kBlock =
    "QZ_BEGIN QZ_IMAGE$c3750-ipbase-mz$QZ_FAMILY$C3750$QZ_FEATURE$IPBASE$QZ_VERSION$12.2(25)SEE$"
    "QZ_MEDIA$flash$QZ_SYSDESCR$Switch software$QZ_END$$";

// The image of that size, made on first use; empty if it cannot be.
std::string ImageOfSize(std::int64_t nSize) {
    static kestrin::test::TempDir s_dir;
    static std::map<std::int64_t, std::string> s_images;
    auto& strPath = s_images[nSize];
    if (strPath.empty()) {
        const std::string strFile = s_dir.Write("image-" + std::to_string(nSize) + ".bin",
                                                std::string(kBlockOffset, '\x7f') + kBlock);
        std::error_code ec;
        std::filesystem::resize_file(strFile, static_cast<std::uintmax_t>(nSize), ec);
        if (!ec) {
            strPath = strFile;
        }
    }
    return strPath;
}

void BM_ReadImageHeader(benchmark::State& state) {
    const std::string strPath = ImageOfSize(state.range(0));
    _IMAGEHEADER header{};
    if (strPath.empty() || ParseKelImageHdr(strPath.c_str(), &header) != 1) {
        state.SkipWithError("the image cannot be made or read");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(ParseKelImageHdr(strPath.c_str(), &header));
    }
}

BENCHMARK(BM_ReadImageHeader)
    ->ArgName("bytes")
    ->Arg(std::int64_t{16} << 10)
    ->Arg(std::int64_t{64} << 20)
    ->Arg(std::int64_t{4} << 30)
    ->Arg(std::int64_t{64} << 30)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
