#pragma once

#include <sys/types.h>

// Changes to the user and group, with no supplementary groups, so that
// root cannot be taken back. 0 or a negative errno.
int DropPrivileges(uid_t nUid, gid_t nGid);
