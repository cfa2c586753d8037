#include "FileClaim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <new>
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

// An entry of a directory, new or not, claimed against every process on
// this host, the other workers of a server above all: the name of an
// abstract Unix socket made from the directory's identity and the entry's
// name. Binding it fails while another process holds it, and the kernel
// frees it with the socket, even when the holder is killed; no file is made
// for it. Names too long for a socket address are hashed.
UniqueFd ClaimName(const FileClaim::Key& key) {
    std::uint64_t nHash = 14695981039346656037ULL;  // FNV-1a
    for (const char c : key.strName) {
        nHash = (nHash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const int nLen = std::snprintf(
        addr.sun_path + 1, sizeof addr.sun_path - 1, "kestrin/claim/%llx/%llx/%016llx",
        static_cast<unsigned long long>(key.dev), static_cast<unsigned long long>(key.ino),
        static_cast<unsigned long long>(nHash));
    UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd || nLen <= 0 ||
        ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&addr),
               static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 +
                                      static_cast<std::size_t>(nLen))) != 0) {
        return {};
    }
    return fd;
}

}  // namespace

bool FileClaim::Key::operator==(const Key& other) const {
    return dev == other.dev && ino == other.ino && strName == other.strName;
}

bool FileClaim::Key::operator<(const Key& other) const {
    return std::tie(dev, ino, strName) < std::tie(other.dev, other.ino, other.strName);
}

FileClaim::FileClaim(std::vector<Key> keys, bool bShared, UniqueFd fdLock, UniqueFd fdName)
    : m_keys(std::move(keys)),
      m_bShared(bShared),
      m_fdLock(std::move(fdLock)),
      m_fdName(std::move(fdName)) {
    // Every key has its entry before any is marked: should an entry not be
    // made for lack of memory, those made for it go again, and no file is
    // left held by a claim that never was.
    std::vector<std::map<Key, Holders>::iterator> entries;
    entries.reserve(m_keys.size());
    try {
        for (const Key& key : m_keys) {
            entries.push_back(Table().try_emplace(key).first);
        }
    } catch (const std::bad_alloc&) {
        for (const auto& it : entries) {
            if (it->second.nReaders == 0 && !it->second.bWriter) {
                Table().erase(it);
            }
        }
        throw;
    }
    for (const auto& it : entries) {
        if (m_bShared) {
            ++it->second.nReaders;
        } else {
            it->second.bWriter = true;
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
}

std::unique_ptr<FileClaim> FileClaim::ForRead(int fd, dev_t nDevice, ino_t nInode) {
    Key key{nDevice, nInode, {}};
    if (!IsFree(key, true) || ::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        return nullptr;
    }
    // The lock belongs to the reader's own descriptor and goes with it.
    return std::unique_ptr<FileClaim>(new FileClaim({key}, true, {}, {}));
}

std::unique_ptr<FileClaim> FileClaim::ForWrite(int fdDir, const std::string& strBase,
                                               int fdLinked) {
    struct stat stDir {};
    if (::fstat(fdDir, &stDir) != 0) {
        return nullptr;
    }
    std::vector<Key> keys{{stDir.st_dev, stDir.st_ino, strBase}};

    UniqueFd fdLock;
    struct stat st {};
    if (::fstatat(fdDir, strBase.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISREG(st.st_mode)) {
            // O_NOFOLLOW: should a link have taken the file's place since,
            // the open fails rather than lock what the link points at.
            fdLock.Reset(::openat(fdDir, strBase.c_str(),
                                  O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
            if (!fdLock || ::fstat(fdLock.Get(), &st) != 0) {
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
            return nullptr;
        }
    }
    if (fdLock && ::flock(fdLock.Get(), LOCK_EX | LOCK_NB) != 0) {
        return nullptr;
    }
    UniqueFd fdName = ClaimName(keys.front());
    if (!fdName) {
        return nullptr;
    }
    return std::unique_ptr<FileClaim>(
        new FileClaim(std::move(keys), false, std::move(fdLock), std::move(fdName)));
}

}  // namespace platform
