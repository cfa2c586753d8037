#include "kestrin/platform/File.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace platform {
namespace {

// Two blocks: a transfer costs one file system call per two packets (one
// for a file of 1 KiB), and a thousand live transfers hold only 1 MiB of
// buffers. Four blocks saved no time measurably, at twice the memory.
constexpr std::size_t kBufferSize = std::size_t{2} * 512;

mode_t DefaultCreateMode() {
    // The process's umask can only be read by setting it; the engine
    // creates files on the loop's thread alone (its pool threads only
    // read), so setting it back at once races with nothing.
    static const mode_t s_mode = [] {
        const mode_t nMask = ::umask(022);
        ::umask(nMask);
        return static_cast<mode_t>(0666 & ~nMask);
    }();
    return s_mode;
}

constexpr int kTempNameTries = 16;
constexpr const char* kTempSuffix = ".kestrin-upload";

// A hidden name beside the target for a temporary; the suffix marks it as
// this server's.
std::string TempName(const std::string& strBase) {
    static std::mt19937_64 s_random{std::random_device{}()};
    char szSuffix[48];
    std::snprintf(szSuffix, sizeof szSuffix, ".%016llx%s",
                  static_cast<unsigned long long>(s_random()), kTempSuffix);
    return "." + strBase + szSuffix;
}

// An unnamed file gets a name through /proc: linkat(AT_EMPTY_PATH) would
// need CAP_DAC_READ_SEARCH. Asked at every upload, since a process that
// changed its user may have lost access to its own /proc entries.
bool CanPublishUnnamed() {
    return ::access("/proc/self/fd", X_OK) == 0;
}

std::int64_t NanosecondsOf(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

ssize_t ReadRetrying(int fd, char* pBuffer, std::size_t nSize) {
    ssize_t n;
    do {
        n = ::read(fd, pBuffer, nSize);
    } while (n < 0 && errno == EINTR);
    return n;
}

int LinkUnnamed(int fd, int fdDir, const std::string& strName) {
    char szPath[64];
    std::snprintf(szPath, sizeof szPath, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, szPath, fdDir, strName.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        return -errno;
    }
    return 0;
}

}  // namespace

File::File() = default;

File::~File() {
    Close();
}

int File::OpenForRead(const RootDir& root, const std::string& strName) {
    Close();
    // O_NONBLOCK keeps a FIFO or device in the root from stalling the loop;
    // anything but a regular file is refused right after.
    const int fd = root.OpenBeneath(strName, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return fd;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -EISDIR;
    }
    m_fd = fd;
    m_nError = 0;
    m_opened = {st.st_dev, st.st_ino, st.st_size, NanosecondsOf(st.st_mtim),
                NanosecondsOf(st.st_ctim)};
    m_nReadFromFd = 0;
    m_bOpenedSizeFinal = false;
    return 0;
}

int File::OpenReplacement(int fdDir, const std::string& strBase, bool bReplace) {
    Close();
    if (strBase.empty() || strBase == "." || strBase == ".." ||
        strBase.find('/') != std::string::npos) {
        return -EISDIR;
    }
    // The entry itself, not what a link there points at: the link is what
    // the upload replaces.
    struct stat st {};
    if (::fstatat(fdDir, strBase.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!bReplace) {
            return -EEXIST;
        }
        if (S_ISREG(st.st_mode)) {
            m_nTargetMode = st.st_mode & 07777;
        } else if (S_ISLNK(st.st_mode)) {
            m_nTargetMode = DefaultCreateMode();
        } else {
            return -EISDIR;
        }
    } else if (errno == ENOENT) {
        m_nTargetMode = DefaultCreateMode();
    } else {
        return -errno;
    }
    UniqueFd fdOwnDir(::fcntl(fdDir, F_DUPFD_CLOEXEC, 0));
    if (!fdOwnDir) {
        return -errno;
    }
    int fd = -1;
    if (CanPublishUnnamed()) {
        fd = ::openat(fdDir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    }
    std::string strTemp;
    if (fd < 0) {
        // No O_TMPFILE on this file system: a named temporary, hidden and
        // marked as the server's so that it is told from anything else.
        for (int i = 0; i < kTempNameTries && fd < 0; ++i) {
            strTemp = TempName(strBase);
            fd = ::openat(fdDir, strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST) {
                return -errno;
            }
        }
        if (fd < 0) {
            return -EEXIST;
        }
    }
    m_fd = fd;
    m_nError = 0;
    m_nWritten = 0;
    m_fdDir = std::move(fdOwnDir);
    m_strTemp = std::move(strTemp);
    m_strTarget = strBase;
    m_bReplace = bReplace;
    return 0;
}

long File::Read(char* pBuffer, std::size_t nSize) {
    // Fills the whole request unless the file ends: a short block means the
    // end of the file to the client, so it must never come early.
    std::size_t nDone = 0;
    while (nDone < nSize) {
        if (m_nBufPos == m_nBufLen && nSize - nDone >= kBufferSize) {
            // A large block goes straight to the caller, not through the
            // buffer a piece at a time.
            const ssize_t n = ReadFromFd(pBuffer + nDone, nSize - nDone);
            if (n < 0) {
                Fail(-errno);
                return nDone > 0 ? static_cast<long>(nDone) : m_nError;
            }
            if (n == 0) {
                break;
            }
            nDone += static_cast<std::size_t>(n);
            continue;
        }
        if (m_nBufPos == m_nBufLen) {
            EnsureBuffer();
            const ssize_t n = ReadFromFd(m_pBuffer.get(), m_nBufSize);
            if (n < 0) {
                Fail(-errno);
                return nDone > 0 ? static_cast<long>(nDone) : m_nError;
            }
            if (n == 0) {
                break;
            }
            m_nBufPos = 0;
            m_nBufLen = static_cast<std::size_t>(n);
        }
        const std::size_t nTake = std::min(nSize - nDone, m_nBufLen - m_nBufPos);
        std::memcpy(pBuffer + nDone, m_pBuffer.get() + m_nBufPos, nTake);
        m_nBufPos += nTake;
        nDone += nTake;
    }
    return static_cast<long>(nDone);
}

std::size_t File::ReadBlocks(char* const* pBuffers, std::size_t nCount, std::size_t nSize,
                             long* pLens) {
    constexpr std::size_t kMaxParts = 64;
    const std::size_t nParts = std::min(nCount, kMaxParts);
    // Bytes in the file's own buffer, or blocks small enough to go through
    // it, are read as Read reads them.
    const std::size_t nAsk =
        nParts < 2 || nSize < kBufferSize || m_nBufPos != m_nBufLen ? 0 : ReadLimit(nParts * nSize);
    if (nAsk == 0) {
        pLens[0] = Read(pBuffers[0], nSize);
        return 1;
    }
    std::array<iovec, kMaxParts> parts{};
    std::size_t nLeft = nAsk;
    std::size_t nUsed = 0;
    while (nLeft > 0) {
        parts[nUsed] = {pBuffers[nUsed], std::min(nSize, nLeft)};
        nLeft -= parts[nUsed++].iov_len;
    }
    ssize_t n;
    do {
        n = ::readv(m_fd, parts.data(), static_cast<int>(nUsed));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        Fail(-errno);
        pLens[0] = m_nError;
        return 1;
    }
    m_nReadFromFd += n;
    const auto nGot = static_cast<std::size_t>(n);
    const std::size_t nWhole = nGot / nSize;
    const std::size_t nPart = nGot % nSize;
    for (std::size_t i = 0; i < nWhole; ++i) {
        pLens[i] = static_cast<long>(nSize);
    }
    if (nPart == 0 && nWhole > 0) {
        return nWhole;  // whether the file ends here, the next read tells
    }
    // A block the call left short is filled, or found to be the last, as
    // Read fills it.
    const long nRest = Read(pBuffers[nWhole] + nPart, nSize - nPart);
    pLens[nWhole] = nRest < 0 ? (nPart > 0 ? static_cast<long>(nPart) : nRest)
                              : static_cast<long>(nPart) + nRest;
    return nWhole + 1;
}

ssize_t File::ReadFromFd(char* pBuffer, std::size_t nWant) {
    const std::size_t nAsk = ReadLimit(nWant);
    if (nAsk == 0) {
        return 0;
    }
    const ssize_t n = ReadRetrying(m_fd, pBuffer, nAsk);
    if (n > 0) {
        m_nReadFromFd += n;
    }
    return n;
}

std::size_t File::ReadLimit(std::size_t nWant) const {
    // A size of 0 says nothing: a file of /proc has content its size does
    // not count.
    if (!m_bOpenedSizeFinal || m_opened.nSize <= 0) {
        return nWant;
    }
    const long long nLeft = m_opened.nSize - m_nReadFromFd;
    return nLeft <= 0 ? 0 : std::min(nWant, static_cast<std::size_t>(nLeft));
}

long File::ReadAt(char* pBuffer, std::size_t nSize, long long nOffset) const {
    ssize_t n;
    do {
        n = ::pread(m_fd, pBuffer, nSize, static_cast<off_t>(nOffset));
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -errno : static_cast<long>(n);
}

void File::EnsureBuffer() {
    if (!m_pBuffer) {
        m_pBuffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
        m_nBufSize = kBufferSize;
    }
}

int File::ReadByteSlow() {
    char c;
    return Read(&c, 1) == 1 ? static_cast<unsigned char>(c) : -1;
}

int File::Write(const char* pData, std::size_t nSize) {
    if (m_nError != 0) {
        return m_nError;
    }
    EnsureBuffer();
    while (nSize > 0) {
        const std::size_t nTake = std::min(nSize, m_nBufSize - m_nBufLen);
        std::memcpy(m_pBuffer.get() + m_nBufLen, pData, nTake);
        m_nBufLen += nTake;
        pData += nTake;
        nSize -= nTake;
        if (m_nBufLen == m_nBufSize) {
            if (const int nResult = Flush(); nResult != 0) {
                return nResult;
            }
        }
    }
    return 0;
}

int File::Flush() {
    std::size_t nDone = 0;
    while (nDone < m_nBufLen) {
        const ssize_t n = ::write(m_fd, m_pBuffer.get() + nDone, m_nBufLen - nDone);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Fail(-errno);
        }
        nDone += static_cast<std::size_t>(n);
    }
    m_nWritten += m_nBufLen;
    m_nBufLen = 0;
    return 0;
}

int File::Commit() {
    if (!m_fdDir || m_fd < 0) {
        return Fail(-EBADF);
    }
    if (m_nError != 0) {
        return m_nError;
    }
    if (const int nResult = Flush(); nResult != 0) {
        return nResult;
    }
    // The data reaches the disk before the name points at it, so a crash
    // leaves either the old file or the complete new one.
    if (::fchmod(m_fd, m_nTargetMode) != 0 || ::fsync(m_fd) != 0) {
        return Fail(-errno);
    }
    if (const int nResult = Publish(); nResult != 0) {
        return Fail(nResult);
    }
    ::fsync(m_fdDir.Get());
    Close();
    return 0;
}

// Gives the finished temporary the target's name, in the directory opened at
// the start: a link swapped in for a directory on the way since then changes
// nothing. Without replacing, the kernel refuses a name that exists by now.
int File::Publish() {
    const int fdDir = m_fdDir.Get();
    if (!m_strTemp.empty()) {
        const unsigned nFlags = m_bReplace ? 0U : RENAME_NOREPLACE;
        if (::renameat2(fdDir, m_strTemp.c_str(), fdDir, m_strTarget.c_str(), nFlags) == 0) {
            m_strTemp.clear();
            return 0;
        }
        // A file system without RENAME_NOREPLACE still refuses to link over
        // an existing name; Close() removes the temporary's name after.
        if (errno != EINVAL || m_bReplace) {
            return -errno;
        }
        return ::linkat(fdDir, m_strTemp.c_str(), fdDir, m_strTarget.c_str(), 0) == 0 ? 0 : -errno;
    }
    if (!m_bReplace) {
        return LinkUnnamed(m_fd, fdDir, m_strTarget);
    }
    // linkat never replaces, so the file gets a passing name first; only a
    // crash between these two calls could leave that name behind.
    for (int i = 0; i < kTempNameTries; ++i) {
        std::string strTemp = TempName(m_strTarget);
        const int nResult = LinkUnnamed(m_fd, fdDir, strTemp);
        if (nResult == -EEXIST) {
            continue;
        }
        if (nResult != 0) {
            return nResult;
        }
        if (::renameat(fdDir, strTemp.c_str(), fdDir, m_strTarget.c_str()) != 0) {
            const int nError = -errno;
            ::unlinkat(fdDir, strTemp.c_str(), 0);
            return nError;
        }
        return 0;
    }
    return -EEXIST;
}

void File::Unmap::operator()(const unsigned char* p) const {
    ::munmap(const_cast<unsigned char*>(p), nSize);
}

std::span<const unsigned char> File::MapForSending() {
    if (!m_bMapTried && m_fd >= 0 && m_strTemp.empty() && !m_fdDir) {
        m_bMapTried = true;
        const long long nSize = m_opened.nSize;
        if (nSize > 0 && static_cast<unsigned long long>(nSize) <= SIZE_MAX) {
            const auto nLength = static_cast<std::size_t>(nSize);
            void* p = ::mmap(nullptr, nLength, PROT_READ, MAP_PRIVATE, m_fd, 0);
            if (p != MAP_FAILED) {
                m_pMapping = std::unique_ptr<const unsigned char, Unmap>(
                    static_cast<const unsigned char*>(p), Unmap{nLength});
            }
        }
    }
    return m_pMapping ? std::span(m_pMapping.get(), m_pMapping.get_deleter().nSize)
                      : std::span<const unsigned char>();
}

bool File::ShrankSinceMapped() const {
    if (!m_pMapping) {
        return false;
    }
    const long long nSize = GetSize();
    return nSize < 0 || static_cast<unsigned long long>(nSize) < m_pMapping.get_deleter().nSize;
}

void File::Close() {
    m_pMapping.reset();
    m_bMapTried = false;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_strTemp.empty() && m_fdDir) {
        ::unlinkat(m_fdDir.Get(), m_strTemp.c_str(), 0);
    }
    m_strTemp.clear();
    m_fdDir.Reset();
    m_pBuffer.reset();
    m_nBufSize = 0;
    m_nBufPos = 0;
    m_nBufLen = 0;
    m_opened = {};
    m_nReadFromFd = 0;
    m_bOpenedSizeFinal = false;
}

long long File::GetSize() const {
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
        return -EBADF;
    }
    return st.st_size;
}

bool File::HasRoomFor(std::uint64_t nSize) const {
    struct statvfs st {};
    if (m_fd < 0 || ::fstatvfs(m_fd, &st) != 0) {
        return false;
    }
    return (nSize + st.f_frsize - 1) / st.f_frsize <= st.f_bavail;
}

int File::Fail(int nError) {
    if (m_nError == 0) {
        m_nError = nError;
    }
    return nError;
}

}  // namespace platform
