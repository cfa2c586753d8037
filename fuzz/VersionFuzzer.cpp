// Version texts: parsing agrees with the syntax check, an invalid text
// reads as 0.0 with no release, the display text fits its buffer, and the
// comparisons are an order: each version equals itself, exactly one of
// below, equal and above holds for a pair, the derived operators agree with
// them, and a text operand compares as the version it parses to.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "ScratchDir.h"
#include "vexlo/KelVersion.h"

namespace {

using kestrin::fuzz::Require;

// Runs the single-text checks. The text is passed on through c_str(), so a zero byte inside the
// fuzzed string ends it there for both calls alike.
void CheckOne(const std::string& text) {
    const int nValid = CKelVersion::IsValidSyntax(text.c_str());
    // A null output pointer makes the parser only judge the text.
    Require(nValid == CKelVersion::ParseKelString(text.c_str(), nullptr),
            "the syntax check and the parser agree");
    const CKelVersion version(text.c_str());
    if (nValid == 0) {
        // The exact float comparisons are sound because these are fixed values, not computed ones.
        Require(version.GetMajorNumber() == 0 && version.GetMinorNumber() == 0.0F &&
                    version.GetReleaseNumber() == -1.0F,
                "an invalid text reads as 0.0 with no release");
    }
    Require(std::strlen(version.GetDisplayVersion()) <= 128, "the display text fits its buffer");
    Require((version == version) == 1 && (version < version) == 0 && (version <= version) == 1,
            "a version equals itself");
}

// Takes the three basic relations once as ints of 0 or 1, then holds every other form of
// comparison against them. For 10.2 and 11.2, nBelow is 1 and the other two are 0, so the sum is
// 1.
void CheckPair(const std::string& textA, const std::string& textB) {
    const CKelVersion a(textA.c_str());
    const CKelVersion b(textB.c_str());
    const int nBelow = a < b;
    const int nEqual = a == b;
    const int nAbove = a > b;
    Require(nBelow + nEqual + nAbove == 1, "exactly one of below, equal and above holds");
    Require((b < a) == nAbove && (b > a) == nBelow && (b == a) == nEqual,
            "swapping the operands swaps below and above");
    // The bitwise "or" gives 0 or 1 here because the operands are themselves 0 or 1, so it can be
    // compared directly with an operator's result.
    Require(
        (a <= b) == (nBelow | nEqual) && (a >= b) == (nAbove | nEqual) && (a != b) == (1 - nEqual),
        "the derived operators agree");
    Require((a < textB.c_str()) == nBelow && (textA.c_str() < b) == nBelow &&
                (a == textB.c_str()) == nEqual && (textA.c_str() == b) == nEqual,
            "a text operand compares as its version");
    // Starts out holding the default version, so the assignment has to replace all the numbers,
    // even when textA is invalid and reads as 0.0.
    CKelVersion assigned(nullptr);
    assigned = textA.c_str();
    Require(assigned == a, "assigning a text gives its version");
}

// Passes numbers straight to the formatter, so it also meets negative and very large values that
// no parsed text need produce.
void CheckDisplay(FuzzedDataProvider& input) {
    const int nMajor = input.ConsumeIntegral<int>();
    const float fMinor = input.ConsumeFloatingPoint<float>();
    // A random float would hardly ever be exactly -1.0, the mark for no release, so a coin flip
    // picks it.
    const float fRelease = input.ConsumeBool() ? -1.0F : input.ConsumeFloatingPoint<float>();
    const char* pszText = CKelVersion::MakeDisplayVersion(nMajor, fMinor, fRelease);
    Require(pszText != nullptr && std::strlen(pszText) <= 128, "the display text fits its buffer");
}

// Tries the text as the default version. The former default is held in a string of its own, so it
// outlives the change and can be put back.
void CheckDefault(const std::string& text) {
    const std::string before = CKelVersion::GetDefaultVersion();
    CKelVersion::SetDefaultVersion(text.c_str());
    const std::string after = CKelVersion::GetDefaultVersion();
    Require(
        after == before || (after == text.c_str() && CKelVersion::IsValidSyntax(text.c_str()) == 1),
        "only a valid text becomes the default");
    Require(CKelVersion(nullptr) == CKelVersion(after.c_str()), "a null text is the default");
    // The default is shared by the whole process, and the fuzzer runs many inputs in one process.
    // Without this, a result would depend on the inputs run before it.
    CKelVersion::SetDefaultVersion(before.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    FuzzedDataProvider input(pData, nSize);
    // A limit of 300 lets texts exceed the 128 characters that a default version and each parsed
    // part may have.
    const std::string textA = input.ConsumeRandomLengthString(300);
    const std::string textB = input.ConsumeRandomLengthString(300);
    CheckOne(textA);
    CheckOne(textB);
    CheckPair(textA, textB);
    CheckDefault(textA);
    CheckDisplay(input);
    return 0;
}
