#include "kestrin/platform/RootDir.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <vector>

namespace platform {
namespace {

// More links than this on one name is a loop, as the kernel counts.
constexpr int kMaxLinks = 40;
// openat2 gives up with EAGAIN when a rename elsewhere races with its walk.
constexpr int kRenameRetries = 8;

// The components of a name, "." for a trailing slash so that "file/" still
// asks for a directory.
std::deque<std::string> Components(const std::string& strName) {
    std::deque<std::string> parts;
    std::size_t nStart = 0;
    while (nStart < strName.size()) {
        std::size_t nEnd = strName.find('/', nStart);
        if (nEnd == std::string::npos) {
            nEnd = strName.size();
        }
        if (nEnd > nStart) {
            parts.emplace_back(strName, nStart, nEnd - nStart);
        }
        nStart = nEnd + 1;
    }
    if (!strName.empty() && strName.back() == '/') {
        parts.emplace_back(".");
    }
    return parts;
}

std::string Relative(const std::string& strName) {
    const auto nFirst = strName.find_first_not_of('/');
    return nFirst == std::string::npos ? std::string(".") : strName.substr(nFirst);
}

// The target of the link at name in fdDir; empty with errno set if it is
// no link.
std::string ReadLink(int fdDir, const std::string& strName) {
    std::string strTarget(4096, '\0');
    const ssize_t n = ::readlinkat(fdDir, strName.c_str(), strTarget.data(), strTarget.size());
    if (n < 0) {
        return {};
    }
    strTarget.resize(static_cast<std::size_t>(n));
    return strTarget;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        };
        return lower(x) == lower(y);
    });
}

// The entries of the open directory fdDir (which stays open) whose names
// differ from strPart only in ASCII letter case.
std::vector<std::string> EntriesLike(int fdDir, const std::string& strPart) {
    std::vector<std::string> entries;
    const int fdList = ::dup(fdDir);
    if (fdList < 0) {
        return entries;
    }
    DIR* pDir = ::fdopendir(fdList);
    if (pDir == nullptr) {
        ::close(fdList);
        return entries;
    }
    while (const dirent* pEntry = ::readdir(pDir)) {
        const std::string_view name = pEntry->d_name;
        if (name.size() == strPart.size() && EqualIgnoringCase(name, strPart)) {
            entries.emplace_back(name);
        }
    }
    ::closedir(pDir);
    std::ranges::sort(entries);
    return entries;
}

}  // namespace

RootDir::CaseReading ReadIgnoringCase(const std::string& strName,
                                      const std::function<int(const std::string&, int)>& open) {
    RootDir::CaseReading reading;
    // The whole name first: where it is there as written, nothing is read.
    if (const UniqueFd fd(open(strName, O_PATH)); fd) {
        reading.strName = strName;
        return reading;
    }
    std::deque<std::string> parts = Components(strName);
    std::string strDone;  // the components read so far, "/"-joined
    const auto append = [&strDone](const std::string& strPart) {
        strDone += strDone.empty() ? strPart : "/" + strPart;
    };
    while (!parts.empty()) {
        const std::string strPart = std::move(parts.front());
        parts.pop_front();
        const UniqueFd fdDir(open(strDone.empty() ? "." : strDone, O_RDONLY | O_DIRECTORY));
        struct stat st {};
        if (!fdDir || strPart == "." || strPart == ".." ||
            ::fstatat(fdDir.Get(), strPart.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            append(strPart);
            continue;
        }
        std::vector<std::string> entries = EntriesLike(fdDir.Get(), strPart);
        if (entries.size() > 1) {
            for (std::string& strEntry : entries) {
                if (!strDone.empty()) {
                    // Put together piece by piece: GCC 12 at -O3 takes an
                    // insert at the front for an overlapping copy.
                    std::string strPath;
                    strPath.reserve(strDone.size() + 1 + strEntry.size());
                    strPath.append(strDone).append(1, '/').append(strEntry);
                    strEntry = std::move(strPath);
                }
            }
            reading.ambiguous = std::move(entries);
            return reading;
        }
        append(entries.empty() ? strPart : entries.front());
        if (entries.empty()) {
            // Nothing further down can match: the rest stays as given, for
            // the open to fail on or an upload to create.
            while (!parts.empty()) {
                append(parts.front());
                parts.pop_front();
            }
        }
    }
    if (!strName.empty() && strName.back() == '/' && !strDone.ends_with("/.")) {
        strDone += '/';
    }
    reading.strName = strDone;
    return reading;
}

int RootDir::Open(const std::string& strRoot) {
    const int fd = ::open(strRoot.empty() ? "/" : strRoot.c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return -errno;
    }
    m_fd.Reset(fd);
    m_bConfined = true;
    return 0;
}

RootDir RootDir::Unconfined() {
    RootDir root;
    root.m_bConfined = false;
    return root;
}

int RootDir::OpenFolder(const RootDir& parent, const std::string& strFolder) {
    const int fd = parent.OpenBeneath(strFolder, O_RDONLY | O_DIRECTORY | O_NOCTTY);
    if (fd < 0) {
        return fd;
    }
    m_fd.Reset(fd);
    m_bConfined = true;
    return 0;
}

RootDir::CaseReading RootDir::ReadIgnoringCase(const std::string& strName) const {
    return platform::ReadIgnoringCase(strName, [this](const std::string& strPart, int nFlags) {
        return OpenBeneath(strPart, nFlags);
    });
}

int RootDir::OpenBeneath(const std::string& strName, int nFlags) const {
    nFlags |= O_CLOEXEC;
    if (!m_bConfined) {
        const int fd = ::open(strName.c_str(), nFlags);
        return fd >= 0 ? fd : -errno;
    }
    if (!m_fd) {
        return -ENOENT;
    }
    const std::string strRelative = Relative(strName);
    // Once the kernel says it has no openat2, it is not asked again.
    static std::atomic<bool> s_bNoOpenat2{false};
    if (!s_bNoOpenat2.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(nFlags);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        for (int i = 0; i < kRenameRetries; ++i) {
            const long fd =
                ::syscall(SYS_openat2, m_fd.Get(), strRelative.c_str(), &how, sizeof how);
            if (fd >= 0) {
                return static_cast<int>(fd);
            }
            if (errno != EAGAIN) {
                break;
            }
        }
        if (errno != ENOSYS) {
            return -errno;
        }
        s_bNoOpenat2.store(true, std::memory_order_relaxed);
    }
    return OpenBeneathByWalk(m_fd.Get(), strRelative, nFlags);
}

int OpenBeneathByWalk(int fdRoot, const std::string& strName, int nFlags) {
    std::deque<std::string> todo = Components(Relative(strName));
    // The directories entered beneath the root, innermost last; ".." leaves
    // one and may never leave the root itself.
    std::vector<UniqueFd> entered;
    const auto current = [&] { return entered.empty() ? fdRoot : entered.back().Get(); };
    int nLinks = 0;
    while (!todo.empty()) {
        const std::string strPart = std::move(todo.front());
        todo.pop_front();
        if (strPart == ".") {
            continue;
        }
        if (strPart == "..") {
            if (entered.empty()) {
                return -EXDEV;
            }
            entered.pop_back();
            continue;
        }
        if (todo.empty()) {
            // The last component is opened as asked, but never through a
            // link: a link found here is expanded below and walked.
            const int fd = ::openat(current(), strPart.c_str(), nFlags | O_NOFOLLOW);
            if (fd >= 0) {
                return fd;
            }
            if (errno != ELOOP && errno != ENOTDIR) {
                return -errno;
            }
        } else {
            UniqueFd fd(::openat(current(), strPart.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            if (!fd) {
                return -errno;
            }
            struct stat st {};
            if (::fstat(fd.Get(), &st) != 0) {
                return -errno;
            }
            if (S_ISDIR(st.st_mode)) {
                entered.push_back(std::move(fd));
                continue;
            }
            if (!S_ISLNK(st.st_mode)) {
                return -ENOTDIR;
            }
        }
        const int nOpenError = errno;
        const std::string strTarget = ReadLink(current(), strPart);
        if (strTarget.empty()) {
            // Not a link after all (a file opened as a directory, say).
            return -(errno == EINVAL ? nOpenError : errno);
        }
        if (++nLinks > kMaxLinks) {
            return -ELOOP;
        }
        // An absolute link names a place the root knows nothing of, and
        // /proc's magic links read as absolute paths too.
        if (strTarget.front() == '/') {
            return -EXDEV;
        }
        std::deque<std::string> expanded = Components(strTarget);
        todo.insert(todo.begin(), expanded.begin(), expanded.end());
        if (todo.empty()) {
            return -ENOENT;
        }
    }
    // The name ended at a directory ("." or ".."): open that one.
    const int fd = ::openat(current(), ".", nFlags);
    return fd >= 0 ? fd : -errno;
}

}  // namespace platform
