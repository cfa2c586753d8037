#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kestrin/Export.h"

namespace platform {
class SocketAddress;
}

namespace kestrin {

// Rules that rewrite a requested name before it is looked up, in the format
// of tftpd-hpa's remap file, so that an operator's rules carry over: one rule
// a line, "#" to the end of a line a comment, each rule an operation, a
// regular expression (egrep's syntax, matched by PCRE2) and, for r, a
// replacement. Fields are split at white space; a backslash keeps the next
// character (white space, "#") within its field.
//
// The operation's letters: r replaces the first match by the replacement,
// g (with r) again until the expression no longer matches, i matches
// ignoring case, e ends the rules after this one, s starts them over from
// the first, a refuses the request; G and P limit the rule to reads and to
// writes, 4 and 6 to IPv4 and IPv6 clients, and ~ runs it where the
// expression does not match (not with r). A rule applies where its
// expression matches all or part of the name; every rule is tried, from the
// top. The replacement takes \0 (the whole match), \1 to \9 (the groups),
// \i (the client's address), \x (the same in hexadecimal, C00002A9), \\,
// "\ ", \#, and \U, \L and \E for upper case, lower case and as written
// from there on.
class KESTRIN_EXPORT RemapRules {
  public:
    // What is wrong with a rules text, and on which line (from 1).
    struct Mistake {
        std::size_t nLine = 0;
        std::string strWhat;
    };

    // The rules of a text, or its first mistake.
    static std::variant<RemapRules, Mistake> Parse(std::string_view text);

    // The name the rules make of strName for a read (or write) request from
    // client; nothing when a rule refuses it, or when the rules rewrite it
    // without end (s over and over, g that always matches) or past a length
    // no name reaches.
    std::optional<std::string> Apply(std::string_view strName, bool bRead,
                                     const platform::SocketAddress& client) const;

    // The text the rules were read from, to tell two readings apart.
    const std::string& Text() const;
    std::size_t RuleCount() const;

  private:
    struct Compiled;
    explicit RemapRules(std::shared_ptr<const Compiled> pCompiled);

    std::shared_ptr<const Compiled> m_pCompiled;
};

}  // namespace kestrin
