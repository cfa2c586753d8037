#include "Privileges.h"

#include <grp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>

// The group first, while the process may still change it; then the user,
// after which nothing of root's is left to get back.
int DropPrivileges(uid_t nUid, gid_t nGid) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(nGid) != 0 || ::setuid(nUid) != 0) {
        return -errno;
    }
    if (::setuid(0) == 0 && nUid != 0) {
        return -EPERM;  // root could be taken back
    }
    // The change of user made the process's /proc entries root's; uploads
    // name their unnamed files through /proc/self/fd, so they are made the
    // new user's again.
    ::prctl(PR_SET_DUMPABLE, 1);
    return 0;
}
