/*
 * Runs a copied probe program as a process of its own to check that the library loads both table
 * files from the program's directory, and that it still works when they are absent.
 */
#include <gtest/gtest.h>

#include <string>

#include "ImageBlock.h"
#include "RunProgram.h"
#include "TempDir.h"

namespace {

using kestrin::test::TempDir;
using kestrin::test::WriteFile;

TEST(Startup, ProgramFindsBothTablesInItsOwnDirectory) {
    TempDir dir;
    const std::string probe = vexlo::test::CopyProgramTo(VEXLO_STARTUP_PROBE, dir.Path().string());
    WriteFile(dir.File("PF2DMMap.ini"), "# families\nC2900,C3500 = WS-C2924,WS-C3524\n");
    WriteFile(dir.File("Key2Desc.ini"), "IPBASE = IP base feature set\n");
    const std::string image = WriteFile(dir.File("image.bin"), vexlo::test::MakeBlock());

    // C3500 is the second name in its entry, yet the output must show both models of that entry.
    const auto found = vexlo::test::RunProgram(probe, {"C3500", image});
    EXPECT_EQ(found.exitCode, 0) << found.err;
    EXPECT_EQ(found.out, "models: WS-C2924,WS-C3524\ndescription: IP base feature set\n");
}

TEST(Startup, MissingTablesGiveEmptyTables) {
    TempDir dir;
    const std::string probe = vexlo::test::CopyProgramTo(VEXLO_STARTUP_PROBE, dir.Path().string());
    const std::string image = WriteFile(dir.File("image.bin"), vexlo::test::MakeBlock());

    const auto found = vexlo::test::RunProgram(probe, {"C3500", image});
    EXPECT_EQ(found.exitCode, 0) << found.err;
    // Without an entry to find, the description falls back to the feature key.
    EXPECT_EQ(found.out, "models: (none)\ndescription: IPBASE\n");
}

}  // namespace
