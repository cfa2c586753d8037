// The version parser on the kinds of text a catalogue holds, and the
// comparison a version query makes for every record: a text parsed afresh
// against a parsed key.
#include <benchmark/benchmark.h>

#include "vexlo/KelVersion.h"

namespace {

void BM_ParseVersion(benchmark::State& state, const char* pszText, int nValid) {
    CKelVersion version;
    if (CKelVersion::ParseKelString(pszText, &version) != nValid) {
        state.SkipWithError("the text does not parse as expected");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(CKelVersion::ParseKelString(pszText, &version));
    }
}

void BM_CompareVersionWithText(benchmark::State& state) {
    const CKelVersion key("12.1");
    for (auto _ : state) {
        benchmark::DoNotOptimize(key >= "12.2(25)SEE");
    }
}

BENCHMARK_CAPTURE(BM_ParseVersion, major_minor, "11.2", 1);
BENCHMARK_CAPTURE(BM_ParseVersion, with_release_and_suffix, "12.2(25)SEE", 1);
BENCHMARK_CAPTURE(BM_ParseVersion, long_release, "15.0(2000000000000000000000000000.5)EX", 1);
BENCHMARK_CAPTURE(BM_ParseVersion, invalid_two_parentheses, "12.2((25)", 0);
BENCHMARK_CAPTURE(BM_ParseVersion, invalid_letters, "release twelve", 0);
BENCHMARK(BM_CompareVersionWithText);

}  // namespace
