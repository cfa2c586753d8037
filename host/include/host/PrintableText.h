#pragma once

#include <string>
#include <string_view>

namespace kestrin::host {

// What may stand as it is in text written for a person.
enum class Printable : unsigned char {
    // Printable ASCII only.
    Ascii,
    // Printable ASCII and well-formed UTF-8 of printable characters, so that
    // a file named in another script reads as its name.
    Utf8,
};

// Text from the network as a person's log may show it: what is printable
// stays as it is; every other byte (controls, bytes of no well-formed UTF-8
// character, and the UTF-8 of C1 controls, line and paragraph separators
// and bidirectional overrides), the backslash and the bytes of alsoEscape
// become \xNN. A name a client sent can then neither start a line of its
// own, nor reorder one, nor drive a terminal, and the escapes read back to
// the very bytes.
std::string PrintableText(std::string_view text, Printable eKeep, std::string_view alsoEscape = {});

}  // namespace kestrin::host
