/*
 * Fills fixed-width text fields; the overload without a length measures the text first.
 */
#include "FixedText.h"

#include <cstring>

namespace vexlo {

void CopyToField(char* field, std::size_t width, const char* text) {
    CopyToField(field, width, text, text == nullptr ? 0 : std::strlen(text));
}

void CopyToField(char* field, std::size_t width, const char* text, std::size_t length) {
    if (width == 0) {
        return;
    }
    // With width 65 and length 100, 64 bytes are kept and one zero byte follows.
    const std::size_t kept = length < width - 1 ? length : width - 1;
    if (kept > 0) {
        std::memmove(field, text, kept);
    }
    std::memset(field + kept, 0, width - kept);
}

}  // namespace vexlo
