/*
 * Trims blanks off texts in place and searches separated lists for an item. The list search works
 * on views, so it copies and changes no text. Null arguments end each public function early.
 */
#include "tavik/tavik.h"

#include <cstring>
#include <string_view>

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

void StripLeading(char* text) {
    if (text == nullptr) {
        return;
    }
    std::size_t skip = 0;
    while (text[skip] != '\0' && IsBlank(text[skip])) {
        ++skip;
    }
    if (skip > 0) {
        // The two ranges overlap, so this must be memmove; the + 1 takes the terminator along.
        std::memmove(text, text + skip, std::strlen(text + skip) + 1);
    }
}

void StripTrailing(char* text) {
    if (text == nullptr) {
        return;
    }
    std::size_t length = std::strlen(text);
    while (length > 0 && IsBlank(text[length - 1])) {
        --length;
    }
    text[length] = '\0';
}

void StripBlanks(char* text) {
    StripTrailing(text);
    StripLeading(text);
}

int IsInList(const char* list, const char* item, char separator) {
    if (list == nullptr || item == nullptr) {
        return 0;
    }
    std::string_view rest(list);
    const std::string_view wanted(item);
    for (;;) {
        const std::size_t end = rest.find(separator);
        // At the last entry end is npos and substr takes the whole rest. An empty list counts as
        // one empty entry, so it holds the empty item.
        if (TrimBlanks(rest.substr(0, end)) == wanted) {
            return 1;
        }
        if (end == std::string_view::npos) {
            return 0;
        }
        rest.remove_prefix(end + 1);
    }
}
