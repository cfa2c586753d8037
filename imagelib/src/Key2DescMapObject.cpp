/*
 * Copies both texts into the entry's own fields, so the caller's buffers may be reused.
 */
#include "Key2DescMapObject.h"

#include "FixedText.h"

CKey2DescMapObject::CKey2DescMapObject(const char* pszKey, const char* pszDescription) {
    vexlo::CopyToField(m_szKey, pszKey);
    vexlo::CopyToField(m_szDescription, pszDescription);
}

CKey2DescMapObject::~CKey2DescMapObject() = default;
