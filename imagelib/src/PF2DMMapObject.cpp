/*
 * One table entry: a platform text and a device model text, each a comma-separated list that
 * IsInList searches on request. Nothing is split in advance, so a copy of the two fields is a full
 * copy of the entry.
 */
#include "vexlo/PF2DMMapObject.h"

#include <cstring>

#include "FixedText.h"
#include "tavik/tavik.h"

CPF2DMMapObject::CPF2DMMapObject() {
    // Clearing makes both lists empty texts.
    std::memset(m_szPFName, 0, sizeof m_szPFName);
    std::memset(m_szDeviceModels, 0, sizeof m_szDeviceModels);
}

CPF2DMMapObject::CPF2DMMapObject(const char* pszPFName, const char* pszDeviceModels) {
    vexlo::CopyToField(m_szPFName, pszPFName);
    vexlo::CopyToField(m_szDeviceModels, pszDeviceModels);
}

CPF2DMMapObject::CPF2DMMapObject(const CPF2DMMapObject& other) = default;

CPF2DMMapObject& CPF2DMMapObject::operator=(const CPF2DMMapObject& other) = default;

CPF2DMMapObject::~CPF2DMMapObject() = default;

int CPF2DMMapObject::IsInPlatformList(const char* pszName) const {
    return IsInList(m_szPFName, pszName, ',');
}

int CPF2DMMapObject::IsInDeviceModelList(const char* pszModel) const {
    return IsInList(m_szDeviceModels, pszModel, ',');
}
