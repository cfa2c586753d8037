/*
 * Gives a test its own directory to keep files in, and reads and writes them as raw bytes. The
 * constructor makes the directory, the other methods resolve names against its path, and the
 * destructor deletes the tree.
 */
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace kestrin::test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
  public:
    TempDir() {
        // The process id and a random number together keep parallel runs, and several objects in
        // one process, apart.
        std::random_device random;
        m_path = std::filesystem::temp_directory_path() /
                 ("kestrin-test-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(m_path);
    }
    ~TempDir() {
        // With an error code, remove_all reports a failed removal there instead of throwing out of
        // the destructor.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    // A copy would delete the same directory a second time, while the other object still used it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::string operator/(const std::string& strName) const { return (m_path / strName).string(); }

    void Write(const std::string& strName, const std::string& strContent) const {
        std::ofstream(m_path / strName, std::ios::binary) << strContent;
    }

    // A missing file reads as an empty string; Exists tells the two apart.
    std::string Read(const std::string& strName) const {
        std::ifstream in(m_path / strName, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    bool Exists(const std::string& strName) const {
        return std::filesystem::exists(m_path / strName);
    }

    // Names in the directory, hidden ones included.
    std::size_t EntryCount() const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(m_path),
                                                      std::filesystem::directory_iterator()));
    }

  private:
    std::filesystem::path m_path;
};

}  // namespace kestrin::test
