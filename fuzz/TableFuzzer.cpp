// Both table loaders on arbitrary file contents: the key description table
// and the platform-family to device-model map. A load replaces what the
// table held, so loading the same file twice gives the same result and the
// same mappings; every key found is the key asked for.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "Key2DescMapMngr.h"
#include "ScratchDir.h"
#include "vexlo/PF2DMMapMngr.h"

namespace {

using kestrin::fuzz::Require;
using kestrin::fuzz::ScratchDir;

// The text before the first "=" of the first line, blanks dropped at both
// ends: a key the table may hold. A zero byte ends it, as it ends a C text.
std::string FirstKey(const std::string& content) {
    std::string key = content.substr(0, content.find_first_of(std::string("=\n\0", 3)));
    const auto nFirst = key.find_first_not_of(" \t");
    const auto nLast = key.find_last_not_of(" \t");
    return nFirst == std::string::npos ? std::string() : key.substr(nFirst, nLast - nFirst + 1);
}

void CheckDescriptions(const std::string& strPath, const std::string& key) {
    CKey2DescMapMngr table;
    const int nFirst = table.LoadMappings(strPath.c_str());
    const int nSecond = table.LoadMappings(strPath.c_str());
    Require(nFirst == nSecond, "loading a key table twice gives the same result");
    if (const CKey2DescMapObject* pEntry = table.GetMapObject(key.c_str())) {
        Require(key == pEntry->GetKey(), "the entry found has the key asked for");
        Require(std::strlen(pEntry->GetDescription()) <= 1024, "a description fits its field");
    }
    table.FreeMappings();
    Require(table.GetMapObject(key.c_str()) == nullptr, "an emptied table finds nothing");
}

void CheckFamilies(const std::string& strPath, const std::string& name) {
    CPF2DMMapMngr map;
    const int nFirst = map.LoadMappings(strPath.c_str());
    const int nCount = map.GetObjList()->GetSize();
    const int nSecond = map.LoadMappings(strPath.c_str());
    Require(nFirst == nSecond && nCount == map.GetObjList()->GetSize(),
            "loading a map twice gives the same mappings");
    const CPF2DMMapMngr copy(map);
    Require(copy.GetObjList()->GetSize() == nCount, "a copy holds every mapping");
    for (const auto eType : {CPF2DMMapMngr::KT_PF_NAME, CPF2DMMapMngr::KT_DM_NAME}) {
        CPF2DMMapObject* pFound = map.GetMapObject(name.c_str(), eType);
        if (pFound != nullptr) {
            Require(eType == CPF2DMMapMngr::KT_PF_NAME
                        ? pFound->IsInPlatformList(name.c_str()) != 0
                        : pFound->IsInDeviceModelList(name.c_str()) != 0,
                    "the mapping found lists the name");
        }
        Require((copy.GetMapObject(name.c_str(), eType) != nullptr) == (pFound != nullptr),
                "a copy finds what the original finds");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    const std::string content(reinterpret_cast<const char*>(pData), nSize);
    const std::string strPath = ScratchDir().Write("table.ini", content);
    const std::string key = FirstKey(content);
    CheckDescriptions(strPath, key);
    CheckFamilies(strPath, key);
    return 0;
}
