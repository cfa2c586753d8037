// Netascii translation both ways. For any file, reading it as netascii
// blocks and writing those blocks back stores the file unchanged; the blocks
// are all full but the last, and every CR and LF of the file costs one byte
// more on the wire. Writing arbitrary wire bytes stores the same file however
// they are cut into blocks, since a CR pair may straddle two blocks.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ScratchDir.h"
#include "kestrin/TftpFile.h"

namespace {

using kestrin::fuzz::Require;
using kestrin::fuzz::ScratchDir;

constexpr auto kNetascii = kestrin::eModeNetascii;
constexpr std::size_t kBlock = 512;

std::vector<std::string> ReadBlocks(CTftpFile& file) {
    std::vector<std::string> blocks;
    char buffer[kBlock];
    while (true) {
        const unsigned short n = file.Read(buffer);
        if (n == 0) {
            break;
        }
        Require(n <= kBlock, "a block holds at most 512 bytes");
        blocks.emplace_back(buffer, n);
    }
    return blocks;
}

// Writes the blocks through a fresh upload of strName and returns what it stored.
std::string Upload(const std::string& strName, const std::vector<std::string>& blocks) {
    const std::string strPath = ScratchDir().File(strName);
    {
        CTftpFile out;
        Require(out.Setup(strPath, false, kNetascii) == CTftpFile::eFileOK, "upload opens");
        for (const std::string& block : blocks) {
            Require(out.Write(block.data(), static_cast<unsigned short>(block.size())),
                    "netascii write succeeds");
        }
        Require(out.Commit(), "upload commits");
    }
    return kestrin::test::ReadFile(strPath);
}

void CheckReadThenWrite(const std::string& content) {
    const std::string strPath = ScratchDir().Write("file", content);
    std::vector<std::string> blocks;
    {
        CTftpFile in;
        Require(in.Setup(strPath, true, kNetascii) == CTftpFile::eFileOK, "download opens");
        blocks = ReadBlocks(in);
    }
    std::size_t nWire = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        Require(i + 1 == blocks.size() || blocks[i].size() == kBlock,
                "every block but the last is full");
        nWire += blocks[i].size();
    }
    const auto nLineEnds = std::count_if(content.begin(), content.end(),
                                         [](char c) { return c == '\r' || c == '\n'; });
    Require(nWire == content.size() + static_cast<std::size_t>(nLineEnds),
            "each CR and LF goes out as two bytes");
    Require(Upload("copy", blocks) == content, "writing what was read stores the file");
}

void CheckWriteSplitDoesNotMatter(FuzzedDataProvider& input) {
    const std::string wire = input.ConsumeRandomLengthString(4 * kBlock);
    std::vector<std::string> blocks;
    std::size_t nAt = 0;
    while (nAt < wire.size()) {
        const std::size_t nLen =
            std::min(wire.size() - nAt, input.ConsumeIntegralInRange<std::size_t>(1, kBlock));
        blocks.push_back(wire.substr(nAt, nLen));
        nAt += nLen;
    }
    const std::string whole = Upload("whole", {wire});
    Require(Upload("split", blocks) == whole, "block borders do not change what is stored");
    Require(whole.size() <= wire.size(), "translation never adds bytes on the way in");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    const std::string content(reinterpret_cast<const char*>(pData), nSize);
    CheckReadThenWrite(content);
    FuzzedDataProvider input(pData, nSize);
    CheckWriteSplitDoesNotMatter(input);
    return 0;
}
