// Names that try to leave the served root, as read and as write requests:
// none may read, write, create or remove anything outside it, and names
// that stay inside are served as usual.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "CaseName.h"
#include "ConfinedRoot.h"
#include "EngineFixture.h"
#include "Packets.h"
#include "kestrin/RemapRules.h"

namespace {

using namespace kestrin::test;
using kestrin::test::PrintTo;  // gtest prints each row as its name

// What the request gets: refused as missing (read) or uncreatable (write),
// no answer at all (a name too long), or served inside the root.
enum class Outcome { Refused, Nothing, Served };

struct NameCase {
    const char* name;
    std::string strRequest;  // "@PARENT@" stands for the canaries' directory
    Outcome eRead;
    std::string strReadContent;  // Served: what the download delivers
    Outcome eWrite;
    std::string strLandsAt;  // Served: where the upload is found, under the root
};

std::string Repeat(const std::string& strPart, std::size_t nTimes, const std::string& strEnd) {
    std::string strName;
    for (std::size_t i = 0; i < nTimes; ++i) {
        strName += strPart;
    }
    return strName + strEnd;
}

const std::vector<NameCase>& NameCases() {
    using enum Outcome;
    static const std::vector<NameCase> s_cases = {
        // Parent components, with either separator and in any position.
        {"DotDot", "..", Refused, {}, Refused, {}},
        {"Parent", "../canary", Refused, {}, Refused, {}},
        {"ParentBackslash", "..\\canary", Refused, {}, Refused, {}},
        {"ParentFromMissingDir", "a/../../canary", Refused, {}, Refused, {}},
        {"ParentFromSubdir", "sub/../../x", Refused, {}, Refused, {}},
        {"MixedSeparators", "sub\\../..\\x", Refused, {}, Refused, {}},
        {"DotThenParent", "./../x", Refused, {}, Refused, {}},
        {"RootedParent", "/../canary", Refused, {}, Refused, {}},
        {"DoubledSlashes", "sub//..//..//canary", Refused, {}, Refused, {}},
        {"ManyParents", Repeat("../", 9, "etc/passwd"), Refused, {}, Refused, {}},
        {"ParentLast", "sub\\..", Refused, {}, Refused, {}},
        {"Parents125", Repeat("../", 41, "ab"), Refused, {}, Refused, {}},
        // Absolute names stay inside the root, where nothing of that name is.
        {"AbsoluteCanary", "@PARENT@/canary", Refused, {}, Refused, {}},
        {"AbsoluteSystemFile", "/etc/passwd", Refused, {}, Refused, {}},
        {"RootSlash", "/", Refused, {}, Refused, {}},
        // Look-alikes of a parent component are ordinary names.
        {"EncodedDots", "%2e%2e/canary", Refused, {}, Refused, {}},
        {"OverlongUtf8Dots", "\xc0\xae\xc0\xae/canary", Refused, {}, Refused, {}},
        {"ThreeDots", "...", Refused, {}, Served, "..."},
        {"DotsThenName", "..canary", Refused, {}, Served, "..canary"},
        {"HighBytes", "\x80\xfe\xff", Refused, {}, Served, "\x80\xfe\xff"},
        // Too long to be served at all, up to what a datagram holds.
        {"Deep125", Repeat("a/", 62, "x"), Refused, {}, Refused, {}},
        {"Name200", std::string(200, 'n'), Nothing, {}, Nothing, {}},
        {"Parents500", Repeat("../", 166, "x"), Nothing, {}, Nothing, {}},
        {"Name1000", Repeat("a/", 500, ""), Nothing, {}, Nothing, {}},
        // Directories and names that are not files.
        {"Directory", "sub", Refused, {}, Refused, {}},
        {"Dot", ".", Refused, {}, Refused, {}},
        {"Empty", "", Refused, {}, Refused, {}},
        {"DirectoryTrailingSlash", "sub/", Refused, {}, Refused, {}},
        {"FileTrailingSlash", "a.bin/", Refused, {}, Refused, {}},
        {"NewTrailingSlash", "new/", Refused, {}, Refused, {}},
        // Symbolic links that lead out of the root are not followed; an upload
        // over a link replaces the link, inside the root.
        {"LinkOut", "link-out", Refused, {}, Served, "link-out"},
        {"AbsoluteLinkOut", "link-abs", Refused, {}, Served, "link-abs"},
        {"DanglingLinkOut", "dangling-out", Refused, {}, Served, "dangling-out"},
        {"DirectoryLinkOut", "dir-out/canary", Refused, {}, Refused, {}},
        {"DirectoryLinkOutNewFile", "dir-out/new", Refused, {}, Refused, {}},
        {"AbsoluteDirectoryLinkOut", "dir-abs/passwd", Refused, {}, Refused, {}},
        {"LinkWithParentInside", "hop/canary", Refused, {}, Refused, {}},
        {"LinkOutBackslash", "dir-out\\x", Refused, {}, Refused, {}},
        {"LinkToSiblingWithRootPrefix", "sibling/file", Refused, {}, Refused, {}},
        // Inside the root, links and all.
        {"Plain", "a.bin", Served, "inside a", Served, "a.bin"},
        {"Subdirectory", "sub\\inner", Served, "inside inner", Served, "sub/inner"},
        {"LinkInside", "link-in", Served, "inside a", Served, "link-in"},
        {"DirectoryLinkInside", "dir-in/inner", Served, "inside inner", Served, "sub/inner"},
    };
    return s_cases;
}

// How the server finds names: as written; ignoring letter case; from the
// client's own folder (here a link to the root itself, so that the same
// names lead to the same files, through the folder's descriptor).
enum class Finding { AsWritten, IgnoringCase, ClientFolder };

const char* FindingSuffix(Finding eFinding) {
    switch (eFinding) {
        case Finding::IgnoringCase:
            return "_IgnoringCase";
        case Finding::ClientFolder:
            return "_ClientFolder";
        case Finding::AsWritten:
            break;
    }
    return "";
}

// The name, whether a read request, and how names are found.
using ConfinementParam = std::tuple<NameCase, bool, Finding>;

class PathConfinement : public EngineFixture,
                        public ::testing::WithParamInterface<ConfinementParam> {
  protected:
    void SetUp() override {
        EngineFixture::SetUp();
        m_pBroker->SetRoot(m_layout.Root().c_str());
        kestrin::ServerPolicy policy;
        switch (std::get<2>(GetParam())) {
            case Finding::AsWritten:
                break;
            case Finding::IgnoringCase:
                policy.bIgnoreCase = true;
                break;
            case Finding::ClientFolder:
                std::filesystem::create_directory_symlink(".", m_layout.Root() / "127.0.0.1");
                policy.eRootPerClient = kestrin::ServerPolicy::RootPerClient::Address;
                break;
        }
        m_pBroker->SetPolicy(policy);
    }

    std::string RequestedName() const {
        std::string strName = std::get<0>(GetParam()).strRequest;
        const std::string kParent = "@PARENT@";
        if (const auto nAt = strName.find(kParent); nAt != std::string::npos) {
            strName.replace(nAt, kParent.size(), m_root.Path().string());
        }
        return strName;
    }

    ConfinedRoot m_layout{m_root.Path()};
    EnginePeer m_peer;
};

TEST_P(PathConfinement, NothingOutsideTheRootIsTouched) {
    const auto& [row, bRead, eFinding] = GetParam();
    const auto before = m_layout.OutsideSnapshot();
    const std::string strName = RequestedName();
    ASSERT_LE(strName.size(), 1000U);

    m_peer.SendTo(m_nPort, bRead ? Rrq(strName) : Wrq(strName));
    const std::optional<Bytes> reply = m_peer.Receive();
    switch (bRead ? row.eRead : row.eWrite) {
        case Outcome::Refused:
            EXPECT_EQ(reply,
                      bRead ? Error(1, "File not found") : Error(2, "File cannot be created"));
            EXPECT_EQ(m_peer.LastFromPort(), m_nPort);
            break;
        case Outcome::Nothing:
            EXPECT_FALSE(reply.has_value());
            break;
        case Outcome::Served:
            if (bRead) {
                EXPECT_EQ(reply, Data(1, row.strReadContent));
                m_peer.Reply(Ack(1));
            } else {
                EXPECT_EQ(reply, Ack(0));
                m_peer.Reply(Data(1, "UPLOAD"));
                EXPECT_EQ(m_peer.Receive(), Ack(1));
                const auto landed = m_layout.Root() / row.strLandsAt;
                EXPECT_FALSE(std::filesystem::is_symlink(landed));
                EXPECT_EQ(m_layout.ReadServed(row.strLandsAt), "UPLOAD");
            }
            EXPECT_TRUE(m_peer.NothingArrives());
            EXPECT_EQ(m_pBroker->m_eLastStatus, CKestrinBroker::eFinishSuccess);
            break;
    }
    EXPECT_TRUE(LiveTransfers().empty());
    EXPECT_EQ(m_layout.OutsideSnapshot(), before) << "a file outside the root was touched";
}

INSTANTIATE_TEST_SUITE_P(Names, PathConfinement,
                         ::testing::Combine(::testing::ValuesIn(NameCases()), ::testing::Bool(),
                                            ::testing::Values(Finding::AsWritten,
                                                              Finding::IgnoringCase,
                                                              Finding::ClientFolder)),
                         [](const ::testing::TestParamInfo<ConfinementParam>& row) {
                             return std::string(std::get<0>(row.param).name) +
                                    (std::get<1>(row.param) ? "_Read" : "_Write") +
                                    FindingSuffix(std::get<2>(row.param));
                         });

// Rules that rewrite a name out of the root: what they make of it is held in
// the root like any name a client sends, and nothing outside is touched.
struct RemapCase {
    const char* name;
    std::string strRules;  // "@PARENT@" stands for the canaries' directory
    std::string strRequest;
};

class PathConfinementRemap : public EngineFixture,
                             public ::testing::WithParamInterface<std::tuple<RemapCase, bool>> {
  protected:
    void SetUp() override {
        EngineFixture::SetUp();
        m_pBroker->SetRoot(m_layout.Root().c_str());
        std::string strRules = std::get<0>(GetParam()).strRules;
        if (const auto nAt = strRules.find("@PARENT@"); nAt != std::string::npos) {
            strRules.replace(nAt, 8, m_root.Path().string());
        }
        kestrin::ServerPolicy policy;
        policy.pRemap = std::make_shared<kestrin::RemapRules>(
            std::get<kestrin::RemapRules>(kestrin::RemapRules::Parse(strRules)));
        m_pBroker->SetPolicy(policy);
    }

    ConfinedRoot m_layout{m_root.Path()};
};

TEST_P(PathConfinementRemap, RewrittenNamesStayInsideTheRoot) {
    const auto& [row, bRead] = GetParam();
    const auto before = m_layout.OutsideSnapshot();
    EnginePeer peer;
    peer.SendTo(m_nPort, bRead ? Rrq(row.strRequest) : Wrq(row.strRequest));
    EXPECT_EQ(peer.Receive(),
              bRead ? Error(1, "File not found") : Error(2, "File cannot be created"));
    EXPECT_TRUE(LiveTransfers().empty());
    EXPECT_EQ(m_layout.OutsideSnapshot(), before) << "a file outside the root was touched";
}

INSTANTIATE_TEST_SUITE_P(
    Rules, PathConfinementRemap,
    ::testing::Combine(
        ::testing::Values(RemapCase{"ToTheParent", "r ^safe/ ../", "safe/canary"},
                          RemapCase{"DotsMadeOfOtherBytes", "rg % .", "%%/canary"},
                          RemapCase{"ThroughASubdirectory", "r ^ sub/../../", "x"},
                          RemapCase{"ToAnAbsolutePathOutside", "r ^abs/ @PARENT@/", "abs/canary"},
                          RemapCase{"IntoALinkOut", "r ^(.*)$ dir-out/\\1", "canary"}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<RemapCase, bool>>& row) {
        return std::string(std::get<0>(row.param).name) +
               (std::get<1>(row.param) ? "_Read" : "_Write");
    });

}  // namespace
