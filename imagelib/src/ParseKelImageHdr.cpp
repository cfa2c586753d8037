#include <sys/types.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "FixedText.h"
#include "Key2DescMapMngr.h"
#include "vexlo/KelImageHdr.h"

namespace {

constexpr std::size_t kChunkBytes = 8192;
constexpr std::size_t kBlockBytes = 4096;

constexpr std::string_view kBegin = "QZ_BEGIN";
constexpr std::string_view kEnd = "QZ_END";

// One buffer of the process for the block, always followed by a NUL.
char s_szBlock[kBlockBytes + 1];

struct KeyField {
    std::string_view key;
    std::size_t offset;
    std::size_t width;
};

#define VEXLO_FIELD(key, member)                                          \
    KeyField {                                                            \
        key, offsetof(_IMAGEHEADER, member), sizeof(_IMAGEHEADER::member) \
    }

// The keys in the order they must stand in the block.
constexpr KeyField kKeys[] = {
    VEXLO_FIELD("QZ_IMAGE", szImageName),     VEXLO_FIELD("QZ_FAMILY", szFamily),
    VEXLO_FIELD("QZ_FEATURE", szFeatureList), VEXLO_FIELD("QZ_VERSION", szVersion),
    VEXLO_FIELD("QZ_MEDIA", szMedia),         VEXLO_FIELD("QZ_SYSDESCR", szSystemDescription),
};

#undef VEXLO_FIELD

// Appends bytes to the block, cutting it at the buffer's size.
class BlockCollector {
  public:
    BlockCollector() { std::memset(s_szBlock, 0, sizeof s_szBlock); }

    void Append(std::string_view bytes) {
        const std::size_t room = kBlockBytes - m_nLength;
        const std::size_t kept = bytes.size() < room ? bytes.size() : room;
        std::memcpy(s_szBlock + m_nLength, bytes.data(), kept);
        m_nLength += kept;
    }

    std::string_view Block() const { return {s_szBlock, m_nLength}; }

  private:
    std::size_t m_nLength = 0;
};

// Where the text of a chunk after "QZ_END" holds its second "$": the length up
// to and including it, or npos.
std::size_t EndOfBlock(std::string_view text) {
    const std::size_t end = text.find(kEnd);
    if (end == std::string_view::npos) {
        return std::string_view::npos;
    }
    const std::size_t first = text.find('$', end + kEnd.size());
    if (first == std::string_view::npos) {
        return std::string_view::npos;
    }
    const std::size_t second = text.find('$', first + 1);
    return second == std::string_view::npos ? std::string_view::npos : second + 1;
}

// Reads the file chunk by chunk until the block is found and complete. Each
// chunk is searched by itself, so a "QZ_BEGIN" across a chunk border is not
// found. Returns the block, empty when there is none.
std::string_view CollectBlock(FILE* file, char* chunk) {
    BlockCollector collector;
    std::size_t got = 0;
    std::size_t begin = std::string_view::npos;
    while (begin == std::string_view::npos) {
        got = std::fread(chunk, 1, kChunkBytes, file);
        if (got == 0) {
            return {};
        }
        begin = std::string_view(chunk, got).find(kBegin);
    }
    const std::string_view first(chunk + begin, got - begin);
    const std::size_t firstEnd = EndOfBlock(first);
    if (firstEnd != std::string_view::npos) {
        collector.Append(first.substr(0, firstEnd));
        return collector.Block();
    }
    collector.Append(first);
    while ((got = std::fread(chunk, 1, kChunkBytes, file)) > 0) {
        const std::string_view next(chunk, got);
        if (next.find(kEnd) == std::string_view::npos) {
            collector.Append(next);
            continue;
        }
        const std::size_t nextEnd = EndOfBlock(next);
        if (nextEnd != std::string_view::npos) {
            collector.Append(next.substr(0, nextEnd));
        }
        break;
    }
    return collector.Block();
}

// Up to the first NUL or the block's end, as a search with strchr would go.
std::size_t FindDollar(std::string_view block, std::size_t from) {
    for (std::size_t i = from; i < block.size() && block[i] != '\0'; ++i) {
        if (block[i] == '$') {
            return i;
        }
    }
    return std::string_view::npos;
}

// Fills the six fields from the block; false when a key or a "$" is missing.
bool ReadKeys(std::string_view block, _IMAGEHEADER& header) {
    auto* base = reinterpret_cast<char*>(&header);
    std::size_t position = 0;
    for (const KeyField& field : kKeys) {
        if (position == block.size()) {
            break;
        }
        const std::size_t key = block.find(field.key, position);
        if (key == std::string_view::npos) {
            return false;
        }
        const std::size_t open = FindDollar(block, key);
        const std::size_t close =
            open == std::string_view::npos ? open : FindDollar(block, open + 1);
        if (close == std::string_view::npos) {
            return false;
        }
        vexlo::CopyToField(base + field.offset, field.width, block.data() + open + 1,
                           close - open - 1);
        position = close + 1;
    }
    return true;
}

void FillFeatureDescription(_IMAGEHEADER& header) {
    const CKey2DescMapMngr* table = GetKey2DescMapMngr();
    const CKey2DescMapObject* entry =
        table == nullptr ? nullptr : table->GetMapObject(header.szFeatureList);
    vexlo::CopyToField(header.szFeatureDescription,
                       entry == nullptr ? header.szFeatureList : entry->GetDescription());
}

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

}  // namespace

int ParseKelImageHdr(const char* pszImagePath, _IMAGEHEADER* pHeader) {
    if (pHeader == nullptr) {
        return 0;
    }
    std::memset(pHeader, 0, sizeof *pHeader);
    if (pszImagePath == nullptr) {
        return 0;
    }
    const std::unique_ptr<FILE, FileCloser> file(std::fopen(pszImagePath, "rb"));
    if (!file) {
        return 0;
    }
    const char* lastBackslash = std::strrchr(pszImagePath, '\\');
    vexlo::CopyToField(pHeader->szFileName,
                       lastBackslash == nullptr ? pszImagePath : lastBackslash + 1);

    if (fseeko(file.get(), 0, SEEK_END) == 0) {
        const off_t size = ftello(file.get());
        pHeader->dwSize = size < 0 ? 0 : static_cast<std::uint32_t>(size);
    }
    if (fseeko(file.get(), 0, SEEK_SET) != 0) {
        return 0;
    }

    const std::unique_ptr<char[]> chunk(new (std::nothrow) char[kChunkBytes + 1]);
    if (!chunk) {
        return 0;
    }
    std::memset(chunk.get(), 0, kChunkBytes + 1);
    const std::string_view block = CollectBlock(file.get(), chunk.get());
    if (block.empty() || block[0] == '\0') {
        return 0;
    }
    if (!ReadKeys(block, *pHeader)) {
        return 0;
    }
    FillFeatureDescription(*pHeader);
    return 1;
}
