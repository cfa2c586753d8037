#include "kestrin/TftpFile.h"

#include <algorithm>

#include "../platform/FileClaim.h"

namespace {

constexpr char kCR = 13;
constexpr char kLF = 10;

}  // namespace

CTftpFile::CTftpFile() = default;

// The file closes (and an unfinished upload is removed) before the claim on
// it is given up, so no other transfer can open it half-closed.
CTftpFile::~CTftpFile() {
    m_File.Close();
    m_pClaim.reset();
}

CTftpFile::eSetupStatus CTftpFile::Setup(const std::string& strPath, bool bRead,
                                         CDispenser::eTftpMode eMode) {
    m_bRead = bRead;
    m_eMode = eMode;
    m_nPending = -1;
    m_bCRPending = false;
    m_strName = strPath;
    if (bRead) {
        if (m_File.OpenForRead(strPath) != 0) {
            return eFileNotFound;
        }
        m_pClaim = platform::FileClaim::ForRead(m_File.GetDescriptor());
        if (!m_pClaim) {
            m_File.Close();
            return eFileNotFound;
        }
        return eFileOK;
    }
    m_pClaim = platform::FileClaim::ForWrite(strPath);
    if (!m_pClaim || m_File.OpenReplacement(strPath) != 0) {
        m_pClaim.reset();
        return eFileCannotCreate;
    }
    return eFileOK;
}

unsigned long CTftpFile::GetSize() const {
    if (!m_bRead) {
        return 0;
    }
    const long long nSize = m_File.GetSize();
    if (nSize < 0) {
        return 0;
    }
    return static_cast<unsigned long>(nSize);
}

unsigned long long CTftpFile::GetNetasciiSize() const {
    unsigned long long nSize = 0;
    char buffer[16384];
    long long nAt = 0;
    for (;;) {
        const long n = m_File.ReadAt(buffer, sizeof buffer, nAt);
        if (n <= 0) {
            return nSize;
        }
        nSize += static_cast<unsigned long long>(n);
        nSize += static_cast<unsigned long long>(std::count(buffer, buffer + n, kLF));
        nSize += static_cast<unsigned long long>(std::count(buffer, buffer + n, kCR));
        nAt += n;
    }
}

unsigned short CTftpFile::Read(char* pBuf) {
    if (m_eMode == CDispenser::eModeOctet) {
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

bool CTftpFile::Write(const char* pBuf, unsigned short nLen) {
    if (m_eMode == CDispenser::eModeOctet) {
        return m_File.Write(pBuf, nLen) == 0;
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
    return true;
}

bool CTftpFile::Commit() {
    return m_File.Commit() == 0;
}
