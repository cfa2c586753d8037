#pragma once

#include "vexlo/Export.h"

// One line of PF2DMMap.ini: a comma-separated list of platform families (at
// most 128 characters) mapped to a comma-separated list of device models (at
// most 512). Longer texts are cut to those widths.
class VEXLO_EXPORT CPF2DMMapObject {
  public:
    CPF2DMMapObject();
    CPF2DMMapObject(const char* pszPFName, const char* pszDeviceModels);
    CPF2DMMapObject(const CPF2DMMapObject& other);
    CPF2DMMapObject& operator=(const CPF2DMMapObject& other);
    virtual ~CPF2DMMapObject();

    char* GetPFName() { return m_szPFName; }
    char* GetDeviceModels() { return m_szDeviceModels; }

    int IsInPlatformList(const char* pszName) const;
    int IsInDeviceModelList(const char* pszModel) const;

  private:
    char m_szPFName[129];
    char m_szDeviceModels[513];
};
