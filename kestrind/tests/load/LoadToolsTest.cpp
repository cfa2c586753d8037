// The load generator and the ping-pong probe, briefly, against a real
// kestrind: they must move and check files correctly, and catch a wrong one.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "CaseName.h"
#include "LoopbackSocket.h"
#include "RandomContent.h"
#include "ServerProcess.h"
#include "TempDir.h"
#include "ToolRun.h"

namespace {

using namespace kestrin::test;
using kestrin::test::PrintTo;  // gtest prints each row as its name

// Lines of text with every kind of line end, and a CR at a block's edge.
std::string MixedText() {
    std::string text(511, 'x');
    text += "\r\nplain line\nold mac line\rcr lf\r\n\n\r\r";
    for (int i = 0; i < 300; ++i) {
        text += "line " + std::to_string(i) + (i % 3 == 0 ? "\r\n" : "\n");
    }
    return text;
}

struct LoadCase {
    std::string name;
    std::vector<std::string> args;  // besides the port
    std::string strUploadedAs;      // for uploads: the file the server must now hold
    int nExit;
    std::map<std::string, std::string> expected;  // fields of the result line
};

class LoadGenerator : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadGenerator, MovesAndChecksFiles) {
    const LoadCase& row = GetParam();
    TempDir root;
    TempDir local;
    root.Write("small.bin", RandomContent(1024, 1));
    root.Write("block.bin", RandomContent(512, 2));
    root.Write("text.txt", MixedText());
    local.Write("small.bin", RandomContent(1024, 1));
    local.Write("block.bin", RandomContent(512, 2));
    local.Write("text.txt", MixedText());
    local.Write("other.bin", RandomContent(1024, 3));

    ServerProcess server(root.Path().string());
    ASSERT_NE(server.Port(), 0) << server.Messages();
    std::vector<std::string> args{LOADGEN_PATH, "--port", std::to_string(server.Port())};
    for (const std::string& strArg : row.args) {
        // Local files are named by a leading '@'.
        args.push_back(strArg.starts_with('@') ? local / strArg.substr(1) : strArg);
    }
    ToolRun run(args);
    EXPECT_EQ(run.Wait(), row.nExit) << run.Output() << run.Errors();
    const auto result = run.Result();
    for (const auto& [strKey, strValue] : row.expected) {
        EXPECT_EQ(result.count(strKey) ? result.at(strKey) : "(missing)", strValue)
            << strKey << " in: " << run.Output();
    }
    // A run that succeeds moved something: the paced run's count depends on
    // the machine's speed, but never on nothing completing.
    if (row.nExit == 0) {
        EXPECT_GT(result.count("completed") ? std::stoi(result.at("completed")) : 0, 0)
            << run.Output();
    }
    if (!row.strUploadedAs.empty()) {
        EXPECT_TRUE(root.Read(row.strUploadedAs) == local.Read("text.txt"))
            << row.strUploadedAs << " differs from what was sent";
    }
    EXPECT_EQ(server.Stop(), 0);
}

const std::map<std::string, std::string> kClean = {
    {"failed", "0"}, {"unfinished", "0"}, {"failed_content", "0"}};

std::map<std::string, std::string> Completed(const std::string& strCount) {
    auto fields = kClean;
    fields["completed"] = strCount;
    return fields;
}

// Every line end grows by one byte on the wire; the count of bytes shows the
// download was checked against that form, not against the file as stored.
std::map<std::string, std::string> NetasciiDownloadOfMixedText() {
    const std::string text = MixedText();
    auto fields = Completed("1");
    fields["bytes"] = std::to_string(text.size() + std::count(text.begin(), text.end(), '\n') +
                                     std::count(text.begin(), text.end(), '\r'));
    return fields;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, LoadGenerator,
    ::testing::Values(
        LoadCase{"octet_1KiB_20_back_to_back",
                 {"--remote", "small.bin", "--local", "@small.bin", "--count", "20"},
                 "",
                 0,
                 Completed("20")},
        LoadCase{
            "octet_one_block_ends_with_empty_block_4_clients",
            {"--remote", "block.bin", "--local", "@block.bin", "--clients", "4", "--count", "3"},
            "",
            0,
            Completed("12")},
        LoadCase{"netascii_download_checked_against_its_wire_form",
                 {"--remote", "text.txt", "--local", "@text.txt", "--mode", "netascii"},
                 "",
                 0,
                 NetasciiDownloadOfMixedText()},
        LoadCase{"paced_clients_for_a_duration",
                 {"--remote", "small.bin", "--local", "@small.bin", "--clients", "3", "--pace", "5",
                  "--duration", "0.3"},
                 "",
                 0,
                 kClean},
        LoadCase{"netascii_upload_stores_the_original",
                 {"--remote", "up.txt", "--local", "@text.txt", "--mode", "netascii", "--upload"},
                 "up.txt",
                 0,
                 Completed("1")},
        LoadCase{"octet_uploads_of_several_clients_each_to_its_own_name",
                 {"--remote", "up", "--local", "@text.txt", "--upload", "--clients", "3"},
                 "up.2",
                 0,
                 Completed("3")},
        LoadCase{"wrong_content_is_reported_not_counted",
                 {"--remote", "small.bin", "--local", "@other.bin", "--count", "3"},
                 "",
                 1,
                 {{"completed", "0"}, {"failed", "3"}, {"failed_content", "3"}}},
        LoadCase{"missing_file_is_a_failure",
                 {"--remote", "missing.bin", "--local", "@small.bin"},
                 "",
                 1,
                 {{"completed", "0"}, {"failed_error", "1"}}}),
    CaseName());

// A silent port: nothing answers, so the client's own retransmission and
// limit must end the run, as failed.
TEST(LoadGenerator, GivesUpOnASilentServer) {
    TempDir local;
    local.Write("small.bin", "x");
    // A bound socket that this test never reads: a port nobody answers on.
    const LoopbackSocket silent;
    ASSERT_TRUE(silent.IsOpen());
    ToolRun run({LOADGEN_PATH, "--port", std::to_string(silent.Port()), "--remote", "x", "--local",
                 local / "small.bin", "--retry", "20", "--max-retries", "3"});
    EXPECT_EQ(run.Wait(), 1) << run.Errors();
    EXPECT_EQ(run.Result()["failed_timeout"], "1") << run.Output();
}

TEST(LoadGenerator, RefusesBadArguments) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--port", "69"},
             {"--port", "0", "--remote", "a", "--local", "b"},
             {"--port", "69", "--remote", "a", "--local", "b", "--mode", "mail"},
             {"--port", "69", "--remote", "a", "--local", "b", "--clients", "0"},
             {"--server", "192.0.2.1", "--port", "69", "--remote", "a", "--local", "b"},
             {"--port", "69", "--remote", "a", "--local", "/nonexistent/file"},
             {"--bogus"}}) {
        std::vector<std::string> command{LOADGEN_PATH};
        command.insert(command.end(), args.begin(), args.end());
        ToolRun run(command);
        EXPECT_EQ(run.Wait(), 2) << ::testing::PrintToString(args);
        EXPECT_NE(run.Errors().find("kestrin-loadgen: "), std::string::npos);
    }
}

struct ProbeCase {
    std::string name;
    std::string strPairs;
};

class PingPongProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(PingPongProbe, ExchangesInLockStep) {
    ToolRun run({PINGPONG_PATH, "--pairs", GetParam().strPairs, "--seconds", "0.2"});
    ASSERT_EQ(run.Wait(), 0) << run.Errors();
    auto result = run.Result();
    EXPECT_EQ(result["pairs"], GetParam().strPairs);
    EXPECT_GT(std::stoull(result["round_trips"]), 0U) << run.Output();
}

INSTANTIATE_TEST_SUITE_P(Pairs, PingPongProbe,
                         ::testing::Values(ProbeCase{"one_pair", "1"},
                                           ProbeCase{"four_pairs", "4"}),
                         CaseName());

}  // namespace
