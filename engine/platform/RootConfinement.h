#pragma once

#include <string>

namespace platform {

// Whether the file a path names stays inside the served root once every
// symbolic link on the way is resolved. A read resolves the whole path; a
// write resolves only its directory, because an upload replaces the last
// part itself (a link there included) and never writes through it. A path
// that cannot be resolved does not count as inside.
bool ResolvesInsideRoot(const std::string& strRoot, const std::string& strPath, bool bWholePath);

}  // namespace platform
