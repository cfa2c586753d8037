#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kestrin::fuzz {

// The per-process directory the targets put their input files in: made on
// first use and removed when the process ends, so that a long run reuses a
// few small files instead of leaving one per input behind.
class ScratchDir {
  public:
    static const std::filesystem::path& Path() {
        static ScratchDir dir;
        return dir.m_path;
    }

    // Replaces the file of that name with the bytes and returns its path.
    static std::string Write(const std::string& strName, const std::uint8_t* pData,
                             std::size_t nSize) {
        const std::string strPath = (Path() / strName).string();
        std::FILE* pFile = std::fopen(strPath.c_str(), "wb");
        if (pFile == nullptr) {
            std::abort();  // the scratch directory itself is broken
        }
        if (nSize > 0 && std::fwrite(pData, 1, nSize, pFile) != nSize) {
            std::abort();
        }
        std::fclose(pFile);
        return strPath;
    }

    static std::string Write(const std::string& strName, const std::string& strContent) {
        return Write(strName, reinterpret_cast<const std::uint8_t*>(strContent.data()),
                     strContent.size());
    }

  private:
    ScratchDir() {
        std::string strTemplate =
            (std::filesystem::temp_directory_path() / "kestrin-fuzz-XXXXXX").string();
        if (::mkdtemp(strTemplate.data()) == nullptr) {
            std::abort();
        }
        m_path = strTemplate;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }

    std::filesystem::path m_path;
};

// Stops the run with a message when a property of the code under test fails;
// libFuzzer then keeps the input that shows it.
inline void Require(bool bHolds, const char* pszWhat) {
    if (!bHolds) {
        std::fprintf(stderr, "property violated: %s\n", pszWhat);
        std::abort();
    }
}

}  // namespace kestrin::fuzz
