#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "kestrin/Export.h"
#include "kestrin/platform/RootDir.h"

namespace platform {

// A file opened for a transfer, with its own buffering so that the byte-wise
// netascii translation costs no system call per byte. Failures are negative
// errno values; the first read or write failure is kept in GetError().
//
// A file opened with OpenReplacement() is written to a temporary file in the
// target's directory; Commit() puts it in place of the target atomically.
// Until then the target is untouched, and destroying the object removes the
// temporary. Where the file system can, the temporary has no name at all
// (O_TMPFILE), so a server killed mid-upload leaves nothing behind. Every
// step after the open works on descriptors, never on the path again.
class KESTRIN_EXPORT File {
  public:
    File();
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens an existing regular file, strName beneath root, for reading.
    int OpenForRead(const RootDir& root, const std::string& strName);
    // Creates the temporary file that will become strBase in the directory
    // fdDir (which the file keeps a duplicate of). With bReplace false an
    // existing strBase is refused with EEXIST, here and again at the commit,
    // which never replaces a file that appeared meanwhile. A link at strBase
    // is replaced itself: its target lends neither its mode nor anything else.
    int OpenReplacement(int fdDir, const std::string& strBase, bool bReplace);

    bool IsOpen() const { return m_fd >= 0; }
    int GetDescriptor() const { return m_fd; }

    // Up to nSize bytes from the current position; 0 at the end, or negative.
    long Read(char* pBuffer, std::size_t nSize);
    // Fills the buffers of nSize bytes one after the other as Read would,
    // in one readv where they start at a block's bound; puts each one's
    // length (or a negative errno) in pLens and returns how many it filled:
    // at least one, every one whole but the last, which is short at the end.
    std::size_t ReadBlocks(char* const* pBuffers, std::size_t nCount, std::size_t nSize,
                           long* pLens);
    // Promises that the file cannot grow while it is open (its reader holds
    // a claim that keeps writers out), so Read ends at the size the open
    // found (a size above 0) without asking the kernel for the end.
    void EndAtOpenedSize() { m_bOpenedSizeFinal = true; }
    // Up to nSize bytes from the offset, leaving the position alone.
    long ReadAt(char* pBuffer, std::size_t nSize, long long nOffset) const;
    // The next byte (0..255), -1 at the end of the file or on failure.
    // Netascii translation calls these for every byte, so the buffered case
    // is inline.
    int ReadByte() {
        if (m_nBufPos < m_nBufLen) {
            return static_cast<unsigned char>(m_pBuffer[m_nBufPos++]);
        }
        return ReadByteSlow();
    }

    int Write(const char* pData, std::size_t nSize);
    int WriteByte(char c) {
        if (m_nError == 0 && m_nBufLen < m_nBufSize) {
            m_pBuffer[m_nBufLen++] = c;
            return 0;
        }
        return Write(&c, 1);
    }

    // A file opened for reading, as the open found it, mapped read-only:
    // what a send hands the kernel to copy from the page cache, with no
    // read into a buffer first. Mapped at the first call and kept until
    // Close; empty where the file cannot be mapped (empty, or no address
    // space left), and the caller reads instead. The process never touches
    // the pages itself: a file cut short by another program meanwhile then
    // fails the kernel's copy (EFAULT) instead of raising SIGBUS.
    std::span<const unsigned char> MapForSending();
    // Whether the file is now shorter than it was mapped: its bytes past
    // the end are gone from the mapping too.
    bool ShrankSinceMapped() const;

    // Flushes, syncs and renames the replacement over its target.
    int Commit();
    void Close();

    // Size of an open file, or a negative errno.
    long long GetSize() const;
    // What OpenForRead found when it checked the file (zero otherwise): a
    // transfer needs the file's identity and size once at its start, and the
    // kernel has told them already. With the times of its last change, it
    // also tells whether what was learnt of the file earlier still holds.
    struct Opened {
        dev_t nDevice = 0;
        ino_t nInode = 0;
        long long nSize = 0;
        std::int64_t nModifiedNs = 0;  // st_mtime, which a writer may set back
        std::int64_t nChangedNs = 0;   // st_ctime, which only the kernel sets

        bool operator==(const Opened&) const = default;
    };
    const Opened& GetOpened() const { return m_opened; }
    // A replacement's bytes so far, written or still buffered.
    std::uint64_t GetWrittenSize() const { return m_nWritten + m_nBufLen; }
    int GetError() const { return m_nError; }
    // Whether the file system of the open file has nSize bytes free.
    bool HasRoomFor(std::uint64_t nSize) const;
    // Marks the file failed with nError (a negative errno) unless it failed
    // already; the first failure is what GetError() keeps. Returns nError.
    int Fail(int nError);

  private:
    int ReadByteSlow();
    // What a read of nWant bytes may ask the kernel for.
    std::size_t ReadLimit(std::size_t nWant) const;
    // Reads from the descriptor what ReadLimit allows of nWant: the bytes
    // read, 0 at the end, or -1 with errno set.
    ssize_t ReadFromFd(char* pBuffer, std::size_t nWant);
    void EnsureBuffer();
    int Flush();
    int Publish();

    int m_fd = -1;
    int m_nError = 0;
    Opened m_opened;
    // Allocated at the first read or write, and not cleared: every byte
    // handed out was read into it first.
    std::unique_ptr<char[]> m_pBuffer;
    std::size_t m_nBufSize = 0;
    std::size_t m_nBufPos = 0;  // reading: next byte to hand out
    std::size_t m_nBufLen = 0;  // reading: bytes held; writing: bytes pending
    UniqueFd m_fdDir;           // replacement: the target's directory
    std::string m_strTemp;      // replacement: a named temporary, if it has a name
    std::string m_strTarget;    // replacement: the target's name in m_fdDir
    bool m_bReplace = true;     // replacement: whether an existing target is replaced
    std::uint64_t m_nWritten = 0;
    mode_t m_nTargetMode = 0;
    long long m_nReadFromFd = 0;  // reading: bytes the kernel has given so far
    bool m_bOpenedSizeFinal = false;
    // reading: MapForSending's mapping, once tried.
    struct Unmap {
        std::size_t nSize;
        void operator()(const unsigned char* p) const;
    };
    std::unique_ptr<const unsigned char, Unmap> m_pMapping{nullptr, Unmap{0}};
    bool m_bMapTried = false;
};

}  // namespace platform
