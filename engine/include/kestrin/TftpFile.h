#pragma once

#include <memory>
#include <string>

#include "kestrin/Dispenser.h"
#include "kestrin/Export.h"
#include "kestrin/platform/File.h"

namespace platform {
class FileClaim;
}

// The file behind one transfer, with the netascii translation in both
// directions. Read requests share a file with other readers; a write request
// holds it alone and is received into a temporary file that replaces the
// target only on Commit.
class KESTRIN_EXPORT CTftpFile {
  public:
    enum eSetupStatus : int {
        eFileOK = 0,
        eFileNotFound = 1,
        eFileCannotCreate = 2,
    };

    CTftpFile();
    ~CTftpFile();
    CTftpFile(const CTftpFile&) = delete;
    CTftpFile& operator=(const CTftpFile&) = delete;

    eSetupStatus Setup(const std::string& strPath, bool bRead, CDispenser::eTftpMode eMode);

    // A read request's file size, 0 if unknown and 0 for a write request.
    unsigned long GetSize() const;
    // What a netascii read sends of the whole file: its size with every LF
    // and CR counted twice. One pass over the file, which stays where it was.
    unsigned long long GetNetasciiSize() const;
    // Bytes per block, 512 unless a transfer negotiated another size. Call
    // before the first Read.
    void SetBlockSize(unsigned short wBlockSize) { m_wBlockSize = wBlockSize; }
    unsigned short GetBlockSize() const { return m_wBlockSize; }
    const std::string& GetName() const { return m_strName; }
    CDispenser::eTftpMode GetTransferMode() const { return m_eMode; }

    // Fills pBuf (the block size, 512 bytes unless set) with the next block;
    // 0 when no data is left.
    // A short or empty block after a failed read is told by GetError().
    unsigned short Read(char* pBuf);
    // Writes one received block; false if the write failed.
    bool Write(const char* pBuf, unsigned short nLen);
    // Puts a completely received upload in place of the target.
    bool Commit();

    // The errno of the first failed read, write or commit; 0 if none.
    int GetError() const { return -m_File.GetError(); }

  private:
    platform::File m_File;
    std::string m_strName;
    CDispenser::eTftpMode m_eMode = CDispenser::eModeOctet;
    unsigned short m_wBlockSize = 512;
    bool m_bRead = true;
    int m_nPending = -1;
    bool m_bCRPending = false;
    std::unique_ptr<platform::FileClaim> m_pClaim;
};
