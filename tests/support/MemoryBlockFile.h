#pragma once

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "Packets.h"
#include "src/TransferCore.h"

namespace kestrin::test {

// A transfer's file held in memory, for driving the protocol core without a
// file system: a download reads content, an upload writes into written, and
// each operation can be told to fail with an errno.
class MemoryBlockFile final : public kestrin::core::BlockFile {
  public:
    explicit MemoryBlockFile(std::string strContent = {}) : content(std::move(strContent)) {}

    unsigned short ReadBlock(char* pBuffer) override {
        const int nRead = nReads++;
        if (nFailReadAt >= 0 && nRead == nFailReadAt) {
            nError = EIO;
            return 0;
        }
        const std::size_t n = std::min<std::size_t>(nBlockSize, content.size() - nAt);
        std::memcpy(pBuffer, content.data() + nAt, n);
        nAt += n;
        return static_cast<unsigned short>(n);
    }

    // Counts each batch's length, then reads it block by block.
    std::size_t ReadBlocks(std::span<char* const> buffers, std::span<unsigned short> lens,
                           unsigned short nBlockSizeNow) override {
        batches.push_back(buffers.size());
        return BlockFile::ReadBlocks(buffers, lens, nBlockSizeNow);
    }

    // The content itself, as a file's mapping, once bMapped is set.
    std::span<const unsigned char> Mapped() override {
        if (!bMapped) {
            return {};
        }
        return {reinterpret_cast<const unsigned char*>(content.data()), content.size()};
    }

    bool WriteBlock(const char* pData, unsigned short nLen) override {
        if (nWriteError != 0) {
            nError = nWriteError;
            return false;
        }
        written.append(pData, nLen);
        return true;
    }

    bool Commit() override {
        if (nCommitError != 0) {
            nError = nCommitError;
            return false;
        }
        bCommitted = true;
        return true;
    }

    int Error() const override { return nError; }
    // Blocks read so far.
    int Reads() const { return nReads; }

    std::string content;
    std::string written;
    bool bCommitted = false;
    std::vector<std::size_t> batches;  // buffers of each ReadBlocks call
    int nFailReadAt = -1;              // the read, counted from 0, that fails
    bool bMapped = false;              // Mapped() offers the content
    std::size_t nBlockSize = kestrin::kBlockSize;
    int nWriteError = 0;
    int nCommitError = 0;

  private:
    std::size_t nAt = 0;
    int nReads = 0;
    int nError = 0;
};

// The packet a core's step asks to send, as bytes.
inline Bytes Sent(const kestrin::core::Step& step) {
    return Bytes(step.send.begin(), step.send.end());
}

// A DATA packet of a window, its parts joined as the datagram carries them.
inline Bytes Joined(const kestrin::core::PacketParts& packet) {
    Bytes bytes(packet.head.begin(), packet.head.end());
    bytes.insert(bytes.end(), packet.body.begin(), packet.body.end());
    return bytes;
}

}  // namespace kestrin::test
