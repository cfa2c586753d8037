// The catalogue at scale: 1000 and 100,000 records (the latter a 194 MB
// file), built and saved once per size, then loaded and queried. The loaded
// records of each size are kept for the queries.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "TempDir.h"
#include "vexlo/IDFManager.h"

namespace {

// Two entries name two families in one string. C2955, which a query below asks for, occurs only as
// the second name of such an entry, in one record out of eight.
constexpr const char* kFamilies[] = {
    "C2900", "C3500", "C2950,C2955", "C3750", "C4500", "C6500", "C1900,C2820", "C3560",
};
constexpr const char* kMedia[] = {"flash", "slot0", "bootflash"};

// Each field is either fixed or worked out from the index, so a catalogue of a given size has the
// same records on each run. Index 7 gives image-000007.bin, c2907-i6q4l2-mz, family C3560, version
// 11.3(8)EA, media slot0 and a size of 1,114,688.
std::unique_ptr<CImageObject> MakeRecord(int nIndex) {
    auto pRecord = std::make_unique<CImageObject>();
    char szText[64];
    std::snprintf(szText, sizeof szText, "image-%06d.bin", nIndex);
    pRecord->SetFileName(szText);
    std::snprintf(szText, sizeof szText, "c%d-i6q4l2-mz", 2900 + nIndex % 100);
    pRecord->SetImageName(szText);
    pRecord->SetFamily(kFamilies[nIndex % std::size(kFamilies)]);
    // Major and minor numbers are both even or both odd, because 6 and 4 are both even. So 12 is
    // paired only with 0 or 2, and the 12.1 of the version query is itself no record's version.
    std::snprintf(szText, sizeof szText, "%d.%d(%d)%s", 10 + nIndex % 6, nIndex % 4,
                  1 + nIndex % 30, nIndex % 2 == 0 ? "SE" : "EA");
    pRecord->SetVersion(szText);
    pRecord->SetMedia(kMedia[nIndex % std::size(kMedia)]);
    pRecord->SetSWFeature("IPBASE");
    pRecord->SetFeatureDescription("IP base feature set");
    pRecord->SetSysDescription("Switch software");
    pRecord->SetCompressionMode(static_cast<unsigned short>(nIndex % 2));
    // Sizes run from 1,000,000 to 17,367,616 and repeat after 1000 records.
    pRecord->SetSize(1'000'000UL + static_cast<unsigned long>(nIndex % 1000) * 16'384UL);
    return pRecord;
}

// A saved catalogue and its records, held in memory for the queries.
struct Catalogue {
    // Declared first and so destroyed last, after the manager.
    kestrin::test::TempDir dir;
    std::string strPath;
    CIDFManager manager;
    bool bSaved = false;
};

// Builds the catalogue on the first call for a size and returns the same one afterwards, also when
// the library calls a benchmark again with more iterations. The benchmarks call it ahead of their
// timed loops, so building is not measured. A failed save is remembered as well and not tried
// again.
const Catalogue& CatalogueOf(int nRecords) {
    static std::map<int, std::unique_ptr<Catalogue>> s_catalogues;
    auto& pCatalogue = s_catalogues[nRecords];
    if (!pCatalogue) {
        pCatalogue = std::make_unique<Catalogue>();
        pCatalogue->strPath = pCatalogue->dir.File("catalogue.idf");
        for (int i = 0; i < nRecords; ++i) {
            auto pRecord = MakeRecord(i);
            // A record that is not taken is deleted with pRecord, and the size check below then
            // leaves bSaved false.
            if (pCatalogue->manager.Add(pRecord.get()) == 1) {
                static_cast<void>(pRecord.release());  // the list owns it now
            }
        }
        // Write takes no path, so the name has to be in the manager's own buffer first. 261 counts
        // the terminator.
        std::snprintf(pCatalogue->manager.GetIDFName(), 261, "%s", pCatalogue->strPath.c_str());
        pCatalogue->bSaved = pCatalogue->manager.Write() == 1 &&
                             pCatalogue->manager.GetObjList()->GetSize() == nRecords;
    }
    return *pCatalogue;
}

// One iteration is the whole file read into a new manager; deleting the
// records afterwards is not timed.
void BM_CatalogueLoad(benchmark::State& state) {
    const int nRecords = static_cast<int>(state.range(0));
    const Catalogue& catalogue = CatalogueOf(nRecords);
    if (!catalogue.bSaved) {
        // SkipWithError only marks the run as failed; the function still has to leave by itself,
        // here and in the loops below.
        state.SkipWithError("the catalogue could not be saved");
        return;
    }
    for (auto _ : state) {
        auto pManager = std::make_unique<CIDFManager>(catalogue.strPath.c_str());
        state.PauseTiming();
        const bool bWhole = pManager->GetObjList()->GetSize() == nRecords;
        // Reset inside the pause, because leaving it to the end of the iteration would put the
        // deletion in the measured time.
        pManager.reset();
        state.ResumeTiming();
        if (!bWhole) {
            state.SkipWithError("the catalogue did not load whole");
            break;
        }
    }
    // Counts records, not loads, so the rate can be compared between the two sizes: 10 loads of
    // 1000 records are 10,000 items.
    state.SetItemsProcessed(state.iterations() * nRecords);
}

// One selection of records; the list it returns is deleted, its records
// stay the manager's.
void BM_CatalogueQuery(benchmark::State& state, const char* pszKey, CIDFManager::KeyType eKind) {
    const Catalogue& catalogue = CatalogueOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The returned list is deleted at the end of each iteration, so that cost is part of the
        // measured time.
        std::unique_ptr<CImageObjList> pList(catalogue.manager.GetObjList(pszKey, eKind));
        if (!pList) {
            state.SkipWithError("the query selected nothing");
            break;
        }
        benchmark::DoNotOptimize(pList->GetSize());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_CatalogueBySize(benchmark::State& state) {
    const Catalogue& catalogue = CatalogueOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::unique_ptr<CImageObjList> pList(
            catalogue.manager.GetObjListBySize(4'000'000UL, 2'000'000UL));
        // A null result is no error here, unlike in the query above; the pointer is only kept from
        // being optimised away.
        benchmark::DoNotOptimize(pList.get());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The last record by its file name, as a client's request for it is matched.
void BM_CatalogueFindByName(benchmark::State& state) {
    const int nRecords = static_cast<int>(state.range(0));
    const Catalogue& catalogue = CatalogueOf(nRecords);
    char szPath[64];
    // The name must follow the format in MakeRecord: with 1000 records it ends in
    // image-000999.bin. The stored name has no directory, so the lookup has to match despite the
    // prefix.
    std::snprintf(szPath, sizeof szPath, "images\\image-%06d.bin", nRecords - 1);
    for (auto _ : state) {
        const CImageObject* pRecord = catalogue.manager.GetImageObject(szPath);
        if (pRecord == nullptr) {
            state.SkipWithError("the record was not found");
            break;
        }
        benchmark::DoNotOptimize(pRecord);
    }
    // One record is found per iteration, but the whole catalogue is counted, as in the other
    // queries.
    state.SetItemsProcessed(state.iterations() * nRecords);
}

BENCHMARK(BM_CatalogueLoad)
    ->ArgName("records")
    ->Arg(1000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CatalogueQuery, version_above, "12.1", CIDFManager::KT_VERSION)
    ->ArgName("records")
    ->Arg(1000)
    ->Arg(100'000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CatalogueQuery, family, "C2955", CIDFManager::KT_FAMILY)
    ->ArgName("records")
    ->Arg(1000)
    ->Arg(100'000)
    ->Unit(benchmark::kMicrosecond);
// One record in three has this media: 333 of 1000 and 33,333 of 100,000.
BENCHMARK_CAPTURE(BM_CatalogueQuery, media, "slot0", CIDFManager::KT_MEDIA)
    ->ArgName("records")
    ->Arg(1000)
    ->Arg(100'000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CatalogueBySize)
    ->ArgName("records")
    ->Arg(1000)
    ->Arg(100'000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CatalogueFindByName)
    ->ArgName("records")
    ->Arg(1000)
    ->Arg(100'000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
