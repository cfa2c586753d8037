#include "host/PrintableText.h"

namespace kestrin::host {

std::string PrintableText(std::string_view text, std::string_view alsoEscape) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string strOut;
    strOut.reserve(text.size());
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && c != '\\' && alsoEscape.find(c) == std::string_view::npos) {
            strOut += c;
        } else {
            strOut += "\\x";
            strOut += kDigits[b >> 4];
            strOut += kDigits[b & 0xF];
        }
    }
    return strOut;
}

}  // namespace kestrin::host
