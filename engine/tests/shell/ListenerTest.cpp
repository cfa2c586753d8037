/*
 * Sends hand-made request datagrams to the engine's service port and checks what comes back: the
 * exact bytes, the port they came from, and whether a transfer was left running. The fixtures
 * first fill a small root directory, and the name tests also install a policy before the first
 * packet goes out. Two tables then drive most of the checks, one for malformed and well-formed
 * requests, one for the ways a requested name leads to a file. A refusal must come from the
 * service port and leave no transfer, while a served request is answered from another port. The
 * last table tests the joining of root and name as plain text, without an engine.
 */
#include <gtest/gtest.h>

#include "CaseName.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "EngineFixture.h"
#include "Packets.h"
#include "kestrin/RemapRules.h"

namespace {

using namespace kestrin::test;
using namespace std::string_literals;
using kestrin::test::PrintTo;  // gtest prints each row as its name

// What the service port answers: an exact ERROR packet from the service
// port, nothing, or the first packet of a new transfer from a port of its own.
enum class Answer { Error, Nothing, Transfer };

// For Answer::Nothing the reply stays empty and is not compared.
struct RequestCase {
    const char* name;
    Bytes request;
    Answer answer;
    Bytes reply = {};  // the ERROR packet, or the transfer's first packet
};

// Takes a std::string because the packets hold zero bytes: "\0\1a.bin"s keeps all 7 bytes, where a
// plain char pointer would end at the first one. Callers therefore need the s suffix on their
// literals.
Bytes Raw(const std::string& strBytes) {
    return Bytes(strBytes.begin(), strBytes.end());
}

const std::string kName125(125, 'n');
// One character more than the longest name the table expects to be served. No file of this name is
// written, yet its row expects silence and not "File not found", so it shows the length being
// judged rather than the lookup.
const std::string kName126(126, 'n');

class ListenerRequests : public EngineFixture, public ::testing::WithParamInterface<RequestCase> {
  protected:
    void SetUp() override {
        EngineFixture::SetUp();
        m_root.Write("a.bin", "abc");
        // Two dots inside a name are not a step to the parent directory, so this file must be
        // served while "dir/.." is refused.
        m_root.Write("a..b", "dots");
        m_root.Write(kName125, "long");
        // The directory is itself a target: reading it must look like a missing file, and writing
        // over it must fail.
        std::filesystem::create_directory(m_root.Path() / "dir");
        m_root.Write("dir/inner", "in");
    }
};

TEST_P(ListenerRequests, AnswerAsBytesOnTheWire) {
    EnginePeer peer;
    peer.SendTo(m_nPort, GetParam().request);
    const std::optional<Bytes> reply = peer.Receive();
    switch (GetParam().answer) {
        case Answer::Nothing:
            EXPECT_FALSE(reply.has_value());
            // Silence alone would not show that the request was dropped, since a transfer could
            // have begun without sending anything.
            EXPECT_TRUE(LiveTransfers().empty());
            break;
        case Answer::Error:
            // An ASSERT, because the next line dereferences the optional and must not run when it
            // is empty.
            ASSERT_TRUE(reply.has_value());
            EXPECT_EQ(*reply, GetParam().reply);
            EXPECT_EQ(peer.LastFromPort(), m_nPort);
            EXPECT_TRUE(LiveTransfers().empty());
            break;
        case Answer::Transfer:
            ASSERT_TRUE(reply.has_value());
            EXPECT_EQ(*reply, GetParam().reply);
            // A port other than the service port shows that the packet belongs to a transfer with
            // a socket of its own.
            EXPECT_NE(peer.LastFromPort(), m_nPort);
            // The peer never acknowledges the first packet, so the transfer is still live here.
            EXPECT_EQ(LiveTransfers().size(), 1U);
            break;
    }
    // Holds for all three answers: a request gets one packet at most, so a second ERROR or a DATA
    // after the ERROR fails the row.
    EXPECT_TRUE(peer.NothingArrives());
}

const Bytes kInvalidOpcode = Error(0, "Invalid TFTP Opcode");
const Bytes kInvalidMode = Error(4, "Invalid TFTP File Transfer Mode");
const Bytes kNotFound = Error(1, "File not found");
// Refused writes get code 2 where refused reads get code 1, so the same bad path is answered
// differently by RRQ and WRQ.
const Bytes kCannotCreate = Error(2, "File cannot be created");

// Two bytes are the least that gets an answer: {1} is dropped, {0, 0} is an invalid opcode. A
// stray ACK is dropped too, while DATA and ERROR packets are answered. In "\0001428" the zero byte
// needs all three octal digits: "\01428" would be read as the byte \014 followed by "28".
INSTANTIATE_TEST_SUITE_P(
    Requests, ListenerRequests,
    ::testing::Values(
        RequestCase{"Empty", {}, Answer::Nothing}, RequestCase{"OneByte", {1}, Answer::Nothing},
        RequestCase{"Ack", Ack(1), Answer::Nothing},
        RequestCase{"OpcodeZero", {0, 0}, Answer::Error, kInvalidOpcode},
        RequestCase{"Data", Data(1, "x"), Answer::Error, kInvalidOpcode},
        RequestCase{"ErrorPacket", Error(0, "x"), Answer::Error, kInvalidOpcode},
        RequestCase{"OpcodeSix", {0, 6}, Answer::Error, kInvalidOpcode},
        RequestCase{"OpcodeMax", {0xff, 0xff, 'x', 0}, Answer::Error, kInvalidOpcode},
        RequestCase{"RrqOctet", Rrq("a.bin"), Answer::Transfer, Data(1, "abc")},
        RequestCase{"RrqUpperCaseMode", Rrq("a.bin", "OCTET"), Answer::Transfer, Data(1, "abc")},
        RequestCase{"RrqMixedCaseNetascii", Rrq("a.bin", "NetAscii"), Answer::Transfer,
                    Data(1, "abc")},
        RequestCase{"WrqOctet", Wrq("new.bin"), Answer::Transfer, Ack(0)},
        RequestCase{"MailMode", Rrq("a.bin", "mail"), Answer::Error, kInvalidMode},
        RequestCase{"EmptyMode", Rrq("a.bin", ""), Answer::Error, kInvalidMode},
        RequestCase{"Name125", Rrq(kName125), Answer::Transfer, Data(1, "long")},
        RequestCase{"Name126", Rrq(kName126), Answer::Nothing},
        RequestCase{"NameWithoutZero", Raw("\0\1a.bin"s), Answer::Nothing},
        RequestCase{"ModeWithoutZero", Raw("\0\1a.bin\0octet"s), Answer::Nothing},
        RequestCase{"NoModeAtAll", Raw("\0\1a.bin\0"s), Answer::Nothing},
        RequestCase{"OptionsAfterMode", Raw("\0\1a.bin\0octet\0blksize\0001428\0"s),
                    Answer::Transfer, Data(1, "abc")},
        RequestCase{"Missing", Rrq("missing"), Answer::Error, kNotFound},
        RequestCase{"Directory", Rrq("dir"), Answer::Error, kNotFound},
        RequestCase{"Subdirectory", Rrq("dir/inner"), Answer::Transfer, Data(1, "in")},
        RequestCase{"BackslashSeparator", Rrq("dir\\inner"), Answer::Transfer, Data(1, "in")},
        RequestCase{"ParentRrq", Rrq("../a.bin"), Answer::Error, kNotFound},
        RequestCase{"ParentBackslashRrq", Rrq("..\\a.bin"), Answer::Error, kNotFound},
        RequestCase{"ParentInsideRrq", Rrq("dir/../a.bin"), Answer::Error, kNotFound},
        RequestCase{"ParentMixedWrq", Wrq("dir\\..//x"), Answer::Error, kCannotCreate},
        RequestCase{"ParentAtEndWrq", Wrq("dir/.."), Answer::Error, kCannotCreate},
        RequestCase{"DotsInNameAreFine", Rrq("a..b"), Answer::Transfer, Data(1, "dots")},
        RequestCase{"WrqMissingDirectory", Wrq("nodir/x"), Answer::Error, kCannotCreate},
        RequestCase{"WrqOverDirectory", Wrq("dir"), Answer::Error, kCannotCreate}),
    kestrin::test::CaseName());

// Names under the policy's ways of finding them, against a small tree: the
// first packet a request gets, and the path its transfer is known by.
struct NameWay {
    bool bIgnoreCase = false;
    kestrin::ServerPolicy::RootPerClient eFolder = kestrin::ServerPolicy::RootPerClient::Off;
    // The rules as text; a pointer, as GCC 12 at -O3 takes a designated
    // string member of a table row for one read uninitialized.
    const char* pszRemap = nullptr;
};

struct NameCase {
    const char* name;
    NameWay way;
    std::string strRequest;      // "@ROOT@" stands for the root's own path
    Bytes first;                 // a DATA packet, or the ERROR from the service port
    // Left empty it marks a refused request, and the test then expects the answer from the service
    // port and no transfer.
    std::string strServed = {};  // DATA: the path served, beneath the root
    // When unset, the refusal counters are not checked, even if the row expects an ERROR.
    std::optional<kestrin::ServerPolicy::Refusal> refusal = {};
};

class ListenerNames : public EngineFixture, public ::testing::WithParamInterface<NameCase> {
  protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // The order matters: create_directory makes one level only, so "EFI" has to exist before
        // "EFI/BOOT".
        for (const char* pszDir : {"boot", "dup", "127.0.0.1", "EFI", "EFI/BOOT"}) {
            std::filesystem::create_directory(m_root.Path() / pszDir);
        }
        m_root.Write("pxelinux.0", "pxe");
        m_root.Write("boot/bcd", "bcd");
        m_root.Write("dup/Name", "one");
        // Needs a file system that tells case apart; elsewhere this write would replace "dup/Name"
        // and nothing would be ambiguous.
        m_root.Write("dup/NAME", "two");
        m_root.Write("EFI/BOOT/BOOTX64.EFI", "efi");
        // Same name as the file at the top but other content, so the first packet alone tells
        // which of the two was served: "mine" or "pxe".
        m_root.Write("127.0.0.1/pxelinux.0", "mine");
        const NameWay& way = GetParam().way;
        kestrin::ServerPolicy policy;
        policy.bIgnoreCase = way.bIgnoreCase;
        policy.eRootPerClient = way.eFolder;
        if (way.pszRemap != nullptr) {
            // std::get throws if Parse returned anything but rules, so a mistyped rule fails the
            // row here instead of running it without a remap.
            policy.pRemap = std::make_shared<kestrin::RemapRules>(
                std::get<kestrin::RemapRules>(kestrin::RemapRules::Parse(way.pszRemap)));
        }
        // Keeps a copy of the candidates for the test to compare. The callback captures the
        // fixture and must not be called after it is gone.
        policy.onAmbiguousName = [this](const char*, const char*,
                                        const std::vector<std::string>& entries) {
            m_ambiguous = entries;
        };
        m_pBroker->SetPolicy(policy);
    }

    std::vector<std::string> m_ambiguous;
};

TEST_P(ListenerNames, LeadWhereThePolicySays) {
    const NameCase& row = GetParam();
    std::string strName = row.strRequest;
    if (const auto nAt = strName.find("@ROOT@"); nAt != std::string::npos) {
        // 6 is the length of "@ROOT@". The root's path is known only at run time, so the table
        // holds the marker and the test fills in its own copy of the name.
        strName.replace(nAt, 6, m_root.Path().string());
    }
    EnginePeer peer;
    peer.SendTo(m_nPort, Rrq(strName));
    const std::optional<Bytes> first = peer.Receive();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, row.first);
    if (row.strServed.empty()) {
        EXPECT_EQ(peer.LastFromPort(), m_nPort);
        EXPECT_TRUE(LiveTransfers().empty());
    } else {
        // The served files are a few bytes long, so DATA 1 is also the last block and this ACK
        // completes the download.
        peer.Reply(Ack(1));
        ASSERT_EQ(m_pBroker->m_started.size(), 1U);
        // The requested name is kept as the client sent it, before any rule: the "Remapped" row
        // has "/tftpboot/pxelinux.0" here and the root's "pxelinux.0" as the resolved path.
        EXPECT_EQ(m_pBroker->m_started[0].strRequested, strName);
        EXPECT_EQ(m_pBroker->m_started[0].strResolved, PathOf(row.strServed));
    }
    if (row.refusal) {
        EXPECT_EQ(m_pBroker->GetListener().GetRefusalCount(*row.refusal), 1U);
    }
    if (row.refusal == kestrin::ServerPolicy::Refusal::AmbiguousName) {
        // The order is part of the check: "NAME" sorts before "Name" because 'A' is 65 and 'a' is
        // 97. The entries are given relative to the root.
        EXPECT_EQ(m_ambiguous, (std::vector<std::string>{"dup/NAME", "dup/Name"}));
    }
}

const NameWay kIgnoreCase{.bIgnoreCase = true};
constexpr auto kByAddress = kestrin::ServerPolicy::RootPerClient::Address;
// No hardware address is known for the peer in its row, and the root itself is served. By IP
// address the folder replaces the root instead, so "boot/bcd" is not found there.
constexpr auto kByHardware = kestrin::ServerPolicy::RootPerClient::HardwareAddress;
// Ambiguous names and paths outside the root get these same bytes, so only the refusal counter
// tells the reasons apart.
const Bytes kNoSuchFile = Error(1, "File not found");

// In an array, not ::testing::Values of temporaries: GCC 12 at -O3 takes the
// copies of those for reads of uninitialized strings.
const NameCase kNameCases[] = {
    NameCase{"Exact", {}, "boot/bcd", Data(1, "bcd"), "boot/bcd"},
    NameCase{"OtherCaseByDefault", {}, "\\Boot\\BCD", kNoSuchFile},
    NameCase{"OtherCaseIgnored", kIgnoreCase, "\\Boot\\BCD", Data(1, "bcd"), "boot/bcd"},
    NameCase{"DeepCaseIgnored", kIgnoreCase, "/efi/boot/bootx64.efi", Data(1, "efi"),
             "EFI/BOOT/BOOTX64.EFI"},
    NameCase{"ExactWinsOverCase", kIgnoreCase, "dup/NAME", Data(1, "two"), "dup/NAME"},
    NameCase{"AmbiguousCaseRefused",
             kIgnoreCase,
             "dup/name",
             kNoSuchFile,
             {},
             kestrin::ServerPolicy::Refusal::AmbiguousName},
    NameCase{"MissingWithCaseIgnored",
             kIgnoreCase,
             "boot/none",
             kNoSuchFile,
             {},
             kestrin::ServerPolicy::Refusal::NotFound},
    NameCase{"AbsoluteUnderTheRoot", {}, "@ROOT@/pxelinux.0", Data(1, "pxe"), "pxelinux.0"},
    NameCase{
        "AbsoluteUnderTheRootWithBackslashes", {}, "@ROOT@\\boot\\bcd", Data(1, "bcd"), "boot/bcd"},
    NameCase{"AbsoluteIsTheRootsTop", {}, "/pxelinux.0", Data(1, "pxe"), "pxelinux.0"},
    NameCase{"AbsoluteOutsideTheRoot", {}, "/etc/passwd", kNoSuchFile},
    NameCase{"ClientFolderByAddress",
             {.eFolder = kByAddress},
             "pxelinux.0",
             Data(1, "mine"),
             "127.0.0.1/pxelinux.0"},
    NameCase{"ClientFolderInPlaceOfTheRoot", {.eFolder = kByAddress}, "boot/bcd", kNoSuchFile},
    NameCase{"ClientFolderWithCaseIgnored",
             {.bIgnoreCase = true, .eFolder = kByAddress},
             "PXELINUX.0",
             Data(1, "mine"),
             "127.0.0.1/pxelinux.0"},
    NameCase{"UnknownHardwareAddressServesTheRoot",
             {.eFolder = kByHardware},
             "pxelinux.0",
             Data(1, "pxe"),
             "pxelinux.0"},
    NameCase{"Remapped",
             {.pszRemap = "r ^/tftpboot/"},
             "/tftpboot/pxelinux.0",
             Data(1, "pxe"),
             "pxelinux.0"},
    NameCase{"RemappedThenCaseIgnored",
             {.bIgnoreCase = true, .pszRemap = "rg \\\\ /"},
             "Boot\\Bcd",
             Data(1, "bcd"),
             "boot/bcd"},
    NameCase{"RemapRefuses",
             {.pszRemap = "a \\.pvt$"},
             "keys.pvt",
             Error(2, "Access violation"),
             {},
             kestrin::ServerPolicy::Refusal::RemapRefused},
    NameCase{"RemapThatLeavesTheRoot",
             {.pszRemap = "r ^up/ ../"},
             "up/x",
             kNoSuchFile,
             {},
             kestrin::ServerPolicy::Refusal::OutsideRoot}};

INSTANTIATE_TEST_SUITE_P(Names, ListenerNames, ::testing::ValuesIn(kNameCases),
                         kestrin::test::CaseName());

class Listener : public EngineFixture {};

// The server's own refusal, byte for byte as written out here rather than
// built by the helper the other cases compare with.
TEST_F(Listener, FileNotFoundIsNineteenBytes) {
    EnginePeer peer;
    peer.SendTo(m_nPort, Rrq("missing"));
    const std::string strText = "File not found";
    // Opcode 5 and error code 1, each as two bytes with the high one first. With 14 letters of
    // text and the closing zero that makes 2 + 2 + 14 + 1 = 19.
    Bytes expected = {0, 5, 0, 1};
    expected.insert(expected.end(), strText.begin(), strText.end());
    expected.push_back(0);
    ASSERT_EQ(expected.size(), 19U);
    EXPECT_EQ(peer.Receive(), expected);
}

TEST_F(Listener, DatagramLongerThanTheBufferIsDropped) {
    EnginePeer peer;
    Bytes request = Rrq("missing");
    // The filler follows a complete request, so the two datagrams differ only in length: 1025
    // bytes are dropped, 1024 are answered.
    request.resize(1025, 'x');
    peer.SendTo(m_nPort, request);
    // Checked before the second send, so that the later reply can only belong to the shorter
    // datagram.
    EXPECT_TRUE(peer.NothingArrives());
    request.resize(1024);
    peer.SendTo(m_nPort, request);
    EXPECT_EQ(peer.Receive(), Error(1, "File not found"));
}

struct PathCase {
    const char* name;
    std::string root;
    std::string request;
    std::string path;
};

class BuildPath : public ::testing::TestWithParam<PathCase> {};

// Works on text alone: none of these paths has to exist.
TEST_P(BuildPath, RootSeparatorAndName) {
    EXPECT_EQ(CDispenser::BuildPath(GetParam().root, GetParam().request), GetParam().path);
}

// Exactly one slash joins root and name, whether or not the root ends in one. In the name,
// backslashes become slashes and runs collapse, so "//boot\\\\grub//a" under "/srv/" gives
// "/srv/boot/grub/a". The root's own backslash is left as it is, and an absolute name is still
// placed beneath the root.
INSTANTIATE_TEST_SUITE_P(
    Roots, BuildPath,
    ::testing::Values(PathCase{"Plain", "/srv/tftp", "a.bin", "/srv/tftp/a.bin"},
                      PathCase{"RootWithSlash", "/srv/tftp/", "a.bin", "/srv/tftp/a.bin"},
                      PathCase{"EmptyRoot", "", "a.bin", "/a.bin"},
                      PathCase{"Backslashes", "/srv", "cfg\\r1\\a", "/srv/cfg/r1/a"},
                      PathCase{"AbsoluteNameStaysInside", "/srv", "/etc/passwd", "/srv/etc/passwd"},
                      PathCase{"NoSlashDoubled", "/srv/", "//boot\\\\grub//a", "/srv/boot/grub/a"},
                      PathCase{"LeadingBackslash", "/srv", "\\Boot\\BCD", "/srv/Boot/BCD"},
                      PathCase{"RootBackslashKept", "/srv\\x", "a", "/srv\\x/a"}),
    kestrin::test::CaseName());

}  // namespace
