// Names resolved beneath the root's descriptor, by the kernel's openat2 and
// by the component walk that stands in for it where openat2 is missing: both
// must open the same files and refuse the same escapes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include <string>
#include <tuple>
#include <vector>

#include "CaseName.h"
#include "ConfinedRoot.h"
#include "kestrin/platform/RootDir.h"
#include "kestrin/platform/UniqueFd.h"

namespace {

using namespace kestrin::test;
using kestrin::test::PrintTo;  // gtest prints each row as its name

// A row gives no reason for a failure: refused escapes and plainly missing files both carry an
// empty strContent. A file that opens but holds nothing therefore cannot be described by a row.
struct ResolveCase {
    const char* name;
    std::string strName;
    std::string strContent;  // what the opened file holds; empty: the open fails
};

// Rows lie close to the border on either side: "sub/../a.bin" goes down one level and back up to
// the root, so it opens, while "sub/../../x" climbs one level above the root and must fail.
const std::vector<ResolveCase>& ResolveCases() {
    static const std::vector<ResolveCase> s_cases = {
        {"Plain", "a.bin", "inside a"},
        {"Nested", "sub/inner", "inside inner"},
        {"LeadingSlashStaysInside", "/a.bin", "inside a"},
        {"LinkInside", "link-in", "inside a"},
        {"DirectoryLinkInside", "dir-in/inner", "inside inner"},
        {"ParentBackInside", "sub/../a.bin", "inside a"},
        {"Parent", "../canary", {}},
        {"ParentFromSubdir", "sub/../../x", {}},
        {"LinkOut", "link-out", {}},
        {"AbsoluteLinkOut", "link-abs", {}},
        {"DirectoryLinkOut", "dir-out/canary", {}},
        {"AbsoluteDirectoryLink", "dir-abs/passwd", {}},
        {"LinkWithParentInside", "hop/canary", {}},
        {"DanglingOut", "dangling-out", {}},
        {"SiblingWithRootPrefix", "sibling/file", {}},
        {"FileAsDirectory", "a.bin/", {}},
        {"Missing", "nothing", {}},
        {"MagicLink", "proc-self-fd/0", {}},
    };
    return s_cases;
}

// Reads from the descriptor's current offset and leaves closing it to the caller. A read error
// ends the loop just as the end of the file does, so it shows up as content that is too short.
std::string ReadAll(int fd) {
    std::string strContent;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        strContent.append(buffer, static_cast<std::size_t>(n));
    }
    return strContent;
}

using ResolveParam = std::tuple<ResolveCase, bool>;  // the case, and whether by walk

class RootDirResolve : public ::testing::TestWithParam<ResolveParam> {
  protected:
    void SetUp() override {
        // Entries of /proc/self/fd are magic links, which the kernel follows straight to an open
        // descriptor instead of walking a path. The MagicLink row needs this link to try that way
        // out.
        std::filesystem::create_symlink("/proc/self/fd", m_layout.Root() / "proc-self-fd");
        ASSERT_EQ(m_root.Open(m_layout.Root()), 0);
    }

    // The order matters: m_layout is built from m_dir's path, and destruction runs backwards, so
    // m_root goes before the directory it was opened on.
    TempDir m_dir;
    ConfinedRoot m_layout{m_dir.Path()};
    platform::RootDir m_root;
};

TEST_P(RootDirResolve, OpensOnlyWhatLiesBeneathTheRoot) {
    const auto& [row, bWalk] = GetParam();
    const int nFlags = O_RDONLY | O_CLOEXEC;
    // Either call yields a descriptor or a negated errno value, and UniqueFd hands that negative
    // number back through Get(), which is why the message below can give -fd.Get() to strerror.
    const platform::UniqueFd fd(
        bWalk ? platform::OpenBeneathByWalk(m_root.Descriptor(), row.strName, nFlags)
              : m_root.OpenBeneath(row.strName, nFlags));
    if (row.strContent.empty()) {
        EXPECT_LT(fd.Get(), 0);
    } else {
        ASSERT_GE(fd.Get(), 0) << std::strerror(-fd.Get());
        EXPECT_EQ(ReadAll(fd.Get()), row.strContent);
    }
}

// Each row runs twice, so 18 rows make 36 tests, and a failure in Plain_Walk but not in
// Plain_Kernel shows which of the two ways differs.
INSTANTIATE_TEST_SUITE_P(Names, RootDirResolve,
                         ::testing::Combine(::testing::ValuesIn(ResolveCases()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<ResolveParam>& row) {
                             return std::string(std::get<0>(row.param).name) +
                                    (std::get<1>(row.param) ? "_Walk" : "_Kernel");
                         });

// Names read ignoring letter case, by the kernel's confinement and by the
// walk: each component as its entry spells it, an exact match first, an
// ambiguity told rather than guessed, and nothing found outside the root.
struct CaseCase {
    const char* name;
    std::string strName;
    // Left empty in the ambiguous row, where the test returns before comparing it.
    std::string strRead;                 // the name as read
    // Compared as a list, so the order counts too: "dup/Name" has to come before "dup/name".
    std::vector<std::string> ambiguous;  // the entries it cannot choose from
    std::string strContent;              // the read name opens to; empty: it fails
};

// A component with no entry to match keeps the request's spelling. "DIR-OUT/Canary" is read as
// "dir-out/Canary": the link itself is an entry of the root, but nothing behind it is looked up.
const std::vector<CaseCase>& CaseCases() {
    static const std::vector<CaseCase> s_cases = {
        {"AsWritten", "boot/bcd", "boot/bcd", {}, "bcd"},
        {"OtherCase", "BOOT/BCD", "boot/bcd", {}, "bcd"},
        {"LeadingSlash", "/Boot/Bcd", "boot/bcd", {}, "bcd"},
        {"Deep", "efi/microsoft/boot/BOOTMGFW.EFI", "EFI/Microsoft/Boot/bootmgfw.efi", {}, "efi"},
        {"ExactWins", "exact/Name", "exact/Name", {}, "Name"},
        {"ExactComponentWinsUnderAnother", "EXACT/NAME", "exact/NAME", {}, "NAME"},
        {"Ambiguous", "dup/NAME", "", {"dup/Name", "dup/name"}, {}},
        {"MissingStaysAsWritten", "boot/Missing", "boot/Missing", {}, {}},
        {"MissingDirectoryStaysAsWritten", "Nowhere/BCD", "Nowhere/BCD", {}, {}},
        {"LinkOutIsStillRefused", "LINK-OUT", "link-out", {}, {}},
        {"DirectoryLinkOutIsNotEntered", "DIR-OUT/Canary", "dir-out/Canary", {}, {}},
        {"ParentIsNoEntry", "boot/../Canary", "boot/../Canary", {}, {}},
    };
    return s_cases;
}

using CaseParam = std::tuple<CaseCase, bool>;  // the case, and whether by walk

class RootDirCase : public ::testing::TestWithParam<CaseParam> {
  protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        const fs::path served = m_layout.Root();
        // Parents come before their children, because create_directory makes one level at a time.
        for (const char* pszDir :
             {"boot", "EFI", "EFI/Microsoft", "EFI/Microsoft/Boot", "exact", "dup"}) {
            fs::create_directory(served / pszDir);
        }
        WriteFile(served / "boot/bcd", "bcd");
        WriteFile(served / "EFI/Microsoft/Boot/bootmgfw.efi", "efi");
        // Names that differ only in case need a file system that tells them apart; on any other,
        // the second write would replace the first file.
        WriteFile(served / "exact/Name", "Name");
        WriteFile(served / "exact/NAME", "NAME");
        WriteFile(served / "dup/Name", "one");
        WriteFile(served / "dup/name", "two");
        ASSERT_EQ(m_root.Open(served), 0);
    }

    // Both ways start from the same open root. The kernel way is RootDir's own method; the walk
    // way gives the free function an opener built on OpenBeneathByWalk, so only the opening of
    // directories differs.
    platform::RootDir::CaseReading Read(const std::string& strName, bool bWalk) const {
        if (!bWalk) {
            return m_root.ReadIgnoringCase(strName);
        }
        return platform::ReadIgnoringCase(strName, [this](const std::string& strPart, int nFlags) {
            return platform::OpenBeneathByWalk(m_root.Descriptor(), strPart, nFlags | O_CLOEXEC);
        });
    }

    TempDir m_dir;
    ConfinedRoot m_layout{m_dir.Path()};
    platform::RootDir m_root;
};

TEST_P(RootDirCase, ReadsEachComponentAsItsEntrySpellsIt) {
    const auto& [row, bWalk] = GetParam();
    const auto snapshot = m_layout.OutsideSnapshot();
    const platform::RootDir::CaseReading reading = Read(row.strName, bWalk);
    EXPECT_EQ(reading.ambiguous, row.ambiguous);
    // An ambiguous reading has no single name to open, so the remaining checks do not apply.
    if (!row.ambiguous.empty()) {
        return;
    }
    EXPECT_EQ(reading.strName, row.strRead);
    // Opened through m_root in the walk runs as well, as only the reading of the name is under
    // comparison here. For "LINK-OUT" the reading succeeds with "link-out", and it is this open
    // that must fail.
    const platform::UniqueFd fd(m_root.OpenBeneath(reading.strName, O_RDONLY));
    if (row.strContent.empty()) {
        EXPECT_LT(fd.Get(), 0);
    } else {
        ASSERT_GE(fd.Get(), 0) << std::strerror(-fd.Get());
        EXPECT_EQ(ReadAll(fd.Get()), row.strContent);
    }
    EXPECT_EQ(m_layout.OutsideSnapshot(), snapshot);
}

INSTANTIATE_TEST_SUITE_P(Names, RootDirCase,
                         ::testing::Combine(::testing::ValuesIn(CaseCases()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<CaseParam>& row) {
                             return std::string(std::get<0>(row.param).name) +
                                    (std::get<1>(row.param) ? "_Walk" : "_Kernel");
                         });

// Confinement applies to names beneath the root, not to the path of the root itself, so that path
// may be a link.
TEST(RootDir, ARootThatIsALinkIsServedAndANewRootReplacesTheOld) {
    TempDir dir;
    std::filesystem::create_directory(dir.Path() / "real");
    std::filesystem::create_directory(dir.Path() / "next");
    WriteFile(dir.Path() / "real" / "f", "real");
    WriteFile(dir.Path() / "next" / "f", "next");
    std::filesystem::create_symlink("real", dir.Path() / "link");
    platform::RootDir root;
    ASSERT_EQ(root.Open(dir / "link"), 0);
    const platform::UniqueFd fdOld(root.OpenBeneath("f", O_RDONLY));
    ASSERT_EQ(root.Open(dir / "next"), 0);
    const platform::UniqueFd fdNew(root.OpenBeneath("f", O_RDONLY));
    ASSERT_GE(fdOld.Get(), 0);
    ASSERT_GE(fdNew.Get(), 0);
    // Read only after the root was replaced, which shows that a file already open keeps delivering
    // the old root's content.
    EXPECT_EQ(ReadAll(fdOld.Get()), "real");
    EXPECT_EQ(ReadAll(fdNew.Get()), "next");
}

}  // namespace
