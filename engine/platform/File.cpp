#include "kestrin/platform/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "PathParts.h"

namespace platform {
namespace {

// Four blocks: a transfer costs one file system call per four packets, and a
// thousand live transfers hold only 2 MiB of buffers.
constexpr std::size_t kBufferSize = std::size_t{4} * 512;

mode_t DefaultCreateMode() {
    // The process's umask can only be read by setting it; the engine is
    // single-threaded, so setting it back at once races with nothing.
    static const mode_t s_mode = [] {
        const mode_t nMask = ::umask(022);
        ::umask(nMask);
        return static_cast<mode_t>(0666 & ~nMask);
    }();
    return s_mode;
}

}  // namespace

File::File() = default;

File::~File() {
    Close();
}

int File::OpenForRead(const std::string& strPath) {
    Close();
    // O_NONBLOCK keeps a FIFO or device in the root from stalling the loop;
    // anything but a regular file is refused right after.
    const int fd = ::open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return -errno;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -EISDIR;
    }
    m_fd = fd;
    m_nError = 0;
    return 0;
}

int File::OpenReplacement(const std::string& strTarget) {
    Close();
    struct stat st {};
    if (::stat(strTarget.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            return -EISDIR;
        }
        m_nTargetMode = st.st_mode & 07777;
    } else if (errno == ENOENT) {
        m_nTargetMode = DefaultCreateMode();
    } else {
        return -errno;
    }
    std::string strDir = DirectoryOf(strTarget);
    std::string strTemp = strDir + "/." + BaseNameOf(strTarget) + ".XXXXXX";
    const int fd = ::mkostemp(strTemp.data(), O_CLOEXEC);
    if (fd < 0) {
        return -errno;
    }
    m_fd = fd;
    m_nError = 0;
    m_strTemp = std::move(strTemp);
    m_strTarget = strTarget;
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
            ssize_t n;
            do {
                n = ::read(m_fd, pBuffer + nDone, nSize - nDone);
            } while (n < 0 && errno == EINTR);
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
            ssize_t n;
            do {
                n = ::read(m_fd, m_pBuffer.get(), m_nBufSize);
            } while (n < 0 && errno == EINTR);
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
    m_nBufLen = 0;
    return 0;
}

int File::Commit() {
    if (m_strTemp.empty() || m_fd < 0) {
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
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) {
        return Fail(-errno);
    }
    if (::rename(m_strTemp.c_str(), m_strTarget.c_str()) != 0) {
        return Fail(-errno);
    }
    m_strTemp.clear();
    const int fdDir = ::open(DirectoryOf(m_strTarget).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdDir >= 0) {
        ::fsync(fdDir);
        ::close(fdDir);
    }
    return 0;
}

void File::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_strTemp.empty()) {
        ::unlink(m_strTemp.c_str());
        m_strTemp.clear();
    }
    m_pBuffer.reset();
    m_nBufSize = 0;
    m_nBufPos = 0;
    m_nBufLen = 0;
}

long long File::GetSize() const {
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
        return -EBADF;
    }
    return st.st_size;
}

int File::Fail(int nError) {
    if (m_nError == 0) {
        m_nError = nError;
    }
    return nError;
}

}  // namespace platform
