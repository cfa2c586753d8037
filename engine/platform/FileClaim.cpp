#include "FileClaim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <tuple>

namespace platform {
namespace {

struct Holders {
    int nReaders = 0;
    bool bWriter = false;
};

std::map<FileClaim::Key, Holders>& Table() {
    static std::map<FileClaim::Key, Holders> s_table;
    return s_table;
}

bool IsFree(const FileClaim::Key& key, bool bShared) {
    auto it = Table().find(key);
    if (it == Table().end()) {
        return true;
    }
    return bShared ? !it->second.bWriter : (!it->second.bWriter && it->second.nReaders == 0);
}

}  // namespace

bool FileClaim::Key::operator==(const Key& other) const {
    return dev == other.dev && ino == other.ino && strName == other.strName;
}

bool FileClaim::Key::operator<(const Key& other) const {
    return std::tie(dev, ino, strName) < std::tie(other.dev, other.ino, other.strName);
}

FileClaim::FileClaim(std::vector<Key> keys, bool bShared, int fdLock)
    : m_keys(std::move(keys)), m_bShared(bShared), m_fdLock(fdLock) {
    for (const Key& key : m_keys) {
        Holders& holders = Table()[key];
        if (m_bShared) {
            ++holders.nReaders;
        } else {
            holders.bWriter = true;
        }
    }
}

FileClaim::~FileClaim() {
    for (const Key& key : m_keys) {
        auto it = Table().find(key);
        if (it == Table().end()) {
            continue;
        }
        if (m_bShared) {
            --it->second.nReaders;
        } else {
            it->second.bWriter = false;
        }
        if (it->second.nReaders == 0 && !it->second.bWriter) {
            Table().erase(it);
        }
    }
    if (m_fdLock >= 0) {
        ::close(m_fdLock);
    }
}

std::unique_ptr<FileClaim> FileClaim::ForRead(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return nullptr;
    }
    Key key{st.st_dev, st.st_ino, {}};
    if (!IsFree(key, true) || ::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        return nullptr;
    }
    // The lock belongs to the reader's own descriptor and goes with it.
    return std::unique_ptr<FileClaim>(new FileClaim({key}, true, -1));
}

std::unique_ptr<FileClaim> FileClaim::ForWrite(int fdDir, const std::string& strBase,
                                               int fdLinked) {
    struct stat stDir {};
    if (::fstat(fdDir, &stDir) != 0) {
        return nullptr;
    }
    std::vector<Key> keys{{stDir.st_dev, stDir.st_ino, strBase}};

    int fdLock = -1;
    struct stat st {};
    if (::fstatat(fdDir, strBase.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISREG(st.st_mode)) {
            // O_NOFOLLOW: should a link have taken the file's place since,
            // the open fails rather than lock what the link points at.
            fdLock = ::openat(fdDir, strBase.c_str(),
                              O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
            if (fdLock < 0 || ::fstat(fdLock, &st) != 0) {
                if (fdLock >= 0) {
                    ::close(fdLock);
                }
                return nullptr;
            }
        }
        keys.push_back({st.st_dev, st.st_ino, {}});
    }
    if (struct stat stLinked{}; fdLinked >= 0 && ::fstat(fdLinked, &stLinked) == 0) {
        const Key linked{stLinked.st_dev, stLinked.st_ino, {}};
        if (std::find(keys.begin(), keys.end(), linked) == keys.end()) {
            keys.push_back(linked);
        }
    }
    for (const Key& key : keys) {
        if (!IsFree(key, false)) {
            if (fdLock >= 0) {
                ::close(fdLock);
            }
            return nullptr;
        }
    }
    if (fdLock >= 0 && ::flock(fdLock, LOCK_EX | LOCK_NB) != 0) {
        ::close(fdLock);
        return nullptr;
    }
    return std::unique_ptr<FileClaim>(new FileClaim(std::move(keys), false, fdLock));
}

}  // namespace platform
