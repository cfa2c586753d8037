#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "TempDir.h"

namespace kestrin::test {

// A served root inside a parent directory that holds canary files, and
// symbolic links in the root that lead back out to them. Names in requests
// try to reach the canaries; a snapshot of everything outside the root
// shows whether any was read (its access is not tracked), written, created
// or removed.
class ConfinedRoot {
  public:
    static constexpr const char* kServed = "served";

    explicit ConfinedRoot(const std::filesystem::path& parent) : m_parent(parent) {
        namespace fs = std::filesystem;
        Write("canary", "CANARY parent");
        Write("x", "CANARY x");
        fs::create_directory(parent / "secret");
        Write("secret/passwd", "CANARY secret");
        // A sibling whose name begins with the root's: a naive prefix test
        // would take it to be inside.
        fs::create_directory(parent / "served-sibling");
        Write("served-sibling/file", "CANARY sibling");

        const fs::path served = Root();
        fs::create_directory(served);
        Write(std::string(kServed) + "/a.bin", "inside a");
        fs::create_directory(served / "sub");
        Write(std::string(kServed) + "/sub/inner", "inside inner");
        fs::create_symlink("../canary", served / "link-out");
        fs::create_symlink(parent / "canary", served / "link-abs");
        fs::create_symlink("..", served / "dir-out");
        fs::create_symlink(parent / "secret", served / "dir-abs");
        fs::create_symlink("sub/../..", served / "hop");
        fs::create_symlink("../missing", served / "dangling-out");
        fs::create_symlink("a.bin", served / "link-in");
        fs::create_symlink("sub", served / "dir-in");
        fs::create_symlink("../served-sibling", served / "sibling");
    }

    std::filesystem::path Root() const { return m_parent / kServed; }

    // Every entry outside the root, with its inode, kind, size, content and
    // modification time, and the parent's own time (which moves when an
    // entry is created or removed).
    std::map<std::string, std::string> OutsideSnapshot() const {
        namespace fs = std::filesystem;
        std::map<std::string, std::string> snapshot{{".", Stamp(m_parent)}};
        for (auto it = fs::recursive_directory_iterator(m_parent);
             it != fs::recursive_directory_iterator(); ++it) {
            const std::string strName = fs::relative(it->path(), m_parent).string();
            if (strName == kServed) {
                it.disable_recursion_pending();
                continue;
            }
            std::string strEntry = Stamp(it->path());
            if (it->is_regular_file()) {
                strEntry += ' ';
                strEntry += ReadFile(it->path());
            }
            snapshot.emplace(strName, strEntry);
        }
        return snapshot;
    }

    std::string ReadServed(const std::string& strName) const { return ReadFile(Root() / strName); }

  private:
    static std::string Stamp(const std::filesystem::path& path) {
        struct stat st {};
        ::lstat(path.c_str(), &st);
        return std::to_string(st.st_ino) + " " + std::to_string(st.st_mode) + " " +
               std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
               std::to_string(st.st_mtim.tv_nsec);
    }

    void Write(const std::string& strName, const std::string& strContent) const {
        WriteFile(m_parent / strName, strContent);
    }

    std::filesystem::path m_parent;
};

}  // namespace kestrin::test
