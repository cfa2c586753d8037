#pragma once

#include <cstddef>

namespace vexlo {

// Copies at most width - 1 bytes of text (null counts as empty) into a fixed
// field and zero-fills the rest, so a field is never written past and records
// built from the same texts are the same bytes.
void CopyToField(char* field, std::size_t width, const char* text);

// The same for a text of known length that need not be terminated.
void CopyToField(char* field, std::size_t width, const char* text, std::size_t length);

template <std::size_t N>
void CopyToField(char (&field)[N], const char* text) {
    CopyToField(field, N, text);
}

}  // namespace vexlo
