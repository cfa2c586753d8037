#include "kestrin/TftpFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "platform/FileClaim.h"

namespace {

constexpr char kCR = 13;
constexpr char kLF = 10;

// A name's directory part ("." for none, "/" for the top) and its last part.
std::pair<std::string, std::string> SplitLast(const std::string& strName) {
    const auto nSlash = strName.find_last_of('/');
    if (nSlash == std::string::npos) {
        return {".", strName};
    }
    return {nSlash == 0 ? "/" : strName.substr(0, nSlash), strName.substr(nSlash + 1)};
}

}  // namespace

CTftpFile::CTftpFile() = default;

// The file closes (and an unfinished upload is removed) before the claim on
// it is given up, so no other transfer can open it half-closed.
CTftpFile::~CTftpFile() {
    m_File.Close();
    m_pClaim.reset();
}

CTftpFile::eSetupStatus CTftpFile::Setup(const std::string& strPath, bool bRead,
                                         kestrin::eTftpMode eMode) {
    return Setup(platform::RootDir::Unconfined(), strPath, strPath, bRead, eMode,
                 kestrin::ServerPolicy());
}

CTftpFile::eSetupStatus CTftpFile::Setup(const platform::RootDir& root, const std::string& strName,
                                         const std::string& strPath, bool bRead,
                                         kestrin::eTftpMode eMode,
                                         const kestrin::ServerPolicy& policy) {
    m_bRead = bRead;
    m_eMode = eMode;
    m_nPending = -1;
    m_bCRPending = false;
    m_strName = strPath;
    m_nMaxUpload = policy.nMaxUpload;
    m_nSetupError = bRead ? SetupRead(root, strName) : SetupWrite(root, strName, policy);
    if (m_nSetupError == 0) {
        return eFileOK;
    }
    if (bRead) {
        return eFileNotFound;
    }
    return m_nSetupError == -EEXIST ? eFileExists : eFileCannotCreate;
}

int CTftpFile::SetupRead(const platform::RootDir& root, const std::string& strName) {
    if (const int nResult = m_File.OpenForRead(root, strName); nResult != 0) {
        return nResult;
    }
    const platform::File::Opened& opened = m_File.GetOpened();
    m_pClaim = platform::FileClaim::ForRead(m_File.GetDescriptor(), opened.nDevice, opened.nInode);
    if (!m_pClaim) {
        m_File.Close();
        return -EBUSY;
    }
    // The claim keeps this server's uploads off the file, and they replace
    // a file rather than write into it.
    m_File.EndAtOpenedSize();
    return 0;
}

int CTftpFile::SetupWrite(const platform::RootDir& root, const std::string& strName,
                          const kestrin::ServerPolicy& policy) {
    // The directory is opened once, beneath the root; the claim, the
    // temporary file and the commit all work in it from here on.
    const auto [strDir, strBase] = SplitLast(strName);
    const int nDir = root.OpenBeneath(strDir, O_RDONLY | O_DIRECTORY | O_NOCTTY);
    if (nDir < 0) {
        return nDir;
    }
    const platform::UniqueFd fdDir(nDir);
    // The temporary comes first: an existing name in create-only mode is
    // refused as existing, whoever is using it.
    const bool bReplace = policy.eWrites != kestrin::ServerPolicy::WriteMode::Create;
    if (const int nResult = m_File.OpenReplacement(fdDir.Get(), strBase, bReplace); nResult != 0) {
        return nResult;
    }
    const platform::UniqueFd fdLinked(root.OpenBeneath(strName, O_PATH));
    m_pClaim = platform::FileClaim::ForWrite(fdDir.Get(), strBase, fdLinked.Get());
    if (!m_pClaim) {
        m_File.Close();
        return -EBUSY;
    }
    return 0;
}

unsigned long CTftpFile::GetSize() const {
    if (!m_bRead) {
        return 0;
    }
    // The size the open found: the transfer's start asks several times.
    const long long nSize = m_File.GetOpened().nSize;
    if (nSize < 0) {
        return 0;
    }
    return static_cast<unsigned long>(nSize);
}

unsigned long long CTftpFile::GetNetasciiSize() const {
    if (!m_bRead) {
        return 0;
    }
    return CountNetasciiSize(m_File.GetDescriptor(), m_File.GetOpened().nSize).value_or(0);
}

std::optional<std::uint64_t> CTftpFile::CountNetasciiSize(int fd, long long nEnd,
                                                          const std::atomic<bool>* pStop) {
    std::uint64_t nSize = 0;
    char buffer[16384];
    long long nAt = 0;
    // A size of 0 says nothing (a file of /proc has content its size does
    // not count); otherwise the count ends where the transfer's reads do.
    while (nEnd <= 0 || nAt < nEnd) {
        if (pStop != nullptr && pStop->load(std::memory_order_relaxed)) {
            return std::nullopt;
        }
        const std::size_t nWant =
            nEnd <= 0 ? sizeof buffer
                      : static_cast<std::size_t>(std::min<long long>(sizeof buffer, nEnd - nAt));
        ssize_t n;
        do {
            n = ::pread(fd, buffer, nWant, static_cast<off_t>(nAt));
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        nSize += static_cast<std::uint64_t>(n);
        nSize += static_cast<std::uint64_t>(std::count(buffer, buffer + n, kLF));
        nSize += static_cast<std::uint64_t>(std::count(buffer, buffer + n, kCR));
        nAt += n;
    }
    return nSize;
}

std::span<const unsigned char> CTftpFile::MapForSending() {
    if (!m_bRead || m_eMode != kestrin::eModeOctet) {
        return {};
    }
    return m_File.MapForSending();
}

platform::UniqueFd CTftpFile::ShareDescriptor() const {
    if (!m_bRead || !m_File.IsOpen()) {
        return {};
    }
    return platform::UniqueFd(::fcntl(m_File.GetDescriptor(), F_DUPFD_CLOEXEC, 0));
}

unsigned short CTftpFile::Read(char* pBuf) {
    if (m_eMode == kestrin::eModeOctet) {
        const long n = m_File.Read(pBuf, m_wBlockSize);
        return n > 0 ? static_cast<unsigned short>(n) : 0;
    }
    // Every LF goes out as CR LF and every CR as CR NUL; when a pair does not
    // fit, its second byte opens the next block.
    unsigned short nCount = 0;
    while (nCount < m_wBlockSize) {
        char c;
        if (m_nPending >= 0) {
            c = static_cast<char>(m_nPending);
            m_nPending = -1;
        } else {
            const int nByte = m_File.ReadByte();
            if (nByte < 0) {
                break;
            }
            c = static_cast<char>(nByte);
            if (c == kLF) {
                c = kCR;
                m_nPending = kLF;
            } else if (c == kCR) {
                m_nPending = 0;
            }
        }
        pBuf[nCount++] = c;
    }
    return nCount;
}

std::size_t CTftpFile::ReadBlocks(char* const* pBuffers, std::size_t nCount,
                                  unsigned short* pLens) {
    if (m_eMode == kestrin::eModeOctet && nCount > 1) {
        std::array<long, 64> lens{};
        const std::size_t nRead =
            m_File.ReadBlocks(pBuffers, std::min(nCount, lens.size()), m_wBlockSize, lens.data());
        for (std::size_t i = 0; i < nRead; ++i) {
            pLens[i] = lens[i] > 0 ? static_cast<unsigned short>(lens[i]) : 0;
        }
        return nRead;
    }
    std::size_t n = 0;
    while (n < nCount) {
        pLens[n] = Read(pBuffers[n]);
        if (pLens[n++] < m_wBlockSize || GetError() != 0) {
            break;
        }
    }
    return n;
}

bool CTftpFile::Write(const char* pBuf, unsigned short nLen) {
    if (m_eMode == kestrin::eModeOctet) {
        return m_File.Write(pBuf, nLen) == 0 && WithinLimit();
    }
    // CR LF becomes LF, CR NUL becomes CR, and a CR before any other byte is
    // dropped; the pair may straddle two blocks.
    for (unsigned short i = 0; i < nLen; ++i) {
        char c = pBuf[i];
        if (m_bCRPending) {
            m_bCRPending = false;
            if (c == 0) {
                c = kCR;
            }
        } else if (c == kCR) {
            m_bCRPending = true;
            continue;
        }
        if (m_File.WriteByte(c) != 0) {
            return false;
        }
    }
    return WithinLimit();
}

bool CTftpFile::Commit() {
    return m_File.Commit() == 0;
}

bool CTftpFile::CanHold(std::uint64_t nSize) const {
    return (m_nMaxUpload == 0 || nSize <= m_nMaxUpload) && m_File.HasRoomFor(nSize);
}

bool CTftpFile::WithinLimit() {
    if (m_nMaxUpload != 0 && m_File.GetWrittenSize() > m_nMaxUpload) {
        // A quota the server sets: the client hears ERROR 3, as for a full disk.
        m_File.Fail(-EDQUOT);
        return false;
    }
    return true;
}
