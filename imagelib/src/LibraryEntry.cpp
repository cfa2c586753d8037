// Builds the process's two tables when the shared object is loaded and
// deletes them when it is unloaded.

#include <cstdio>
#include <new>

#include "Key2DescMapMngr.h"
#include "LibraryState.h"
#include "lostra/lostra.h"
#include "vexlo/PF2DMMapMngr.h"

namespace vexlo {

CPF2DMMapMngr* g_pPF2DMMapMngr = nullptr;
CKey2DescMapMngr* g_pKey2DescMapMngr = nullptr;

}  // namespace vexlo

namespace {

// The table file's path in the application directory, or null when it does
// not fit the path buffer; a cut path would name another file.
const char* TablePath(char (&path)[260], const char* fileName) {
    const int length = std::snprintf(path, sizeof path, "%s/%s", GetAppDirectory(), fileName);
    return length > 0 && length < static_cast<int>(sizeof path) ? path : nullptr;
}

__attribute__((constructor)) void AttachLibrary() {
    char path[260];
    if (vexlo::g_pPF2DMMapMngr == nullptr) {
        vexlo::g_pPF2DMMapMngr = new (std::nothrow) CPF2DMMapMngr(TablePath(path, "PF2DMMap.ini"));
    }
    if (vexlo::g_pKey2DescMapMngr == nullptr) {
        vexlo::g_pKey2DescMapMngr =
            new (std::nothrow) CKey2DescMapMngr(TablePath(path, "Key2Desc.ini"));
    }
}

__attribute__((destructor)) void DetachLibrary() {
    delete vexlo::g_pPF2DMMapMngr;
    vexlo::g_pPF2DMMapMngr = nullptr;
    delete vexlo::g_pKey2DescMapMngr;
    vexlo::g_pKey2DescMapMngr = nullptr;
}

}  // namespace
