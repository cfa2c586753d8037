#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "kestrin/Export.h"
#include "kestrin/ServerPolicy.h"
#include "kestrin/TransferMode.h"
#include "kestrin/platform/File.h"
#include "kestrin/platform/RootDir.h"
#include "kestrin/platform/UniqueFd.h"

namespace platform {
class FileClaim;
}

// The file behind one transfer, with the netascii translation in both
// directions. Read requests share a file with other readers; a write request
// holds it alone and is received into a temporary file that replaces the
// target only on Commit. The file is found beneath the served root's
// descriptor, and every later step uses the descriptors found then.
class KESTRIN_EXPORT CTftpFile {
  public:
    enum eSetupStatus : int {
        eFileOK = 0,
        eFileNotFound = 1,
        eFileCannotCreate = 2,
        // A write request in create-only mode for a name that exists.
        eFileExists = 3,
    };

    CTftpFile();
    ~CTftpFile();
    CTftpFile(const CTftpFile&) = delete;
    CTftpFile& operator=(const CTftpFile&) = delete;

    // Opens the file at strPath as the caller names it, with the default
    // policy.
    eSetupStatus Setup(const std::string& strPath, bool bRead, kestrin::eTftpMode eMode);
    // Opens strName beneath root, under the policy's write mode and upload
    // limit; strPath is the name the transfer is known by (its log, the
    // duplicate test).
    eSetupStatus Setup(const platform::RootDir& root, const std::string& strName,
                       const std::string& strPath, bool bRead, kestrin::eTftpMode eMode,
                       const kestrin::ServerPolicy& policy);

    // A read request's file size, 0 if unknown and 0 for a write request.
    unsigned long GetSize() const;
    // What a netascii read sends of the whole file: its size with every LF
    // and CR counted twice; 0 if the file cannot be read. One pass over the
    // file, which stays where it was: for a large file, seconds of reading.
    unsigned long long GetNetasciiSize() const;
    // The same count of the file open as fd, up to nEnd bytes (all of it if
    // nEnd is not above 0); nothing if a read fails, or once *pStop is set.
    // Touches nothing but fd and *pStop, so it may run on any thread.
    static std::optional<std::uint64_t> CountNetasciiSize(int fd, long long nEnd,
                                                          const std::atomic<bool>* pStop = nullptr);
    // What the open of a read request's file found of it: its identity,
    // size and times.
    const platform::File::Opened& GetOpened() const { return m_File.GetOpened(); }
    // A descriptor of its own on a read request's file, for work that may
    // outlive this object; empty if none could be made.
    platform::UniqueFd ShareDescriptor() const;
    // Bytes per block, 512 unless a transfer negotiated another size. Call
    // before the first Read.
    void SetBlockSize(unsigned short wBlockSize) { m_wBlockSize = wBlockSize; }
    unsigned short GetBlockSize() const { return m_wBlockSize; }
    const std::string& GetName() const { return m_strName; }
    kestrin::eTftpMode GetTransferMode() const { return m_eMode; }

    // Fills pBuf (the block size, 512 bytes unless set) with the next block;
    // 0 when no data is left.
    // A short or empty block after a failed read is told by GetError().
    unsigned short Read(char* pBuf);
    // Reads up to nCount next blocks as Read would one after the other, an
    // octet file's in one call; their lengths go to pLens. Stops after a
    // short block or a failure; returns how many it read, at least one.
    std::size_t ReadBlocks(char* const* pBuffers, std::size_t nCount, unsigned short* pLens);
    // An octet read request's file mapped read-only, for a transfer that
    // sends its blocks from the page cache without reading them; empty for
    // netascii, an upload, or a file that cannot be mapped (then Read).
    std::span<const unsigned char> MapForSending();
    // The descriptor of a read request's file, for a send that has the
    // kernel splice its bytes from the page cache; -1 for an upload.
    int GetReadDescriptor() const { return m_bRead ? m_File.GetDescriptor() : -1; }
    // Whether the mapped file has been cut short since (by another
    // program): the blocks past its new end can no longer be sent.
    bool ShrankSinceMapped() const { return m_File.ShrankSinceMapped(); }
    // Writes one received block; false if the write failed.
    bool Write(const char* pBuf, unsigned short nLen);
    // Puts a completely received upload in place of the target.
    bool Commit();
    // Whether an upload that announces nSize bytes (its tsize) may start:
    // within the policy's limit and within the free space of the file
    // system it lands on. A false result is answered with ERROR 3.
    bool CanHold(std::uint64_t nSize) const;

    // Why Setup failed, a negative errno (-EBUSY: another transfer holds the
    // file); 0 after a successful Setup.
    int GetSetupError() const { return m_nSetupError; }

    // The errno of the first failed read, write or commit; 0 if none.
    int GetError() const { return -m_File.GetError(); }

  private:
    // The two halves of Setup: 0 or a negative errno.
    int SetupRead(const platform::RootDir& root, const std::string& strName);
    int SetupWrite(const platform::RootDir& root, const std::string& strName,
                   const kestrin::ServerPolicy& policy);
    // False, with the file failed as over quota, once the upload has grown
    // past the policy's limit.
    bool WithinLimit();

    platform::File m_File;
    std::string m_strName;
    kestrin::eTftpMode m_eMode = kestrin::eModeOctet;
    unsigned short m_wBlockSize = 512;
    bool m_bRead = true;
    int m_nPending = -1;
    bool m_bCRPending = false;
    std::uint64_t m_nMaxUpload = 0;
    int m_nSetupError = 0;
    std::unique_ptr<platform::FileClaim> m_pClaim;
};
