#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "kestrin/platform/UniqueFd.h"

namespace platform {

// A transfer's right to a file: readers share a file, a writer has it alone.
// Files are told apart by identity (device and inode, so two names of one
// file are one file), a name not yet created by its directory's identity and
// the name. flock extends the same rule to other processes, and a writer
// claims the entry's name across processes too, so two workers never take
// uploads of one new name at once.
class FileClaim {
  public:
    // A shared claim on the open file fd, which is the file nInode on
    // nDevice (as its open found); nullptr if a writer holds it.
    static std::unique_ptr<FileClaim> ForRead(int fd, dev_t nDevice, ino_t nInode);
    // A sole claim on the entry strBase of the directory fdDir, which need
    // not exist yet; nullptr if anyone holds it. A link there is claimed as
    // the link: what it points at is not locked. fdLinked, if not -1, is
    // the file the entry leads to within the root: it is kept from other
    // transfers of this process too, so that an upload over a link waits
    // for the transfers of that file as one of its own name would.
    static std::unique_ptr<FileClaim> ForWrite(int fdDir, const std::string& strBase,
                                               int fdLinked = -1);

    ~FileClaim();
    FileClaim(const FileClaim&) = delete;
    FileClaim& operator=(const FileClaim&) = delete;

    struct Key {
        dev_t dev;
        ino_t ino;
        std::string strName;  // empty for a file's own identity
        bool operator==(const Key& other) const;
        bool operator<(const Key& other) const;
    };

  private:
    FileClaim(std::vector<Key> keys, bool bShared, UniqueFd fdLock, UniqueFd fdName);

    std::vector<Key> m_keys;
    bool m_bShared;
    UniqueFd m_fdLock;  // the descriptor whose flock this claim holds, if it owns one
    UniqueFd m_fdName;  // a writer's claim on the entry's name across processes
};

}  // namespace platform
