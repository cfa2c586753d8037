/*
 * Turns a rule text into compiled rewriting rules and runs a requested file name through them.
 * Parse splits each line into fields, reads the operation letters into flags, compiles the
 * expression with PCRE2 and cuts the replacement into pieces, stopping at the first mistake with
 * its line number. Apply walks the finished rules in order, carrying one working name that each
 * replacement rewrites before the next match looks at it. It returns the final name, or no value
 * when a rule refuses the name, a bound is passed or a PCRE2 object cannot be had; the caller
 * cannot tell these apart.
 */
#include "kestrin/RemapRules.h"

// Has to come before pcre2.h, which reads it to map the plain pcre2_ names to the library for
// 8-bit characters.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "kestrin/platform/SocketAddress.h"

namespace kestrin {

namespace {

// Bounds of one name's rewriting: rules that start over, or a g rule whose
// replacement matches again, must end somewhere, and no name the rules
// hand on needs to be longer than a path.
constexpr std::size_t kMaxSteps = 10000;
// Checked after a replacement, so a long name that no rule changes passes through as it is.
constexpr std::size_t kMaxNameLength = 4096;
// Backtracking bounds for one match, so that an expression written to
// explode costs one refused request instead of the loop.
constexpr std::uint32_t kMatchLimit = 1000000;
constexpr std::uint32_t kDepthLimit = 10000;

struct CodeFree {
    void operator()(pcre2_code* pCode) const { pcre2_code_free(pCode); }
};
// Apply has many early returns; with this and the deleter below, each of them releases what PCRE2
// allocated.
struct MatchDataFree {
    void operator()(pcre2_match_data* pData) const { pcre2_match_data_free(pData); }
};
struct MatchContextFree {
    void operator()(pcre2_match_context* pContext) const { pcre2_match_context_free(pContext); }
};

// One piece of a replacement.
struct Piece {
    // Text, Group, Address and HexAddress produce characters; Upper, Lower and AsWritten produce
    // none and set the case for the pieces after them.
    enum class Kind : std::uint8_t { Text, Group, Address, HexAddress, Upper, Lower, AsWritten };
    Kind eKind = Kind::Text;
    std::string strText;  // Text
    int nGroup = 0;       // Group
};

// One parsed line. The restricting flags decide whether the rule is tried, the expression and
// bInverse whether it runs, and the rest what it then does: replace first, then refuse, end or
// start over.
struct Rule {
    std::shared_ptr<pcre2_code> pCode;
    // Stays empty when the line has r but no third field, and the matched part is then deleted.
    std::vector<Piece> replacement;
    bool bReplace = false;
    bool bRepeat = false;
    bool bEnd = false;
    bool bRestart = false;
    bool bRefuse = false;
    bool bInverse = false;
    bool bReadsOnly = false;
    bool bWritesOnly = false;
    bool bIpv4Only = false;
    bool bIpv6Only = false;
};

// The fields of one line, each with its backslash escapes kept, the
// comment left out; a mistake when a backslash ends the line.
std::optional<std::vector<std::string>> Fields(std::string_view line) {
    std::vector<std::string> fields;
    std::string strField;
    bool bInField = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\') {
            if (i + 1 == line.size()) {
                return std::nullopt;
            }
            // The backslash stays in the field because the expression and the replacement each
            // interpret their own escapes later. Taking the next character here, unseen by the
            // tests below, is what lets a field hold white space or a #.
            strField += c;
            strField += line[++i];
            bInField = true;
        } else if (c == '#') {
            // Ends the line even in the middle of a field: "rg a#b" gives the fields "rg" and "a",
            // the second one stored after the loop.
            break;
        } else if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            if (bInField) {
                fields.push_back(std::move(strField));
                // A moved-from string has unspecified content, so it is emptied before the next
                // field builds on it.
                strField.clear();
                bInField = false;
            }
        } else {
            strField += c;
            bInField = true;
        }
    }
    if (bInField) {
        fields.push_back(std::move(strField));
    }
    return fields;
}

// The operation's letters into the rule; the mistake, if any.
std::string ReadOperation(std::string_view letters, Rule& rule, bool& bCaseless) {
    for (const char c : letters) {
        switch (c) {
            case 'r':
                rule.bReplace = true;
                break;
            case 'g':
                rule.bRepeat = true;
                break;
            case 'i':
                bCaseless = true;
                break;
            case 'e':
                rule.bEnd = true;
                break;
            case 's':
                rule.bRestart = true;
                break;
            case 'a':
                rule.bRefuse = true;
                break;
            case 'G':
                rule.bReadsOnly = true;
                break;
            case 'P':
                rule.bWritesOnly = true;
                break;
            case '4':
                rule.bIpv4Only = true;
                break;
            case '6':
                rule.bIpv6Only = true;
                break;
            case '~':
                rule.bInverse = true;
                break;
            default:
                return std::string("unknown operation '") + c +
                       "': give letters of r, g, i, e, s, a, G, P, 4, 6 and ~";
        }
    }
    // The combinations are checked after all letters are read, so their order is free: "gr" means
    // the same as "rg".
    if (rule.bRepeat && !rule.bReplace) {
        return "g repeats a replacement: give it with r";
    }
    if (rule.bInverse && rule.bReplace) {
        return "~ runs a rule where its expression does not match, so there is nothing to "
               "replace: give ~ without r";
    }
    if (rule.bEnd && rule.bRestart) {
        return "e ends the rules and s starts them over: give one of the two";
    }
    return {};
}

// The replacement's escapes into pieces; the mistake, if any.
std::string ReadReplacement(std::string_view text, std::uint32_t nGroups,
                            std::vector<Piece>& pieces) {
    // Joins neighbouring plain characters into one Text piece and opens a new piece after any
    // other kind.
    const auto literal = [&pieces](char c) {
        if (pieces.empty() || pieces.back().eKind != Piece::Kind::Text) {
            pieces.push_back({});
        }
        pieces.back().strText += c;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            literal(text[i]);
            continue;
        }
        const char c = text[++i];  // Fields keeps no backslash at the end
        if (c >= '0' && c <= '9') {
            // One digit is read and no more, so "\10" is group 1 followed by the text "0". "\0",
            // the whole match, passes the check below even when the expression has no groups.
            const int nGroup = c - '0';
            if (static_cast<std::uint32_t>(nGroup) > nGroups) {
                return std::string("\\") + c + " names a group the expression does not have";
            }
            pieces.push_back({Piece::Kind::Group, {}, nGroup});
        } else if (c == 'i') {
            pieces.push_back({Piece::Kind::Address, {}, 0});
        } else if (c == 'x') {
            pieces.push_back({Piece::Kind::HexAddress, {}, 0});
        } else if (c == 'U') {
            pieces.push_back({Piece::Kind::Upper, {}, 0});
        } else if (c == 'L') {
            pieces.push_back({Piece::Kind::Lower, {}, 0});
        } else if (c == 'E') {
            pieces.push_back({Piece::Kind::AsWritten, {}, 0});
        } else if (c == '\\' || c == '#' || std::isspace(static_cast<unsigned char>(c)) != 0) {
            literal(c);
        } else {
            return std::string("unknown escape \\") + c +
                   " in the replacement: give \\0 to \\9, \\i, \\x, \\U, \\L, \\E, \\\\, \\# or "
                   "a backslash before white space";
        }
    }
    return {};
}

std::string HexAddress(const platform::SocketAddress& client) {
    const unsigned char* pBytes =
        client.IsIpv6() ? client.V6().sin6_addr.s6_addr
                        : reinterpret_cast<const unsigned char*>(&client.V4().sin_addr.s_addr);
    const std::size_t nBytes = client.IsIpv6() ? 16 : 4;
    std::string strHex;
    for (std::size_t i = 0; i < nBytes; ++i) {
        std::array<char, 3> digits{};
        std::snprintf(digits.data(), digits.size(), "%02X", pBytes[i]);
        strHex += digits.data();
    }
    return strHex;
}

// The address as \i writes it: without the interface of a link-local one.
std::string AddressText(const platform::SocketAddress& client) {
    std::string strText = client.Text();
    // Without a % find returns npos and substr keeps the whole text; fe80::1%eth0 becomes fe80::1.
    return strText.substr(0, strText.find('%'));
}

}  // namespace

// Filled by Parse and const from then on. strText is the input unchanged, comments and blank lines
// included.
struct RemapRules::Compiled {
    std::string strText;
    std::vector<Rule> rules;
};

RemapRules::RemapRules(std::shared_ptr<const Compiled> pCompiled)
    : m_pCompiled(std::move(pCompiled)) {}

const std::string& RemapRules::Text() const {
    return m_pCompiled->strText;
}

std::size_t RemapRules::RuleCount() const {
    return m_pCompiled->rules.size();
}

std::variant<RemapRules, RemapRules::Mistake> RemapRules::Parse(std::string_view text) {
    auto pCompiled = std::make_shared<Compiled>();
    pCompiled->strText = text;
    std::size_t nLine = 0;
    std::size_t nStart = 0;
    while (nStart < text.size()) {
        ++nLine;
        std::size_t nEnd = text.find('\n', nStart);
        if (nEnd == std::string_view::npos) {
            nEnd = text.size();
        }
        const std::string_view line = text.substr(nStart, nEnd - nStart);
        // Steps over the newline. On a last line without one this lands past the end of the text,
        // which also ends the loop.
        nStart = nEnd + 1;
        const std::optional<std::vector<std::string>> fields = Fields(line);
        if (!fields) {
            return Mistake{nLine, "a backslash ends the line: give the character it keeps"};
        }
        // Blank and comment lines make no rule but have been counted, so the line numbers in
        // mistakes match the text.
        if (fields->empty()) {
            continue;
        }
        if (fields->size() > 3) {
            return Mistake{nLine,
                           "more than an operation, an expression and a replacement: put a "
                           "backslash before white space that belongs to a field"};
        }
        Rule rule;
        bool bCaseless = false;
        if (std::string strWhy = ReadOperation((*fields)[0], rule, bCaseless); !strWhy.empty()) {
            return Mistake{nLine, std::move(strWhy)};
        }
        if (fields->size() < 2) {
            return Mistake{nLine,
                           "an operation without an expression: give the expression "
                           "the rule matches"};
        }
        if (fields->size() == 3 && !rule.bReplace) {
            return Mistake{nLine,
                           "a replacement without r: give r to replace, or leave the "
                           "replacement out"};
        }
        const std::string& strExpression = (*fields)[1];
        int nError = 0;
        PCRE2_SIZE nOffset = 0;
        pcre2_code* pCode =
            pcre2_compile(reinterpret_cast<PCRE2_SPTR>(strExpression.data()), strExpression.size(),
                          bCaseless ? PCRE2_CASELESS : 0, &nError, &nOffset, nullptr);
        if (pCode == nullptr) {
            std::array<PCRE2_UCHAR, 256> message{};
            pcre2_get_error_message(nError, message.data(), message.size());
            return Mistake{nLine, "expression " + strExpression + ": " +
                                      reinterpret_cast<const char*>(message.data()) +
                                      " at character " + std::to_string(nOffset + 1)};
        }
        // From here the rule owns the compiled expression, so the return on a bad replacement
        // below frees it too.
        rule.pCode = std::shared_ptr<pcre2_code>(pCode, CodeFree{});
        std::uint32_t nGroups = 0;
        // The replacement can be read only now, since its group numbers are checked against this
        // count.
        pcre2_pattern_info(pCode, PCRE2_INFO_CAPTURECOUNT, &nGroups);
        if (fields->size() == 3) {
            if (std::string strWhy = ReadReplacement((*fields)[2], nGroups, rule.replacement);
                !strWhy.empty()) {
                return Mistake{nLine, std::move(strWhy)};
            }
        }
        pCompiled->rules.push_back(std::move(rule));
    }
    return RemapRules(std::move(pCompiled));
}

std::optional<std::string> RemapRules::Apply(std::string_view strName, bool bRead,
                                             const platform::SocketAddress& client) const {
    const std::vector<Rule>& rules = m_pCompiled->rules;
    if (rules.empty()) {
        return std::string(strName);
    }
    const std::unique_ptr<pcre2_match_context, MatchContextFree> pContext(
        pcre2_match_context_create(nullptr));
    if (!pContext) {
        return std::nullopt;
    }
    // The limits live in the context, which is why Apply gives up when it cannot create one rather
    // than match without them.
    pcre2_set_match_limit(pContext.get(), kMatchLimit);
    pcre2_set_depth_limit(pContext.get(), kDepthLimit);
    // One match data of the most groups any rule has serves them all.
    std::uint32_t nMostGroups = 0;
    for (const Rule& rule : rules) {
        std::uint32_t nGroups = 0;
        pcre2_pattern_info(rule.pCode.get(), PCRE2_INFO_CAPTURECOUNT, &nGroups);
        nMostGroups = std::max(nMostGroups, nGroups);
    }
    // One pair of offsets more than the groups, for the whole match. With fewer, a group that a
    // replacement names could have no offsets to read.
    const std::unique_ptr<pcre2_match_data, MatchDataFree> pMatch(
        pcre2_match_data_create(nMostGroups + 1, nullptr));
    if (!pMatch) {
        return std::nullopt;
    }
    // An IPv4 client seen through an IPv6 socket counts as IPv4 for the 4 and 6 letters.
    const bool bIpv6 = client.IsIpv6() && !client.IsV4Mapped();

    std::string strResult(strName);
    // Matches the rule's expression in strResult: 1 for a match, 0 for none,
    // -1 for a match that ran past its bounds.
    const auto match = [&](const Rule& rule) {
        const int nResult =
            pcre2_match(rule.pCode.get(), reinterpret_cast<PCRE2_SPTR>(strResult.data()),
                        strResult.size(), 0, 0, pMatch.get(), pContext.get());
        if (nResult == PCRE2_ERROR_NOMATCH) {
            return 0;
        }
        // Any error other than "no match" becomes -1, and Apply then refuses the name.
        return nResult < 0 ? -1 : 1;
    };
    // The replacement of the match now in pMatch.
    const auto replaced = [&](const Rule& rule) {
        // The offsets point into strResult as it was when matched, so this must run before
        // strResult changes.
        const PCRE2_SIZE* pOffsets = pcre2_get_ovector_pointer(pMatch.get());
        std::string strOut;
        // Starts afresh for each replacement, so a \U without \E does not carry over to the next
        // one.
        Piece::Kind eCase = Piece::Kind::AsWritten;
        const auto append = [&](std::string_view text) {
            for (const char c : text) {
                // toupper and tolower are undefined for negative values, which a plain char may
                // hold for bytes above 127.
                const auto u = static_cast<unsigned char>(c);
                strOut += eCase == Piece::Kind::Upper   ? static_cast<char>(std::toupper(u))
                          : eCase == Piece::Kind::Lower ? static_cast<char>(std::tolower(u))
                                                        : c;
            }
        };
        for (const Piece& piece : rule.replacement) {
            switch (piece.eKind) {
                case Piece::Kind::Text:
                    append(piece.strText);
                    break;
                case Piece::Kind::Group: {
                    const auto n = static_cast<std::size_t>(piece.nGroup);
                    // A group that took no part in the match, such as the untaken side of an
                    // alternation, adds nothing.
                    if (pOffsets[2 * n] != PCRE2_UNSET) {
                        append(std::string_view(strResult).substr(
                            pOffsets[2 * n], pOffsets[2 * n + 1] - pOffsets[2 * n]));
                    }
                    break;
                }
                case Piece::Kind::Address:
                    append(AddressText(client));
                    break;
                case Piece::Kind::HexAddress:
                    append(HexAddress(client));
                    break;
                default:
                    eCase = piece.eKind;
                    break;
            }
        }
        // An empty match works as an insertion: "r ^ pre/" has both offsets 0 and puts "pre/"
        // before the name.
        return strResult.substr(0, pOffsets[0]) + strOut + strResult.substr(pOffsets[1]);
    };

    std::size_t nSteps = 0;
    std::size_t nRule = 0;
    while (nRule < rules.size()) {
        // The index moves on before the rule runs, so continue goes to the next rule and a restart
        // can simply set it to 0.
        const Rule& rule = rules[nRule++];
        // Giving both letters of a pair, G with P or 4 with 6, lifts that restriction. A rule
        // skipped here costs no step.
        if ((rule.bReadsOnly && !rule.bWritesOnly && !bRead) ||
            (rule.bWritesOnly && !rule.bReadsOnly && bRead) ||
            (rule.bIpv4Only && !rule.bIpv6Only && bIpv6) ||
            (rule.bIpv6Only && !rule.bIpv4Only && !bIpv6)) {
            continue;
        }
        if (++nSteps > kMaxSteps) {
            return std::nullopt;
        }
        int nMatched = match(rule);
        if (nMatched < 0) {
            return std::nullopt;
        }
        // Skips a plain rule that did not match and an inverse rule that did.
        if ((nMatched == 1) == rule.bInverse) {
            continue;
        }
        if (rule.bReplace) {
            do {
                strResult = replaced(rule);
                if (strResult.size() > kMaxNameLength || ++nSteps > kMaxSteps) {
                    return std::nullopt;
                }
                nMatched = rule.bRepeat ? match(rule) : 0;
                if (nMatched < 0) {
                    return std::nullopt;
                }
            } while (nMatched == 1);
        }
        // Tested before e and s, so a rule that also has a refuses the name whatever its other
        // letters say.
        if (rule.bRefuse) {
            return std::nullopt;
        }
        if (rule.bEnd) {
            break;
        }
        // The rules start over on the name as rewritten so far. nSteps is not reset, so a rule
        // that keeps matching and restarting ends in a refusal.
        if (rule.bRestart) {
            nRule = 0;
        }
    }
    return strResult;
}

}  // namespace kestrin
