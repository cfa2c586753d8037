#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

// The temporary directory of the engine's and the image library's tests, the
// fuzzers and the micro-benchmarks, and the file helpers that go with it.
namespace kestrin::test {

// Writes the bytes to the file, replacing it; returns the path. Throws when
// the file cannot be written, so that a test never goes on with a file
// that is not what it asked for.
inline std::string WriteFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
    return path.string();
}

// The file's whole content; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh directory of its own under the system's temporary directory,
// removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir() {
        std::string strTemplate =
            (std::filesystem::temp_directory_path() / "kestrin-test-XXXXXX").string();
        if (::mkdtemp(strTemplate.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(),
                                    "cannot create a directory like " + strTemplate);
        }
        m_path = strTemplate;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

    // The path of a name in the directory; dir / "name" says the same.
    std::string File(std::string_view name) const { return (m_path / name).string(); }
    std::string operator/(std::string_view name) const { return File(name); }

    // Writes the named file, replacing it; returns its path.
    std::string Write(std::string_view name, std::string_view bytes) const {
        return WriteFile(File(name), bytes);
    }
    std::string Write(std::string_view name, std::span<const std::uint8_t> bytes) const {
        return Write(name,
                     std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }

    // The named file's content; empty when it cannot be read.
    std::string Read(std::string_view name) const { return ReadFile(File(name)); }

    bool Exists(std::string_view name) const { return std::filesystem::exists(m_path / name); }

    // Names in the directory, hidden ones included.
    std::size_t EntryCount() const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(m_path),
                                                      std::filesystem::directory_iterator()));
    }

  private:
    std::filesystem::path m_path;
};

}  // namespace kestrin::test
