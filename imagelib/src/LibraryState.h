#pragma once

class CKey2DescMapMngr;
class CPF2DMMapMngr;

namespace vexlo {

// The two tables of the process: built when the library is loaded, deleted
// when it is unloaded, null outside that time or when their creation failed.
extern CPF2DMMapMngr* g_pPF2DMMapMngr;
extern CKey2DescMapMngr* g_pKey2DescMapMngr;

}  // namespace vexlo
