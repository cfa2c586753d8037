/*
 * Copies text so that it prints on one line, turning bytes that could break or reorder it into
 * \xNN escapes. PrintableText walks the bytes, passes plain ASCII through and, when asked to keep
 * UTF-8, lets Utf8Sequence judge a longer character and IsLayoutControl veto it.
 */
#include "host/PrintableText.h"

#include <cstddef>
#include <cstdint>

namespace kestrin::host {

namespace {

// The length of the well-formed UTF-8 sequence at the start of text, and
// its code point; 0 when the bytes there are none.
std::size_t Utf8Sequence(std::string_view text, char32_t& cp) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t nLen = 0;
    char32_t min = 0;
    // C0 and C1 could start only overlong forms, and F5 upwards only code points past 10FFFF, so
    // no branch takes them. C3 A9 keeps 3 from the lead and 29 hex from the next byte: 3 << 6 |
    // 0x29 is E9.
    if (lead >= 0xC2 && lead <= 0xDF) {
        nLen = 2;
        cp = lead & 0x1F;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        nLen = 3;
        cp = lead & 0x0F;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        nLen = 4;
        cp = lead & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < nLen) {
        return 0;
    }
    for (std::size_t i = 1; i < nLen; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;  // overlong, past Unicode, or a surrogate
    }
    return nLen;
}

// Characters that print nothing of their own but break or reorder a line.
bool IsLayoutControl(char32_t cp) {
    return (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E ||
           cp == 0x200F || cp == 0x061C;
}

void AppendEscape(std::string& strOut, unsigned char b) {
    static constexpr char kDigits[] = "0123456789abcdef";
    strOut += "\\x";
    strOut += kDigits[b >> 4];
    strOut += kDigits[b & 0xF];
}

}  // namespace

std::string PrintableText(std::string_view text, Printable eKeep, std::string_view alsoEscape) {
    std::string strOut;
    strOut.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F) {
            // The backslash is escaped too, so that one in the output can only begin an escape.
            if (c == '\\' || alsoEscape.find(c) != std::string_view::npos) {
                AppendEscape(strOut, b);
            } else {
                strOut += c;
            }
            ++i;
            continue;
        }
        char32_t cp = 0;
        const std::size_t nLen =
            eKeep == Printable::Utf8 && b >= 0x80 ? Utf8Sequence(text.substr(i), cp) : 0;
        if (nLen != 0 && !IsLayoutControl(cp)) {
            strOut.append(text.substr(i, nLen));
            i += nLen;
        } else {
            // One byte at a time: after a bad lead the next byte is judged afresh, and a refused
            // layout control becomes several escapes.
            AppendEscape(strOut, b);
            ++i;
        }
    }
    return strOut;
}

}  // namespace kestrin::host
