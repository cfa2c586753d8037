#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vexlo::test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& Path() const { return m_path; }
    std::string File(std::string_view name) const { return (m_path / name).string(); }

  private:
    std::filesystem::path m_path;
};

// Writes the bytes to the file, replacing it; returns the path.
std::string WriteFile(const std::string& path, std::string_view bytes);

// The file's whole content; empty when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace vexlo::test
