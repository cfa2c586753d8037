#pragma once

// One line of Key2Desc.ini: a feature key (at most 128 characters) and its
// description (at most 1024); longer texts are cut to those widths.
class CKey2DescMapObject {
  public:
    CKey2DescMapObject(const char* pszKey, const char* pszDescription);
    virtual ~CKey2DescMapObject();

    const char* GetKey() const { return m_szKey; }
    const char* GetDescription() const { return m_szDescription; }

  private:
    char m_szKey[129];
    char m_szDescription[1025];
};
