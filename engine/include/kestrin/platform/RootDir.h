#pragma once

#include <string>

#include "kestrin/Export.h"
#include "kestrin/platform/UniqueFd.h"

namespace platform {

// The served root as an open directory. Requests name files beneath it, and
// the kernel resolves each name beneath this descriptor, so a directory that
// a local user swaps for a link while a request runs can lead nowhere
// outside: there is no check that a later open could miss.
class KESTRIN_EXPORT RootDir {
  public:
    // A closed root: every name fails with ENOENT.
    RootDir() = default;

    // Opens strRoot (an empty root is the file system's root). The root
    // itself may be a link or a bind mount; only what lies beneath it is
    // held in. 0 or a negative errno.
    int Open(const std::string& strRoot);
    // A root that resolves names as given, relative to the working
    // directory and without confinement, for callers that name their own
    // files.
    static RootDir Unconfined();

    int Descriptor() const { return m_fd.Get(); }
    bool IsOpen() const { return m_fd || !m_bConfined; }

    // Opens strName ("/"-separated, relative; leading slashes are dropped)
    // beneath the root with the open(2) flags nFlags. Links are followed
    // only while they stay beneath the root; an absolute link, a parent
    // step above it or a /proc magic link fails with EXDEV or ELOOP. The
    // descriptor, or a negative errno.
    int OpenBeneath(const std::string& strName, int nFlags) const;

  private:
    UniqueFd m_fd;
    bool m_bConfined = true;
};

// What OpenBeneath does where openat2 is missing: a walk component by
// component with O_NOFOLLOW, expanding each link by hand and refusing a step
// above fdRoot. Public so that its tests run where openat2 exists too.
KESTRIN_EXPORT int OpenBeneathByWalk(int fdRoot, const std::string& strName, int nFlags);

}  // namespace platform
