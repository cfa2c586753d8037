// kestrind as an operator meets it: its command line, the checks it makes of
// its root before it serves, the signals that stop it and the limits it sets
// for itself.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "CaseName.h"
#include "ChildProcess.h"
#include "LoopbackSocket.h"
#include "ServerProcess.h"
#include "TempDir.h"

namespace {

using namespace kestrin::test;
using kestrin::test::PrintTo;  // gtest prints each row as its name

// Runs kestrind with the arguments to its end; its status and both streams.
struct KestrindRun {
    int nExit = -1;
    std::string strOut;
    std::string strErr;
};

KestrindRun RunKestrind(const std::vector<std::string>& prefix,
                        const std::vector<std::string>& args) {
    TempDir files;
    std::vector<std::string> command = prefix;
    command.emplace_back(KESTRIND_PATH);
    command.insert(command.end(), args.begin(), args.end());
    ChildProcess server(
        TimeLimited(30, command),
        ChildProcess::Streams{.strStdout = files / "out", .strStderr = files / "err"});
    KestrindRun run;
    run.nExit = server.Wait();
    run.strOut = files.Read("out");
    run.strErr = files.Read("err");
    return run;
}

struct CommandLineCase {
    const char* name;
    std::vector<std::string> args;
    int nExit;
    // What the one stream written to holds, whole; the other stays empty.
    // "(.|\n)*" stands for any text, lines included.
    bool bOnStdout;
    std::string strPattern;
};

// Whether text matches the pattern whole. Its pieces between "(.|\n)*" are
// matched in turn, each after the one before: a regular expression over a
// whole help text would recurse once per character in libstdc++'s matcher,
// past the stack of a sanitizer build.
bool MatchesWhole(const std::string& strText, const std::string& strPattern) {
    static const std::string kAnything = R"((.|\n)*)";
    std::vector<std::string> pieces;
    for (std::size_t nFrom = 0;;) {
        const std::size_t nAt = strPattern.find(kAnything, nFrom);
        pieces.push_back(strPattern.substr(nFrom, nAt - nFrom));
        if (nAt == std::string::npos) {
            break;
        }
        nFrom = nAt + kAnything.size();
    }
    auto at = strText.cbegin();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const bool bFirst = i == 0;
        const bool bLast = i + 1 == pieces.size();
        const std::regex piece(pieces[i]);
        std::smatch match;
        if (bFirst && bLast) {
            return std::regex_match(strText, piece);
        }
        if (bLast) {
            // The last piece ends the text: the latest place it matches there.
            for (auto from = strText.cend(); from >= at; --from) {
                if (std::regex_match(from, strText.cend(), piece)) {
                    return true;
                }
                if (from == at) {
                    break;
                }
            }
            return false;
        }
        const auto flags =
            bFirst ? std::regex_constants::match_continuous : std::regex_constants::match_default;
        if (!std::regex_search(at, strText.cend(), match, piece, flags)) {
            return false;
        }
        at = match[0].second;
    }
    return true;
}

class KestrindCommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(KestrindCommandLine, EndsWithItsStatusAndSaysWhy) {
    const CommandLineCase& row = GetParam();
    const KestrindRun run = RunKestrind({}, row.args);
    EXPECT_EQ(run.nExit, row.nExit) << run.strErr;
    const std::string& strWritten = row.bOnStdout ? run.strOut : run.strErr;
    EXPECT_TRUE(MatchesWhole(strWritten, row.strPattern)) << strWritten;
    EXPECT_EQ(row.bOnStdout ? run.strErr : run.strOut, "");
}

const std::string kTryHelp = "\nTry 'kestrind --help' for more information.\n";

INSTANTIATE_TEST_SUITE_P(
    Arguments, KestrindCommandLine,
    ::testing::Values(
        CommandLineCase{
            "help",
            {"--help"},
            0,
            true,
            R"(Usage: kestrind \[--root DIR\] \[--port N\] \[--workers N\] \[--no-options\]\n(.|\n)*)"
            R"(\nServing:\n(.|\n)*\nTFTP options:\n(.|\n)*\nUploads:\n(.|\n)*)"
            R"(\nNames:\n(.|\n)*\nPrivileges:\n(.|\n)*\ntftpd-hpa's flags:\n(.|\n)*)"
            R"(\nGeneral:\n(.|\n)*)"
            R"(  -V, --version +show the version\n)"},
        CommandLineCase{"help_short", {"-h"}, 0, true, R"(Usage: kestrind (.|\n)*)"},
        CommandLineCase{"version",
                        {"--version"},
                        0,
                        true,
                        R"(kestrind [0-9]+\.[0-9]+\.[0-9]+\n)"
                        R"(build: [A-Za-z]*, [A-Za-z]+ [0-9.]+, C\+\+20\n)"
                        R"(libraries: libuv [0-9.]+, CLI11 [0-9.]+, nlohmann-json [0-9.]+, )"
                        R"(libsystemd [0-9]+, toml\+\+ [0-9.]+\n)"
                        R"(features: .*\n)"},
        CommandLineCase{"unknown_argument",
                        {"--bogus"},
                        2,
                        false,
                        "kestrind: The following argument was not expected: --bogus" + kTryHelp},
        CommandLineCase{"stray_argument",
                        {"/srv/tftp", "serve"},
                        2,
                        false,
                        "kestrind: DIR: kestrind serves one directory: give one \\(--root DIR, "
                        "or DIR last\\)" +
                            kTryHelp},
        CommandLineCase{"value_missing",
                        {"--root"},
                        2,
                        false,
                        "kestrind: --root: 1 required DIR missing" + kTryHelp},
        CommandLineCase{"port_above_65535",
                        {"--port", "65536"},
                        2,
                        false,
                        "kestrind: --port: '65536' is not a number from 0 to 65535" + kTryHelp},
        CommandLineCase{"port_not_a_number",
                        {"--port", "69x"},
                        2,
                        false,
                        "kestrind: --port: '69x' is not a number from 0 to 65535" + kTryHelp},
        CommandLineCase{"port_in_hex",
                        {"--port", "0x45"},
                        2,
                        false,
                        "kestrind: --port: '0x45' is not a number from 0 to 65535" + kTryHelp},
        CommandLineCase{"no_workers",
                        {"--workers", "0"},
                        2,
                        false,
                        "kestrind: --workers: '0' is not a number from 1 to 1024" + kTryHelp},
        CommandLineCase{"too_many_workers",
                        {"--workers", "1025"},
                        2,
                        false,
                        "kestrind: --workers: '1025' is not a number from 1 to 1024" + kTryHelp},
        CommandLineCase{"config_missing",
                        {"--config", "/nonexistent/kestrind.toml"},
                        2,
                        false,
                        "kestrind: cannot read the configuration file /nonexistent/kestrind.toml: "
                        "No such file or directory\n"},
        CommandLineCase{"root_is_a_file",
                        {"--root", "/dev/null", "--port", "0"},
                        1,
                        false,
                        "kestrind: cannot serve /dev/null: not a directory; give a directory with "
                        "--root\n"}),
    kestrin::test::CaseName());

// A root the server may see but not read: it says so before it serves. Root
// reads any directory, so as root the server runs as nobody.
TEST(KestrindRoot, ARootItCannotReadIsRefusedBeforeServing) {
    TempDir parent;
    ::chmod(parent.Path().c_str(), 0755);
    const std::string strRoot = parent / "served";
    ASSERT_EQ(::mkdir(strRoot.c_str(), 0311), 0);
    const std::vector<std::string> asNobody =
        ::geteuid() == 0 ? std::vector<std::string>{"setpriv", "--reuid=65534", "--regid=65534",
                                                    "--clear-groups"}
                         : std::vector<std::string>{};
    const KestrindRun run = RunKestrind(asNobody, {"--root", strRoot, "--port", "0"});
    EXPECT_EQ(run.nExit, 1) << run.strErr;
    EXPECT_EQ(run.strErr, "kestrind: cannot serve " + strRoot +
                              ": Permission denied; the server needs read and search permission "
                              "on it\n");
}

// Ctrl-C in the terminal stops the server as SIGTERM does: status 0, the
// port free, with one process or with workers.
class KestrindInterrupt : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(KestrindInterrupt, StopsWithStatusZeroAndFreesThePort) {
    TempDir root;
    ServerProcess server(root.Path().string(), "0", GetParam());
    ASSERT_NE(server.Port(), 0) << server.Messages();
    server.Process().Signal(SIGINT);
    EXPECT_EQ(server.Process().Wait(), 0) << server.Messages();
    EXPECT_TRUE(UdpPortIsFree(server.Port()));
}

INSTANTIATE_TEST_SUITE_P(Signals, KestrindInterrupt,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"--workers", "2"}),
                         [](const ::testing::TestParamInfo<std::vector<std::string>>& row) {
                             return row.param.empty() ? "one_process" : "workers";
                         });

// The line of /proc/<pid>/limits for open files: its soft and hard limit.
std::pair<std::string, std::string> OpenFileLimits(pid_t pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string strLine; std::getline(limits, strLine);) {
        if (strLine.starts_with("Max open files")) {
            std::istringstream fields(strLine.substr(14));
            std::pair<std::string, std::string> values;
            fields >> values.first >> values.second;
            return values;
        }
    }
    return {};
}

// Each transfer holds a socket and a file, so the server raises its soft
// open-file limit to the hard one: a start from a shell with a low soft
// limit still serves thousands of clients.
TEST(KestrindLimits, RaisesTheOpenFileLimitToTheHardLimit) {
    rlimit ours{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &ours), 0);
    ASSERT_GT(ours.rlim_max, 64U) << "the hard limit leaves no room to lower the soft one";
    rlimit lowered = ours;
    lowered.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    TempDir root;
    ServerProcess server(root.Path().string());
    ::setrlimit(RLIMIT_NOFILE, &ours);
    ASSERT_NE(server.Port(), 0) << server.Messages();

    const auto [strSoft, strHard] = OpenFileLimits(server.Process().Pid());
    EXPECT_NE(strSoft, "64");
    EXPECT_EQ(strSoft, strHard);
    EXPECT_EQ(server.Stop(), 0);
}

bool HasNetAdmin() {
    std::ifstream status("/proc/self/status");
    for (std::string strLine; std::getline(status, strLine);) {
        if (strLine.starts_with("CapEff:")) {
            constexpr unsigned long long kNetAdmin = 1ULL << 12;
            return (std::stoull(strLine.substr(7), nullptr, 16) & kNetAdmin) != 0;
        }
    }
    return false;
}

unsigned long ReadNumber(const std::string& strPath) {
    std::ifstream in(strPath);
    unsigned long n = 0;
    in >> n;
    return n;
}

// A burst of requests waits in the service socket's receive buffer: the
// server asks for 4 MiB, past net.core.rmem_max when it may (CAP_NET_ADMIN,
// as root), else up to it. The kernel reports twice what was set.
TEST(KestrindLimits, ServicePortReceiveBufferIs4MiBOrTheSystemCap) {
    TempDir root;
    TempDir files;
    ServerProcess server(root.Path().string());
    ASSERT_NE(server.Port(), 0) << server.Messages();
    ChildProcess ss(TimeLimited(30, {"ss", "-H", "-u", "-l", "-n", "-m",
                                     "sport = :" + std::to_string(server.Port())}),
                    ChildProcess::Streams{.strStdout = files / "ss.out"});
    ASSERT_EQ(ss.Wait(), 0) << "ss (Debian package iproute2) did not run";
    std::smatch match;
    const std::string strOut = files.Read("ss.out");
    ASSERT_TRUE(std::regex_search(strOut, match, std::regex(R"(rb(\d+))"))) << strOut;

    constexpr unsigned long kAsked = 4UL << 20;
    const unsigned long nCap = ReadNumber("/proc/sys/net/core/rmem_max");
    const unsigned long nExpected = HasNetAdmin() ? kAsked : std::min(kAsked, nCap);
    EXPECT_EQ(std::stoul(match[1].str()), 2 * nExpected) << strOut;
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
