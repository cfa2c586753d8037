// The access list's decisions: most specific prefix wins, a deny wins a tie,
// a deny-all default once any allow is given, read-only rules, both
// families, and IPv4 rules holding v4-mapped clients.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CaseName.h"
#include "kestrin/NetworkPolicy.h"

namespace {

using Action = kestrin::AccessList::Action;
using kestrin::test::PrintTo;  // gtest prints each row as its name

// One rule as text, so each row goes through the prefix parser as well as the decision.
struct RuleText {
    Action eAction;
    const char* pszPrefix;
};

// Folds the verdict's two flags into one value: ReadOnly means allowed and read-only, while Denied
// expects the read-only flag to be clear as well.
enum class Expect { Allowed, ReadOnly, Denied };

struct AccessCase {
    std::string name;
    std::vector<RuleText> rules;
    const char* pszClient;
    Expect eExpect;
    const char* pszDecidingRule;  // nullptr: no rule held the client
};

// Adds the rules in the row's order. EXPECT is used because gtest's ASSERT macros only work in
// functions returning void; a refused rule is reported by its text and the rest are still added.
kestrin::AccessList ListOf(const std::vector<RuleText>& rules) {
    kestrin::AccessList access;
    for (const RuleText& rule : rules) {
        EXPECT_TRUE(access.Add(rule.eAction, rule.pszPrefix)) << rule.pszPrefix;
    }
    return access;
}

class AccessListDecides : public ::testing::TestWithParam<AccessCase> {};

TEST_P(AccessListDecides, AsTheMostSpecificRuleSays) {
    const AccessCase& row = GetParam();
    const kestrin::AccessList access = ListOf(row.rules);
    // The rules name no port, so 1234 merely completes the address.
    const auto oClient = platform::SocketAddress::Parse(row.pszClient, 1234);
    ASSERT_TRUE(oClient) << row.pszClient;
    const kestrin::AccessList::Verdict verdict = access.Decide(*oClient);
    EXPECT_EQ(verdict.bAllowed, row.eExpect != Expect::Denied);
    EXPECT_EQ(verdict.bReadOnly, row.eExpect == Expect::ReadOnly);
    // Handled apart because a std::string must not be compared with a null pointer.
    if (row.pszDecidingRule == nullptr) {
        EXPECT_EQ(verdict.pRule, nullptr);
    } else {
        ASSERT_NE(verdict.pRule, nullptr);
        EXPECT_EQ(verdict.pRule->strText, row.pszDecidingRule);
    }
}

const Action kAllow = Action::Allow;
const Action kDeny = Action::Deny;
const Action kRead = Action::AllowRead;

INSTANTIATE_TEST_SUITE_P(
    Table, AccessListDecides,
    ::testing::Values(
        AccessCase{"empty_list_allows_v4", {}, "192.0.2.7", Expect::Allowed, nullptr},
        AccessCase{"empty_list_allows_v6", {}, "2001:db8::7", Expect::Allowed, nullptr},
        AccessCase{"deny_only_allows_the_rest",
                   {{kDeny, "192.0.2.0/24"}},
                   "198.51.100.1",
                   Expect::Allowed,
                   nullptr},
        AccessCase{"deny_only_denies_its_prefix",
                   {{kDeny, "192.0.2.0/24"}},
                   "192.0.2.200",
                   Expect::Denied,
                   "192.0.2.0/24"},
        AccessCase{"an_allow_denies_everyone_else",
                   {{kAllow, "192.0.2.0/24"}},
                   "198.51.100.1",
                   Expect::Denied,
                   nullptr},
        AccessCase{"an_allow_v4_denies_every_v6",
                   {{kAllow, "192.0.2.0/24"}},
                   "2001:db8::1",
                   Expect::Denied,
                   nullptr},
        AccessCase{"host_deny_inside_an_allowed_net",
                   {{kAllow, "192.0.2.0/24"}, {kDeny, "192.0.2.66"}},
                   "192.0.2.66",
                   Expect::Denied,
                   "192.0.2.66"},
        AccessCase{"its_neighbour_stays_allowed",
                   {{kAllow, "192.0.2.0/24"}, {kDeny, "192.0.2.66"}},
                   "192.0.2.67",
                   Expect::Allowed,
                   "192.0.2.0/24"},
        AccessCase{"allow_inside_a_denied_net_order_aside",
                   {{kAllow, "192.0.2.128/25"}, {kDeny, "192.0.2.0/24"}},
                   "192.0.2.130",
                   Expect::Allowed,
                   "192.0.2.128/25"},
        AccessCase{"outside_the_allowed_half",
                   {{kAllow, "192.0.2.128/25"}, {kDeny, "192.0.2.0/24"}},
                   "192.0.2.127",
                   Expect::Denied,
                   "192.0.2.0/24"},
        AccessCase{"a_deny_wins_a_tie",
                   {{kAllow, "192.0.2.0/24"}, {kDeny, "192.0.2.0/24"}},
                   "192.0.2.1",
                   Expect::Denied,
                   "192.0.2.0/24"},
        AccessCase{"prefix_not_on_a_byte_boundary",
                   {{kAllow, "198.51.100.0/22"}},
                   "198.51.103.255",
                   Expect::Allowed,
                   "198.51.100.0/22"},
        AccessCase{"just_past_that_prefix",
                   {{kAllow, "198.51.100.0/22"}},
                   "198.51.104.0",
                   Expect::Denied,
                   nullptr},
        AccessCase{"read_only_rule",
                   {{kRead, "192.0.2.0/24"}},
                   "192.0.2.9",
                   Expect::ReadOnly,
                   "192.0.2.0/24"},
        AccessCase{"a_read_only_rule_also_denies_the_rest",
                   {{kRead, "192.0.2.0/24"}},
                   "198.51.100.9",
                   Expect::Denied,
                   nullptr},
        AccessCase{"full_rights_for_one_host_of_a_read_only_net",
                   {{kRead, "192.0.2.0/24"}, {kAllow, "192.0.2.10/32"}},
                   "192.0.2.10",
                   Expect::Allowed,
                   "192.0.2.10/32"},
        AccessCase{"v6_allow",
                   {{kAllow, "2001:db8::/32"}},
                   "2001:db8:ffff::1",
                   Expect::Allowed,
                   "2001:db8::/32"},
        AccessCase{"v6_more_specific_deny",
                   {{kAllow, "2001:db8::/32"}, {kDeny, "2001:db8:bad::/48"}},
                   "2001:db8:bad::5",
                   Expect::Denied,
                   "2001:db8:bad::/48"},
        AccessCase{"v6_prefix_of_odd_length",
                   {{kAllow, "2001:db8:8000::/33"}},
                   "2001:db8:7fff::1",
                   Expect::Denied,
                   nullptr},
        AccessCase{
            "v6_allow_does_not_hold_v4", {{kAllow, "::/0"}}, "192.0.2.1", Expect::Denied, nullptr},
        AccessCase{"v4_rule_holds_a_v4_mapped_client",
                   {{kAllow, "192.0.2.0/24"}},
                   "::ffff:192.0.2.5",
                   Expect::Allowed,
                   "192.0.2.0/24"},
        AccessCase{"v4_deny_holds_a_v4_mapped_client",
                   {{kDeny, "192.0.2.0/24"}},
                   "::ffff:192.0.2.5",
                   Expect::Denied,
                   "192.0.2.0/24"},
        AccessCase{"everything_v4_but_one_net",
                   {{kAllow, "0.0.0.0/0"}, {kDeny, "198.51.100.0/24"}},
                   "203.0.113.1",
                   Expect::Allowed,
                   "0.0.0.0/0"}),
    kestrin::test::CaseName());

TEST(AccessList, RefusesTextThatIsNoPrefix) {
    for (const char* pszBad :
         {"", "192.0.2.0/", "192.0.2.0/33", "2001:db8::/129", "192.0.2.7/24", "2001:db8::1/32",
          "192.0.2", "example.org", "192.0.2.0/-1", "192.0.2.0/ 24", "192.0.2.0/024x",
          "fe80::1%lo/64", "192.0.2.0/24/8"}) {
        // A new list for each text, so the check for emptiness speaks of this text alone.
        kestrin::AccessList access;
        EXPECT_FALSE(access.Add(Action::Allow, pszBad)) << '"' << pszBad << '"';
        // A refused text must leave no rule behind: a single stray allow would turn a list that
        // admits everyone into one that denies everyone it doesn't name.
        EXPECT_TRUE(access.IsEmpty()) << pszBad;
    }
}

TEST(SocketAddress, IsWrittenAsPeopleWriteIt) {
    struct Row {
        const char* pszIn;
        const char* pszText;
        const char* pszEndpoint;
    };
    // A v4-mapped address is written as plain IPv4. IPv6 is put in lower case with its zeros
    // shortened, and gets brackets in the endpoint form so that the port's colon stands apart from
    // those of the address. The scope stays inside the brackets. The scoped row needs an interface
    // named lo on the machine running the test.
    for (const Row& row : {Row{"192.0.2.7", "192.0.2.7", "192.0.2.7:69"},
                           Row{"::ffff:192.0.2.7", "192.0.2.7", "192.0.2.7:69"},
                           Row{"2001:DB8:0:0::1", "2001:db8::1", "[2001:db8::1]:69"},
                           Row{"fe80::1%lo", "fe80::1%lo", "[fe80::1%lo]:69"}}) {
        const auto oAddress = platform::SocketAddress::Parse(row.pszIn, 69);
        ASSERT_TRUE(oAddress) << row.pszIn;
        EXPECT_EQ(oAddress->Text(), row.pszText);
        EXPECT_EQ(oAddress->EndpointText(), row.pszEndpoint);
    }
    // The scope has to name an interface that exists on this host, and an IPv4 address takes none.
    EXPECT_FALSE(platform::SocketAddress::Parse("fe80::1%no-such-interface"));
    EXPECT_FALSE(platform::SocketAddress::Parse("192.0.2.7%lo"));
}

TEST(SocketAddress, MappedAndPlainFormsAreTheSameClientOnlyOnceUnmapped) {
    const auto oPlain = platform::SocketAddress::Parse("192.0.2.7", 1000);
    const auto oMapped = platform::SocketAddress::Parse("::ffff:192.0.2.7", 1000);
    ASSERT_TRUE(oPlain && oMapped);
    // Equality tells the two forms apart, so code that compares clients or looks them up has to
    // bring both to one form first.
    EXPECT_FALSE(*oPlain == *oMapped);
    EXPECT_TRUE(*oPlain == oMapped->Unmapped());
    EXPECT_TRUE(oPlain->Mapped() == *oMapped);
    // Equal addresses must hash alike, or a hash table keyed by address would miss a client that
    // arrived in mapped form, even after unmapping it.
    EXPECT_EQ(oPlain->Hash(), oMapped->Unmapped().Hash());
    // A copy, so changing its port leaves the original as it was for the comparisons below.
    auto otherPort = *oPlain;
    otherPort.SetPort(1001);
    EXPECT_FALSE(otherPort == *oPlain);
    EXPECT_TRUE(otherPort.SameHost(*oPlain));
}

}  // namespace
