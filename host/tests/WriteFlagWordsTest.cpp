// The write controls as the hosts' flags spell them: the words of --writes
// and the sizes of --max-upload.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/WriteControls.h"

namespace {

using kestrin::ServerPolicy;
using kestrin::host::ParseSize;
using kestrin::host::ParseWriteMode;

TEST(WriteFlagWords, WriteModesAreSpelledAsTheFlagsSay) {
    EXPECT_EQ(ParseWriteMode("off"), ServerPolicy::WriteMode::Off);
    EXPECT_EQ(ParseWriteMode("create"), ServerPolicy::WriteMode::Create);
    EXPECT_EQ(ParseWriteMode("replace"), ServerPolicy::WriteMode::Replace);
    for (const char* pszBad : {"", "Off", "on", "replace ", "read-only"}) {
        EXPECT_FALSE(ParseWriteMode(pszBad).has_value()) << pszBad;
    }
}

struct SizeCase {
    std::string text;
    std::optional<std::uint64_t> bytes;
};

TEST(WriteFlagWords, SizesTakeBinarySuffixesAndRefuseTheRest) {
    const SizeCase cases[] = {
        {"1", 1},
        {"512", 512},
        {"4k", 4096},
        {"4K", 4096},
        {"32M", 32ULL << 20},
        {"2G", 2ULL << 30},
        {"0", std::nullopt},
        {"", std::nullopt},
        {"K", std::nullopt},
        {"-1", std::nullopt},
        {"1.5M", std::nullopt},
        {"10KB", std::nullopt},
        {"1T", std::nullopt},
        {" 1", std::nullopt},
        {"18446744073709551615", 18446744073709551615ULL},
        {"18446744073709551616", std::nullopt},
        {"17179869184G", std::nullopt},
    };
    for (const SizeCase& row : cases) {
        EXPECT_EQ(ParseSize(row.text), row.bytes) << row.text;
    }
}

}  // namespace
