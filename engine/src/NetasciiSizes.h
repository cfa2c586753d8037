#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "kestrin/platform/File.h"

class CTftpFile;

namespace platform {
class BackgroundTask;
}

namespace kestrin {

// What netascii downloads send of their files, for the tsize option: the
// file's size with every line end counted twice, which takes reading all of
// it, seconds for a file of a gigabyte. A small file is counted at once, for
// what one large block's read costs; a larger one on the loop's thread pool,
// so that the loop serves everyone else meanwhile, with one count per file
// however many requests wait for it. What a count found is remembered by the
// file's identity, size and times of change, for the files asked for most
// recently; a file changed since is counted anew.
class NetasciiSizes {
  public:
    // A file as its open found it: device, inode, size and times.
    using Identity = platform::File::Opened;
    // Told on the loop's thread that the count of a file has ended, with
    // what it found: 0 if the file could not be read.
    using CountedFn = std::function<void(const Identity& identity, std::uint64_t nSize)>;

    // Files up to this size are counted at once, on the loop.
    static constexpr long long kCountAtOnceBytes = 64LL * 1024;
    // How many files' sizes are remembered.
    static constexpr std::size_t kRemembered = 256;

    explicit NetasciiSizes(CountedFn onCounted);
    // Counts still running are abandoned: they stop at their next read on
    // their thread, and nobody is told.
    ~NetasciiSizes();
    NetasciiSizes(const NetasciiSizes&) = delete;
    NetasciiSizes& operator=(const NetasciiSizes&) = delete;

    // What a netascii read of the opened file sends, if it is known now:
    // remembered, or counted at once. Nothing: its count runs (it was
    // started now, or by an earlier request for the same file), and its
    // end is told to onCounted. 0 when the file cannot be counted.
    std::optional<std::uint64_t> SizeOf(const CTftpFile& file);

    // Counts started on the pool since construction.
    std::uint64_t CountsStarted() const { return m_nCountsStarted; }
    // Counts on the pool whose end has not been told yet.
    std::size_t CountsRunning() const { return m_running.size(); }
    // Files whose size is remembered.
    std::size_t RememberedCount() const { return m_lru.size(); }
    // Run on the pool's thread before each count there: what lets a test
    // hold a count until it has looked at what happens meanwhile.
    void SetBeforeCount(std::function<void()> hook) { m_beforeCount = std::move(hook); }

  private:
    struct IdentityHash {
        std::size_t operator()(const Identity& identity) const;
    };
    using Entry = std::pair<Identity, std::uint64_t>;
    struct CountJob;
    // A count on the pool, and what its worker owns.
    struct Running {
        std::unique_ptr<platform::BackgroundTask> pTask;
        std::shared_ptr<CountJob> pJob;
    };

    // Starts the count on the pool; false if it cannot start.
    bool StartCount(const CTftpFile& file);
    void OnCounted(const Identity& identity, std::optional<std::uint64_t> oSize);
    void Remember(const Identity& identity, std::uint64_t nSize);

    CountedFn m_onCounted;
    // Most recently used first; the map finds a file's entry in it.
    std::list<Entry> m_lru;
    std::unordered_map<Identity, std::list<Entry>::iterator, IdentityHash> m_remembered;
    std::unordered_map<Identity, Running, IdentityHash> m_running;
    std::function<void()> m_beforeCount;
    std::uint64_t m_nCountsStarted = 0;
};

}  // namespace kestrin
