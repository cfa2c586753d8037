#include "FormatFixed.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Enough places for the digits that decide the rounding of any float that
// does not round to zero at the decimals the library asks for.
constexpr int kExactPlaces = 60;

}  // namespace

const char* FormatFixed(float value, int decimals) {
    static char s_szNumber[129];
    std::memset(s_szNumber, 0, sizeof s_szNumber);

    const double widened = value;
    if (!std::isfinite(widened) || widened < 0.0 || decimals < 0 || decimals >= kExactPlaces) {
        return nullptr;
    }

    // glibc prints the exact binary value, so the digit after the last kept
    // one is the true first dropped digit.
    char exact[sizeof s_szNumber + kExactPlaces];
    const int length = std::snprintf(exact, sizeof exact, "%.*f", kExactPlaces, widened);
    if (length < 0 || length >= static_cast<int>(sizeof exact)) {
        return nullptr;
    }
    char* point = std::strchr(exact, '.');
    char* firstDropped = point + 1 + decimals;
    const bool roundUp = *firstDropped >= '5';
    *(decimals == 0 ? point : firstDropped) = '\0';

    // The kept digits of any float fit the buffer with room for a carried "1".
    const std::size_t kept = std::strlen(exact);
    if (kept + 2 > sizeof s_szNumber) {
        return nullptr;
    }
    if (roundUp) {
        // Carry from the last kept digit leftwards, over the point.
        for (char* digit = (decimals == 0 ? point : firstDropped) - 1;; --digit) {
            if (*digit == '.') {
                continue;
            }
            if (*digit != '9') {
                ++*digit;
                break;
            }
            *digit = '0';
            if (digit == exact) {
                s_szNumber[0] = '1';
                std::memcpy(s_szNumber + 1, exact, kept + 1);
                return s_szNumber;
            }
        }
    }
    std::memcpy(s_szNumber, exact, kept + 1);
    return s_szNumber;
}
