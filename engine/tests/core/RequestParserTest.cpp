// The service port's request parser driven directly: a datagram's bytes in,
// a request, an ERROR to send or nothing out.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "CaseName.h"
#include "Packets.h"
#include "src/RequestParser.h"

namespace {

using kestrin::core::Drop;
using kestrin::core::Refusal;
using kestrin::core::Request;
using kestrin::core::RequestVerdict;
using kestrin::test::Bytes;
using kestrin::test::PrintTo;  // gtest prints each row as its name

// Copies by the string's length, so zero bytes inside it are kept. The caller has to build the
// string with an explicit length, as a plain literal would end at its first zero.
Bytes Raw(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

struct ParseCase {
    const char* name;
    Bytes datagram;
    RequestVerdict verdict;
};

class ParseRequest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseRequest, Verdict) {
    const RequestVerdict verdict =
        kestrin::core::ParseRequest(GetParam().datagram.data(), GetParam().datagram.size());
    // The kinds are compared first and fatally: std::get on the row's verdict below would throw if
    // the row held another kind. For a Drop this is the whole check.
    ASSERT_EQ(verdict.index(), GetParam().verdict.index());
    if (const auto* pRefusal = std::get_if<Refusal>(&verdict)) {
        EXPECT_EQ(*pRefusal, std::get<Refusal>(GetParam().verdict));
    }
    // A request is compared field by field, so that a failure names the field that differs. Of the
    // options, blksize and tsize are looked at; a row about another one needs its own line here.
    if (const auto* pRequest = std::get_if<Request>(&verdict)) {
        const auto& expected = std::get<Request>(GetParam().verdict);
        EXPECT_EQ(pRequest->bRead, expected.bRead);
        EXPECT_EQ(pRequest->bNetascii, expected.bNetascii);
        EXPECT_EQ(pRequest->strName, expected.strName);
        EXPECT_EQ(pRequest->options.blksize, expected.options.blksize);
        EXPECT_EQ(pRequest->options.tsize, expected.options.tsize);
    }
}

const Refusal kBadOpcode{0, "Invalid TFTP Opcode"};
const Refusal kBadMode{4, "Invalid TFTP File Transfer Mode"};
// Also the answer to a read whose name climbs with "..", so the client is told the same as for a
// missing file. A write with such a name gets the next one.
const Refusal kNotFound{1, "File not found"};
const Refusal kCannotCreate{2, "File cannot be created"};
// The longest name accepted; the rows add one more character to see the request dropped.
const std::string kName125(125, 'n');

// The lengths given to the raw strings decide what is tested. 6 is the opcode's 2 bytes plus
// "name" without its zero, 9 ends right after "octet", and 23 covers the blksize option with its
// last zero. The zero before 1428 is written \000 because an octal escape takes up to three digits
// and would otherwise swallow the 1. An ACK is dropped in silence, while DATA and ERROR are
// answered as bad opcodes. The last row has two faults and shows that the mode is judged before
// the name.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, ParseRequest,
    ::testing::Values(
        ParseCase{"Empty", Bytes{}, Drop{}}, ParseCase{"OneByte", Bytes{0}, Drop{}},
        ParseCase{"Ack", kestrin::test::Ack(1), Drop{}},
        ParseCase{"Data", kestrin::test::Data(1, "x"), kBadOpcode},
        ParseCase{"Error", kestrin::test::Error(0, "x"), kBadOpcode},
        ParseCase{"OpcodeZero", Bytes{0, 0}, kBadOpcode},
        ParseCase{"OpcodeHigh", Bytes{0xff, 0xff, 'a', 0}, kBadOpcode},
        ParseCase{"ReadOctet", kestrin::test::Rrq("a.bin"), Request{true, false, "a.bin", {}}},
        ParseCase{"WriteNetasciiMixedCase", kestrin::test::Wrq("c.txt", "NetAscii"),
                  Request{false, true, "c.txt", {}}},
        ParseCase{"OctetInCapitals", kestrin::test::Rrq("a", "OCTET"),
                  Request{true, false, "a", {}}},
        ParseCase{"MailMode", kestrin::test::Rrq("a", "mail"), kBadMode},
        ParseCase{"EmptyMode", kestrin::test::Rrq("a", ""), kBadMode},
        ParseCase{"NameWithoutZero", Raw(std::string("\0\1name", 6)), Drop{}},
        ParseCase{"ModeWithoutZero", Raw(std::string("\0\1a\0octet", 9)), Drop{}},
        ParseCase{"Name125", kestrin::test::Rrq(kName125), Request{true, false, kName125, {}}},
        ParseCase{"Name126", kestrin::test::Rrq(kName125 + "n"), Drop{}},
        ParseCase{"OptionsAfterTheMode", Raw(std::string("\0\1a\0octet\0blksize\0001428\0", 23)),
                  Request{true, false, "a", {.blksize = 1428}}},
        ParseCase{"ParentOnRead", kestrin::test::Rrq("../x"), kNotFound},
        ParseCase{"ParentBackslashOnWrite", kestrin::test::Wrq("a\\..\\..\\x"), kCannotCreate},
        ParseCase{"DotsInsideANameAreFine", kestrin::test::Rrq("a..b"),
                  Request{true, false, "a..b", {}}},
        ParseCase{"BadModeBeforeParent", kestrin::test::Rrq("../x", "mail"), kBadMode}),
    kestrin::test::CaseName());

// An absolute name that starts with the root's own path is read beneath the
// root; any other is the root's top, as before.
struct UnderRootCase {
    const char* name;
    std::string strRoot;
    std::string strName;
    std::string strUnder;
};

class NameUnderRoot : public ::testing::TestWithParam<UnderRootCase> {};

TEST_P(NameUnderRoot, IsReadBeneathTheRoot) {
    EXPECT_EQ(kestrin::core::NameUnderRoot(GetParam().strRoot, GetParam().strName),
              GetParam().strUnder);
}

// The root must match up to a whole path step. "/srv/tftpboot/a" begins with the nine characters
// of "/srv/tftp", but a "b" follows where a slash would have to, so it is left alone. What remains
// keeps its leading slash, with or without one at the end of the root, and the root's own path
// leaves an empty name. The roots "/" and "" strip nothing.
INSTANTIATE_TEST_SUITE_P(
    Names, NameUnderRoot,
    ::testing::Values(UnderRootCase{"UnderTheRoot", "/srv/tftp", "/srv/tftp/pxelinux.0",
                                    "/pxelinux.0"},
                      UnderRootCase{"RootWithSlash", "/srv/tftp/", "/srv/tftp/boot/a", "/boot/a"},
                      UnderRootCase{"TheRootItself", "/srv/tftp", "/srv/tftp", ""},
                      UnderRootCase{"OtherAbsoluteName", "/srv/tftp", "/boot/grub/grub.cfg",
                                    "/boot/grub/grub.cfg"},
                      UnderRootCase{"SiblingWithTheRootsPrefix", "/srv/tftp", "/srv/tftpboot/a",
                                    "/srv/tftpboot/a"},
                      UnderRootCase{"RelativeName", "/srv/tftp", "srv/tftp/a", "srv/tftp/a"},
                      UnderRootCase{"TopOfTheFileSystem", "/", "/etc/passwd", "/etc/passwd"},
                      UnderRootCase{"EmptyRoot", "", "/a", "/a"}),
    kestrin::test::CaseName());

}  // namespace
