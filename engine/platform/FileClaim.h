#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace platform {

// A transfer's right to a file: readers share a file, a writer has it alone.
// Files are told apart by identity (device and inode, so two names of one
// file are one file), a name not yet created by its directory's identity and
// the name. flock extends the same rule to other processes.
class FileClaim {
  public:
    // A shared claim on the open file fd; nullptr if a writer holds it.
    static std::unique_ptr<FileClaim> ForRead(int fd);
    // A sole claim on the file at strPath, which need not exist yet; nullptr
    // if anyone holds it.
    static std::unique_ptr<FileClaim> ForWrite(const std::string& strPath);

    ~FileClaim();
    FileClaim(const FileClaim&) = delete;
    FileClaim& operator=(const FileClaim&) = delete;

    struct Key {
        dev_t dev;
        ino_t ino;
        std::string strName;  // empty for a file's own identity
        bool operator<(const Key& other) const;
    };

  private:
    FileClaim(std::vector<Key> keys, bool bShared, int fdLock);

    std::vector<Key> m_keys;
    bool m_bShared;
    int m_fdLock;  // the descriptor whose flock this claim holds, if it owns one
};

}  // namespace platform
