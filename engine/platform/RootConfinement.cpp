#include "RootConfinement.h"

#include <filesystem>
#include <system_error>

#include "PathParts.h"

namespace platform {

bool ResolvesInsideRoot(const std::string& strRoot, const std::string& strPath, bool bWholePath) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // An empty root serves the file system's root, as the path built from it says.
    const fs::path root = fs::canonical(strRoot.empty() ? "/" : strRoot, ec);
    if (ec) {
        return false;
    }
    const fs::path target = fs::canonical(bWholePath ? strPath : DirectoryOf(strPath), ec);
    if (ec) {
        return false;
    }
    // Component by component, so that /srv/tftp2 is not taken to lie in /srv/tftp.
    auto itTarget = target.begin();
    for (const fs::path& part : root) {
        if (itTarget == target.end() || *itTarget != part) {
            return false;
        }
        ++itTarget;
    }
    return true;
}

}  // namespace platform
