#pragma once

#include <string>
#include <string_view>

namespace kestrin::host {

// Text from the network as a person's log may show it: printable ASCII as it
// is, and every other byte, the backslash and the bytes of alsoEscape as
// \xNN. A name a client sent can then neither start a line of its own nor
// drive a terminal, and the escapes read back to the very bytes.
std::string PrintableText(std::string_view text, std::string_view alsoEscape = {});

}  // namespace kestrin::host
