#include "NetasciiSizes.h"

#include <atomic>
#include <functional>

#include "kestrin/TftpFile.h"
#include "kestrin/platform/UniqueFd.h"
#include "platform/BackgroundTask.h"

namespace kestrin {

// One count on the pool: the worker owns its descriptor, and the result is
// read on the loop only after the worker has returned. Nobody waiting for
// it any more, it stops at its next read.
struct NetasciiSizes::CountJob {
    platform::UniqueFd fd;
    long long nEnd = 0;
    std::function<void()> beforeCount;
    std::atomic<bool> bAbandoned{false};
    std::optional<std::uint64_t> oSize;
};

std::size_t NetasciiSizes::IdentityHash::operator()(const Identity& identity) const {
    std::size_t nHash = 0;
    for (const auto nPart :
         {static_cast<std::uint64_t>(identity.nDevice), static_cast<std::uint64_t>(identity.nInode),
          static_cast<std::uint64_t>(identity.nSize),
          static_cast<std::uint64_t>(identity.nModifiedNs),
          static_cast<std::uint64_t>(identity.nChangedNs)}) {
        nHash ^=
            std::hash<std::uint64_t>{}(nPart) + 0x9e3779b97f4a7c15ULL + (nHash << 6) + (nHash >> 2);
    }
    return nHash;
}

NetasciiSizes::NetasciiSizes(CountedFn onCounted) : m_onCounted(std::move(onCounted)) {}

NetasciiSizes::~NetasciiSizes() {
    for (auto& [identity, running] : m_running) {
        running.pJob->bAbandoned = true;
    }
}

std::optional<std::uint64_t> NetasciiSizes::SizeOf(const CTftpFile& file) {
    const Identity& identity = file.GetOpened();
    if (const auto it = m_remembered.find(identity); it != m_remembered.end()) {
        m_lru.splice(m_lru.begin(), m_lru, it->second);
        return it->second->second;
    }
    if (m_running.contains(identity)) {
        return std::nullopt;
    }
    if (identity.nSize <= kCountAtOnceBytes) {
        const unsigned long long nSize = file.GetNetasciiSize();
        Remember(identity, nSize);
        return nSize;
    }
    if (!StartCount(file)) {
        // Without a descriptor to spare the size is not answered, rather
        // than counted here while everyone else waits.
        return 0;
    }
    return std::nullopt;
}

bool NetasciiSizes::StartCount(const CTftpFile& file) {
    auto pJob = std::make_shared<CountJob>();
    pJob->fd = file.ShareDescriptor();
    if (!pJob->fd) {
        return false;
    }
    const Identity identity = file.GetOpened();
    pJob->nEnd = identity.nSize;
    pJob->beforeCount = m_beforeCount;
    auto pTask = std::make_unique<platform::BackgroundTask>();
    const int nResult = pTask->Start(
        [pJob] {
            if (pJob->beforeCount) {
                pJob->beforeCount();
            }
            pJob->oSize =
                CTftpFile::CountNetasciiSize(pJob->fd.Get(), pJob->nEnd, &pJob->bAbandoned);
        },
        [this, identity, pJob] { OnCounted(identity, pJob->oSize); });
    if (nResult != 0) {
        return false;
    }
    m_running.emplace(identity, Running{std::move(pTask), std::move(pJob)});
    ++m_nCountsStarted;
    return true;
}

void NetasciiSizes::OnCounted(const Identity& identity, std::optional<std::uint64_t> oSize) {
    // The task is done with: this is its completion, which outlives it.
    m_running.erase(identity);
    // A failed read is not remembered: the next request counts again.
    if (oSize) {
        Remember(identity, *oSize);
    }
    m_onCounted(identity, oSize.value_or(0));
}

void NetasciiSizes::Remember(const Identity& identity, std::uint64_t nSize) {
    // A size of 0 says nothing of what the file holds (one of /proc), nor
    // does a count that found nothing to read: a read failed.
    if (identity.nSize <= 0 || nSize == 0 || m_remembered.contains(identity)) {
        return;
    }
    m_lru.emplace_front(identity, nSize);
    m_remembered.emplace(identity, m_lru.begin());
    if (m_lru.size() > kRemembered) {
        m_remembered.erase(m_lru.back().first);
        m_lru.pop_back();
    }
}

}  // namespace kestrin
