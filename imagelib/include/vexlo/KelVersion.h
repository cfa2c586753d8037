#pragma once

#include "vexlo/Export.h"

namespace vexlo {
struct KelVersionAccess;
}

// An image's operating-system version, such as 11.2(8)B: major.minor, then
// optionally a release number in parentheses and a suffix that is not read.
//
// The default version text (initially "10.2") stands in wherever no text is
// given. A version built from or assigned an invalid text holds major 0,
// minor 0 and no release, so it is below every valid version.
class VEXLO_EXPORT CKelVersion {
  public:
    // A null text takes the current default version.
    explicit CKelVersion(const char* pszText = nullptr);
    CKelVersion(const CKelVersion& other);
    const CKelVersion& operator=(const CKelVersion& other);
    const CKelVersion& operator=(const char* pszText);
    virtual ~CKelVersion();

    // 1 and the new numbers for a valid text (null: the default version); 0
    // and the numbers unchanged for an invalid one.
    int SetVersion(const char* pszText);

    int GetMajorNumber() const { return m_nMajor; }
    float GetMinorNumber() const { return m_fMinor; }
    // Exactly -1.0 when the text has no release.
    float GetReleaseNumber() const { return m_fRelease; }

    // The display text, such as "11.20 (8.00)"; see MakeDisplayVersion.
    const char* GetDisplayVersion() const;

    static int IsValidSyntax(const char* pszText);
    // 1 for a valid text, storing its numbers into pOut when it is not null.
    // Texts with a major number of 2147483648 or more are invalid, and each
    // part around "(" is read from its first 128 characters.
    static int ParseKelString(const char* pszText, CKelVersion* pOut);

    // Major plus minor and, unless release is -1.0, the release in
    // parentheses, each with two decimals. The text lives in one buffer of the
    // process, valid until the next display call. A negative or non-finite
    // value is written as printf's "%.2f" writes it, such as "-3.00" or "inf".
    static const char* MakeDisplayVersion(int nMajor, float fMinor, float fRelease);

    static const char* GetDefaultVersion();
    // Takes the text only when it is a valid version of at most 128 characters.
    static void SetDefaultVersion(const char* pszText);

    static char m_szDefaultVersion[129];

  protected:
    // -1, 0 or +1: this version below, equal to or above the other.
    int Compare(const CKelVersion& other) const;

  private:
    friend struct vexlo::KelVersionAccess;

    int m_nMajor = 0;
    float m_fMinor = 0.0F;
    float m_fRelease = -1.0F;
};

// Each returns 1 when the left operand stands in the named relation to the
// right one, else 0; a text operand is parsed afresh as a CKelVersion.
VEXLO_EXPORT int operator==(const CKelVersion& left, const CKelVersion& right);
VEXLO_EXPORT int operator==(const CKelVersion& left, const char* right);
VEXLO_EXPORT int operator==(const char* left, const CKelVersion& right);
VEXLO_EXPORT int operator!=(const CKelVersion& left, const CKelVersion& right);
VEXLO_EXPORT int operator!=(const CKelVersion& left, const char* right);
VEXLO_EXPORT int operator!=(const char* left, const CKelVersion& right);
VEXLO_EXPORT int operator<(const CKelVersion& left, const CKelVersion& right);
VEXLO_EXPORT int operator<(const CKelVersion& left, const char* right);
VEXLO_EXPORT int operator<(const char* left, const CKelVersion& right);
VEXLO_EXPORT int operator<=(const CKelVersion& left, const CKelVersion& right);
VEXLO_EXPORT int operator<=(const CKelVersion& left, const char* right);
VEXLO_EXPORT int operator<=(const char* left, const CKelVersion& right);
VEXLO_EXPORT int operator>(const CKelVersion& left, const CKelVersion& right);
VEXLO_EXPORT int operator>(const CKelVersion& left, const char* right);
VEXLO_EXPORT int operator>(const char* left, const CKelVersion& right);
VEXLO_EXPORT int operator>=(const CKelVersion& left, const CKelVersion& right);
VEXLO_EXPORT int operator>=(const CKelVersion& left, const char* right);
VEXLO_EXPORT int operator>=(const char* left, const CKelVersion& right);
