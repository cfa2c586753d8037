// The file side of a transfer: one 512-byte block read for a download or
// written for an upload, in octet mode (the baseline) and with the netascii
// translation.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "Netascii.h"
#include "SampleText.h"
#include "TempDir.h"
#include "kestrin/TftpFile.h"

namespace {

constexpr std::size_t kFileBytes = 4 << 20;
constexpr std::size_t kUploadBytes = 1 << 20;
constexpr unsigned short kBlockBytes = 512;

enum class Content { Text, AllLineEnds };

std::string MakeContent(Content eContent, std::size_t nBytes) {
    return eContent == Content::Text ? bench::TextLines(nBytes) : bench::AllLineEnds(nBytes);
}

std::unique_ptr<CTftpFile> OpenFile(const std::string& strPath, bool bRead,
                                    kestrin::eTftpMode eMode) {
    auto pFile = std::make_unique<CTftpFile>();
    if (pFile->Setup(strPath, bRead, eMode) != CTftpFile::eFileOK) {
        return nullptr;
    }
    return pFile;
}

// One iteration is one block handed to a DATA packet. At the end of the file
// it is opened again, outside the timing.
void BM_ReadBlock(benchmark::State& state, kestrin::eTftpMode eMode, Content eContent) {
    kestrin::test::TempDir dir;
    const std::string strPath = dir.Write("source", MakeContent(eContent, kFileBytes));
    auto pFile = OpenFile(strPath, true, eMode);
    if (!pFile) {
        state.SkipWithError("cannot open the source file");
        return;
    }
    char buffer[kBlockBytes];
    std::int64_t nBytes = 0;
    for (auto _ : state) {
        unsigned short n = pFile->Read(buffer);
        if (n == 0) {
            state.PauseTiming();
            pFile = OpenFile(strPath, true, eMode);
            state.ResumeTiming();
            if (!pFile) {
                state.SkipWithError("cannot open the source file again");
                break;
            }
            n = pFile->Read(buffer);
        }
        benchmark::DoNotOptimize(buffer);
        nBytes += n;
    }
    state.SetBytesProcessed(nBytes);
}

// One iteration is one received block written through. The upload is
// started afresh (its temporary file discarded) after every 1 MiB of content, outside the
// timing, so the benchmark's disk use stays bounded.
void BM_WriteBlock(benchmark::State& state, kestrin::eTftpMode eMode, Content eContent) {
    kestrin::test::TempDir dir;
    const std::string strPath = dir.File("upload");
    // What the client sends: the content already in netascii form when the
    // mode is netascii, so the translation sees CR LF and CR NUL pairs.
    const std::string strContent = MakeContent(eContent, kUploadBytes);
    const std::string strWire =
        eMode == kestrin::eModeNetascii ? kestrin::test::ToNetascii(strContent) : strContent;
    const std::size_t nBlocks = strWire.size() / kBlockBytes;
    auto pFile = OpenFile(strPath, false, eMode);
    if (!pFile) {
        state.SkipWithError("cannot create the upload");
        return;
    }
    std::size_t nBlock = 0;
    std::int64_t nBytes = 0;
    for (auto _ : state) {
        if (nBlock == nBlocks) {
            state.PauseTiming();
            pFile.reset();
            pFile = OpenFile(strPath, false, eMode);
            nBlock = 0;
            state.ResumeTiming();
            if (!pFile) {
                state.SkipWithError("cannot create the upload again");
                break;
            }
        }
        if (!pFile->Write(strWire.data() + nBlock * kBlockBytes, kBlockBytes)) {
            state.SkipWithError("the write failed");
            break;
        }
        ++nBlock;
        nBytes += kBlockBytes;
    }
    state.SetBytesProcessed(nBytes);
}

BENCHMARK_CAPTURE(BM_ReadBlock, octet, kestrin::eModeOctet, Content::Text);
BENCHMARK_CAPTURE(BM_ReadBlock, netascii_text, kestrin::eModeNetascii, Content::Text);
BENCHMARK_CAPTURE(BM_ReadBlock, netascii_all_line_ends, kestrin::eModeNetascii,
                  Content::AllLineEnds);
BENCHMARK_CAPTURE(BM_WriteBlock, octet, kestrin::eModeOctet, Content::Text);
BENCHMARK_CAPTURE(BM_WriteBlock, netascii_text, kestrin::eModeNetascii, Content::Text);
BENCHMARK_CAPTURE(BM_WriteBlock, netascii_all_line_ends, kestrin::eModeNetascii,
                  Content::AllLineEnds);

}  // namespace
