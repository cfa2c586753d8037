/*
 * Writes a file so that its target changes in one step or not at all. The constructor opens a
 * temporary file beside the target, the caller writes to its stream, and Commit flushes, closes
 * and renames it. A temporary name that is not empty means there is still a file to remove, which
 * the destructor does.
 */
#include "AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

namespace vexlo {

namespace {

// The mode a new file would get, or the target's own when it exists, so that
// replacing a catalogue keeps who may read it.
mode_t ModeFor(const std::string& target) {
    struct stat existing {};
    if (stat(target.c_str(), &existing) == 0) {
        return existing.st_mode & 07777;
    }
    // The mask can only be read by setting it, so the second call puts it back. A mask of 022
    // gives 0666 & ~022 = 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

AtomicFile::AtomicFile(const char* targetPath) {
    try {
        m_strTarget = targetPath;
        // Staying in the target's directory keeps both names on one file system, which rename
        // needs.
        std::string name = m_strTarget + ".XXXXXX";
        const int fd = mkstemp(name.data());
        if (fd < 0) {
            return;
        }
        m_strTemporary = name;
        // mkstemp creates the file readable and writable by its owner alone.
        fchmod(fd, ModeFor(m_strTarget));
        m_pStream = fdopen(fd, "wb");
        if (m_pStream == nullptr) {
            close(fd);
            unlink(m_strTemporary.c_str());
            m_strTemporary.clear();
        }
    } catch (const std::bad_alloc&) {
        m_pStream = nullptr;
    }
}

AtomicFile::~AtomicFile() {
    if (m_pStream != nullptr) {
        std::fclose(m_pStream);
    }
    if (!m_strTemporary.empty()) {
        unlink(m_strTemporary.c_str());
    }
}

bool AtomicFile::Commit() {
    if (m_pStream == nullptr) {
        return false;
    }
    bool written = std::fflush(m_pStream) == 0 && fsync(fileno(m_pStream)) == 0;
    // fclose stands first so that the stream is closed even when the flush failed.
    written = std::fclose(m_pStream) == 0 && written;
    m_pStream = nullptr;
    if (!written || std::rename(m_strTemporary.c_str(), m_strTarget.c_str()) != 0) {
        return false;
    }
    m_strTemporary.clear();
    return true;
}

}  // namespace vexlo
