#pragma once

#include <cstdio>
#include <string>

namespace vexlo {

// A file written under a temporary name beside its target and renamed over
// the target only by Commit, so a write that fails part-way leaves the target
// as it was. Destroying an uncommitted file removes the temporary file.
class AtomicFile {
  public:
    explicit AtomicFile(const char* targetPath);
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    // The stream to write to; null when the temporary file could not be made.
    FILE* Stream() const { return m_pStream; }

    // Flushes the data to disk and renames the file over the target; true on success.
    bool Commit();

  private:
    std::string m_strTarget;
    std::string m_strTemporary;
    FILE* m_pStream = nullptr;
};

}  // namespace vexlo
