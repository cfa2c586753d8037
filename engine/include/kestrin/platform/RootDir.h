#pragma once

#include <functional>
#include <string>
#include <vector>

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

    // How a name reads beneath the root when letter case is ignored.
    struct CaseReading {
        // The name as the entries spell it, component by component; from the
        // first component no entry matches on, as given.
        std::string strName;
        // Set when several entries differ from one component only in case
        // and none matches it exactly: their names beneath the root.
        std::vector<std::string> ambiguous;
    };

    // Opens strRoot (an empty root is the file system's root). The root
    // itself may be a link or a bind mount; only what lies beneath it is
    // held in. 0 or a negative errno.
    int Open(const std::string& strRoot);
    // A root that resolves names as given, relative to the working
    // directory and without confinement, for callers that name their own
    // files.
    static RootDir Unconfined();
    // Opens the directory strFolder beneath parent as a root of its own, in
    // which names are held as in parent's: a client's own folder. 0 or a
    // negative errno (ENOENT, ENOTDIR where there is no such directory).
    int OpenFolder(const RootDir& parent, const std::string& strFolder);

    int Descriptor() const { return m_fd.Get(); }
    bool IsOpen() const { return m_fd || !m_bConfined; }

    // Opens strName ("/"-separated, relative; leading slashes are dropped)
    // beneath the root with the open(2) flags nFlags. Links are followed
    // only while they stay beneath the root; an absolute link, a parent
    // step above it or a /proc magic link fails with EXDEV or ELOOP. The
    // descriptor, or a negative errno.
    int OpenBeneath(const std::string& strName, int nFlags) const;

    // strName ("/"-separated, as for OpenBeneath) as the entries beneath
    // the root spell it when ASCII letter case is ignored. An entry that
    // matches a component exactly always wins. Every directory looked into
    // is opened with OpenBeneath, so the reading leads nowhere outside the
    // root; the name it gives is opened the same way.
    CaseReading ReadIgnoringCase(const std::string& strName) const;

  private:
    UniqueFd m_fd;
    bool m_bConfined = true;
};

// What OpenBeneath does where openat2 is missing: a walk component by
// component with O_NOFOLLOW, expanding each link by hand and refusing a step
// above fdRoot. Public so that its tests run where openat2 exists too.
KESTRIN_EXPORT int OpenBeneathByWalk(int fdRoot, const std::string& strName, int nFlags);

// ReadIgnoringCase with each directory opened by open(strName, nFlags), a
// stand-in for OpenBeneath: public so that its tests run it over the walk.
KESTRIN_EXPORT RootDir::CaseReading ReadIgnoringCase(
    const std::string& strName, const std::function<int(const std::string&, int)>& open);

}  // namespace platform
