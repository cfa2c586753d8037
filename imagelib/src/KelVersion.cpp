/*
 * Turns version texts such as "10.2(3.1)" into a major number, a fraction and an optional release,
 * then orders and displays them. All text goes through ParseKelString, which either checks only or
 * also fills an object; the constructor, assignment from text and the text operators reach it
 * through SetVersion. A null text stands for the default version, one text shared by the whole
 * process. The comparison operators all end in Compare, by way of Order.
 */
#include "vexlo/KelVersion.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>

#include "FormatFixed.h"

// Holds up to 128 characters and the NUL. The text must stay one that ParseKelString accepts,
// because SetVersion reports success for a null text without checking it.
char CKelVersion::m_szDefaultVersion[129] = "10.2";

namespace vexlo {

// Gives the free operators at the end of the file a single way to the member Compare.
struct KelVersionAccess {
    static int Compare(const CKelVersion& left, const CKelVersion& right) {
        return left.Compare(right);
    }
};

}  // namespace vexlo

namespace {

// The room each part around "(" has; longer parts are read from their start.
constexpr std::size_t kPartWidth = 128;
// Longest numeric run that is read; only pathological texts have longer ones.
constexpr std::size_t kRunWidth = 400;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// For a run out of the range of a double: whether its magnitude is huge
// rather than tiny, from where its first significant digit stands.
bool OverflowsUpwards(std::string_view run) {
    // ReadLeadingNumber has already turned every exponent letter into "e", and no sign can follow
    // it, so digits are all that is left to read.
    const std::size_t exponentAt = run.find('e');
    long long magnitude = 0;
    if (exponentAt != std::string_view::npos) {
        for (const char c : run.substr(exponentAt + 1)) {
            // The cap keeps a long exponent from overflowing the sum; 100000 still outweighs the
            // at most 400 places of the run.
            magnitude = std::min(magnitude * 10 + (c - '0'), 100000LL);
        }
        run = run.substr(0, exponentAt);
    }
    const std::size_t first = run.find_first_not_of("0.");
    const std::size_t point = std::min(run.find('.'), run.size());
    if (first == std::string_view::npos) {
        return false;
    }
    // "1e400" has one place before the point, and 400 + 1 is above zero: huge. "0." followed by
    // 350 zeros and a 1 has its point at 1 and its first significant digit at 352, which gives
    // -351: tiny.
    const auto placesBeforePoint = static_cast<long long>(point) - static_cast<long long>(first);
    return magnitude + placesBeforePoint > 0;
}

// Reads a part as atof does for the texts that pass the character check:
// the longest leading decimal number (digits with at most one point, then
// optionally an exponent letter e, E, d or D and digits); 0 without one.
double ReadLeadingNumber(std::string_view part) {
    char run[kRunWidth + 1];
    std::size_t length = 0;
    std::size_t i = 0;
    bool digits = false;
    bool point = false;
    for (; i < part.size() && length < kRunWidth; ++i) {
        const char c = part[i];
        if (IsDigit(c)) {
            digits = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
        run[length++] = c;
    }
    if (!digits) {
        return 0.0;
    }
    // The letter counts only with a digit right after it: "1d3" reads as 1000, while "10.2e" reads
    // as 10.2 and the letter is left over.
    const bool exponentLetter =
        i + 1 < part.size() && std::strchr("eEdD", part[i]) != nullptr && IsDigit(part[i + 1]);
    if (exponentLetter && length < kRunWidth) {
        // from_chars does not know "d" as an exponent letter, so each accepted letter is stored as
        // "e".
        run[length++] = 'e';
        for (++i; i < part.size() && IsDigit(part[i]) && length < kRunWidth; ++i) {
            run[length++] = part[i];
        }
    }
    double value = 0.0;
    // from_chars leaves the value unchanged when it is out of range and does not tell which way,
    // so the run itself has to be examined.
    if (std::from_chars(run, run + length, value).ec == std::errc::result_out_of_range) {
        // atof gives an overflow as infinity and an underflow as zero.
        return OverflowsUpwards(std::string_view(run, length))
                   ? std::numeric_limits<double>::infinity()
                   : 0.0;
    }
    return value;
}

// Converting a double beyond the range of float is undefined, so infinity is chosen by hand.
// ParseKelString refuses it as a leading number but takes it as a release, which need only be
// above zero.
float ToSingle(double value) {
    if (value > std::numeric_limits<float>::max()) {
        return std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(value);
}

// The range from "0" to "z" takes in letters of both cases and the ASCII signs between them, such
// as "_" and ":". Spaces, commas, "+" and "-" are refused, so no number in an accepted text has a
// sign.
bool HasOnlyVersionCharacters(std::string_view text) {
    for (const char c : text) {
        const bool allowed = c == '(' || c == ')' || c == '.' || (c >= '0' && c <= 'z');
        if (!allowed) {
            return false;
        }
    }
    return true;
}

// FormatFixed's text for the value, or the value as printf writes it where
// FormatFixed has none.
const char* DisplayNumber(float value, char (&fallback)[64]) {
    // Either way the text ends up in the caller's buffer, so it does not depend on storage behind
    // FormatFixed. The largest float needs 39 digits, a point and two decimals, which fits in 64
    // bytes.
    const char* fixed = FormatFixed(value, 2);
    if (fixed != nullptr) {
        std::snprintf(fallback, sizeof fallback, "%s", fixed);
    } else {
        std::snprintf(fallback, sizeof fallback, "%.2f", static_cast<double>(value));
    }
    return fallback;
}

// Two infinite releases differ by NaN, for which both tests are false, so they count as equal.
int SignOf(float difference) {
    if (difference > 0.0F) {
        return 1;
    }
    return difference < 0.0F ? -1 : 0;
}

}  // namespace

CKelVersion::CKelVersion(const char* pszText) {
    SetVersion(pszText);
}

CKelVersion::CKelVersion(const CKelVersion& other) = default;

// NOLINTNEXTLINE(modernize-use-equals-default): a const result cannot be defaulted
const CKelVersion& CKelVersion::operator=(const CKelVersion& other) {
    m_nMajor = other.m_nMajor;
    m_fMinor = other.m_fMinor;
    m_fRelease = other.m_fRelease;
    return *this;
}

// A null text arrives in SetVersion through the temporary and so assigns the default version.
const CKelVersion& CKelVersion::operator=(const char* pszText) {
    return *this = CKelVersion(pszText);
}

CKelVersion::~CKelVersion() = default;

int CKelVersion::SetVersion(const char* pszText) {
    // The assignment comes back to this method with the default text, which is not null, so the
    // detour ends after one round.
    if (pszText == nullptr) {
        *this = GetDefaultVersion();
        return 1;
    }
    return ParseKelString(pszText, this);
}

const char* CKelVersion::GetDisplayVersion() const {
    return MakeDisplayVersion(m_nMajor, m_fMinor, m_fRelease);
}

// A dry run of the parser without a target. Null is invalid here, although SetVersion accepts it
// as the default.
int CKelVersion::IsValidSyntax(const char* pszText) {
    return ParseKelString(pszText, nullptr);
}

// For "10.2(3.1)" the "(" is at 4 and the ")" at 8, giving a major of 10, a minor of about 0.2 and
// a release of 3.1. Letters after a number are skipped, and text after the ")" need only pass the
// character check, so "10.2a(3b)SE" reads as 10.2 and 3.
int CKelVersion::ParseKelString(const char* pszText, CKelVersion* pOut) {
    if (pszText == nullptr) {
        return 0;
    }
    const std::string_view text(pszText);
    const std::size_t open = text.find('(');
    if (text.find('(', open == std::string_view::npos ? open : open + 1) !=
            std::string_view::npos ||
        text.find(')') != text.rfind(')') || !HasOnlyVersionCharacters(text)) {
        return 0;
    }

    double leading = 0.0;
    float release = -1.0F;
    if (open == std::string_view::npos) {
        leading = ReadLeadingNumber(text);
    } else {
        // The search starts behind the "(", so a ")" standing before it does not count as its
        // partner.
        const std::size_t close = text.find(')', open + 1);
        if (close == std::string_view::npos) {
            return 0;
        }
        leading = ReadLeadingNumber(text.substr(0, open).substr(0, kPartWidth));
        release = ToSingle(
            ReadLeadingNumber(text.substr(open + 1, close - open - 1).substr(0, kPartWidth)));
    }

    // The range is checked after rounding to single precision: 2147483647 becomes 2147483648 and
    // is refused, as is 0.9 for being below one.
    const float value = ToSingle(leading);
    // A major number must fit its signed 32-bit member.
    if (!(value >= 1.0F && value < 2147483648.0F)) {
        return 0;
    }
    const auto major = static_cast<int>(value);
    // -1 marks a version without parentheses. Inside them the number must be above zero, so
    // "10.2()" and "10.2(0)", which both read as 0, are refused.
    const bool releaseValid =
        release > 0.0F || (release == -1.0F && open == std::string_view::npos);
    if (!releaseValid) {
        return 0;
    }
    // Members are written only after every check has passed, so a refused text leaves the object
    // as it was.
    if (pOut != nullptr) {
        pOut->m_nMajor = major;
        // The minor part is a decimal fraction, not a counter: "12.10" equals "12.1", and "12.15"
        // stands below "12.2".
        pOut->m_fMinor = value - static_cast<float>(major);
        pOut->m_fRelease = release;
    }
    return 1;
}

// The text lives in one static buffer that each call overwrites, so copy it before asking for
// another. The space before "(" makes a text with a release unfit for ParseKelString.
const char* CKelVersion::MakeDisplayVersion(int nMajor, float fMinor, float fRelease) {
    static char s_szDisplay[129];
    std::memset(s_szDisplay, 0, sizeof s_szDisplay);

    char sum[64];
    std::snprintf(s_szDisplay, sizeof s_szDisplay, "%s",
                  DisplayNumber(static_cast<float>(nMajor) + fMinor, sum));
    if (fRelease != -1.0F) {
        char release[64];
        const std::size_t used = std::strlen(s_szDisplay);
        std::snprintf(s_szDisplay + used, sizeof s_szDisplay - used, " (%s)",
                      DisplayNumber(fRelease, release));
    }
    return s_szDisplay;
}

const char* CKelVersion::GetDefaultVersion() {
    return m_szDefaultVersion;
}

// An invalid, null or overlong text is ignored without notice and the old default stays. The
// syntax check comes first because it turns null away before strlen sees it.
void CKelVersion::SetDefaultVersion(const char* pszText) {
    if (IsValidSyntax(pszText) != 0 && std::strlen(pszText) < sizeof m_szDefaultVersion) {
        std::strcpy(m_szDefaultVersion, pszText);
    }
}

// Major decides first, then minor, then release, with no tolerance between floats. A missing
// release is -1 and so sorts below any given one: "10.2" comes before "10.2(1)".
int CKelVersion::Compare(const CKelVersion& other) const {
    if (m_nMajor != other.m_nMajor) {
        return m_nMajor > other.m_nMajor ? 1 : -1;
    }
    const int minor = SignOf(m_fMinor - other.m_fMinor);
    if (minor != 0) {
        return minor;
    }
    return SignOf(m_fRelease - other.m_fRelease);
}

namespace {

int Order(const CKelVersion& left, const CKelVersion& right) {
    return vexlo::KelVersionAccess::Compare(left, right);
}

}  // namespace

// clang-format off
int operator==(const CKelVersion& l, const CKelVersion& r) { return Order(l, r) == 0; }
// The overloads with a text build a temporary version from it, so comparing with null compares
// with the current default version.
int operator==(const CKelVersion& l, const char* r) { return Order(l, CKelVersion(r)) == 0; }
int operator==(const char* l, const CKelVersion& r) { return Order(CKelVersion(l), r) == 0; }
int operator!=(const CKelVersion& l, const CKelVersion& r) { return Order(l, r) != 0; }
int operator!=(const CKelVersion& l, const char* r) { return Order(l, CKelVersion(r)) != 0; }
int operator!=(const char* l, const CKelVersion& r) { return Order(CKelVersion(l), r) != 0; }
int operator<(const CKelVersion& l, const CKelVersion& r) { return Order(l, r) < 0; }
int operator<(const CKelVersion& l, const char* r) { return Order(l, CKelVersion(r)) < 0; }
int operator<(const char* l, const CKelVersion& r) { return Order(CKelVersion(l), r) < 0; }
int operator<=(const CKelVersion& l, const CKelVersion& r) { return Order(l, r) <= 0; }
int operator<=(const CKelVersion& l, const char* r) { return Order(l, CKelVersion(r)) <= 0; }
int operator<=(const char* l, const CKelVersion& r) { return Order(CKelVersion(l), r) <= 0; }
int operator>(const CKelVersion& l, const CKelVersion& r) { return Order(l, r) > 0; }
int operator>(const CKelVersion& l, const char* r) { return Order(l, CKelVersion(r)) > 0; }
int operator>(const char* l, const CKelVersion& r) { return Order(CKelVersion(l), r) > 0; }
int operator>=(const CKelVersion& l, const CKelVersion& r) { return Order(l, r) >= 0; }
int operator>=(const CKelVersion& l, const char* r) { return Order(l, CKelVersion(r)) >= 0; }
int operator>=(const char* l, const CKelVersion& r) { return Order(CKelVersion(l), r) >= 0; }
// clang-format on
