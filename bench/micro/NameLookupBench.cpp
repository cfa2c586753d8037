// What finding a name costs in a folder of 10,000 entries: opened as written
// (every request, --ignore-case off), and read ignoring letter case when the
// name is there as written, when it is there in another case, and when it
// is not there at all (each directory on the way read whole).
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "TempDir.h"
#include "kestrin/platform/RootDir.h"
#include "kestrin/platform/UniqueFd.h"

namespace {

constexpr int kEntries = 10000;

// A root whose folder "boot" holds 10,000 files, "entry-00000.bin" on.
class BigFolder {
  public:
    BigFolder() {
        std::filesystem::create_directory(m_dir.Path() / "boot");
        for (int i = 0; i < kEntries; ++i) {
            char szName[32];
            std::snprintf(szName, sizeof szName, "boot/entry-%05d.bin", i);
            m_dir.Write(szName, "x");
        }
        m_root.Open(m_dir.Path().string());
    }

    const platform::RootDir& Root() const { return m_root; }

  private:
    kestrin::test::TempDir m_dir;
    platform::RootDir m_root;
};

const BigFolder& Folder() {
    static const BigFolder s_folder;
    return s_folder;
}

void BM_OpenAsWritten(benchmark::State& state) {
    const platform::RootDir& root = Folder().Root();
    for (auto _ : state) {
        const platform::UniqueFd fd(root.OpenBeneath("boot/entry-05000.bin", O_RDONLY));
        if (!fd) {
            state.SkipWithError("the name does not open");
            return;
        }
    }
}
BENCHMARK(BM_OpenAsWritten);

void BM_IgnoringCase(benchmark::State& state, const char* pszName, bool bFound) {
    const platform::RootDir& root = Folder().Root();
    for (auto _ : state) {
        const platform::RootDir::CaseReading reading = root.ReadIgnoringCase(pszName);
        const platform::UniqueFd fd(root.OpenBeneath(reading.strName, O_RDONLY));
        if (static_cast<bool>(fd) != bFound) {
            state.SkipWithError("the name is not read as it should be");
            return;
        }
    }
}
BENCHMARK_CAPTURE(BM_IgnoringCase, AsWritten, "boot/entry-05000.bin", true);
BENCHMARK_CAPTURE(BM_IgnoringCase, OtherCase, "BOOT/Entry-05000.BIN", true);
BENCHMARK_CAPTURE(BM_IgnoringCase, Missing, "boot/none.bin", false);

}  // namespace
