/*
 * Runs ParseCommandLine on argument lists and checks the exit status, the settings and the text on
 * both streams. Parse does the run, starting from the host's defaults, and returns everything in
 * one Parsed. Two tables feed parameterised tests, one of arguments that are accepted and one of
 * arguments that are refused; the plain tests cover the full set of kestrind's flags, the
 * defaults, and help and version. Messages are compared literally, so a change of wording in a
 * validator has to be made here too.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "HostSettings.h"

namespace {

using kestrin::ServerPolicy;
using kestrin::host::HostProgram;
using kestrin::host::Settings;

// What one run left behind. An empty exitStatus means the host would go on; otherwise it is the
// status to exit with.
struct Parsed {
    std::optional<int> exitStatus;
    Settings settings;
    std::string strOut;
    std::string strErr;
};

// Stands in for a host's main: takes the defaults, then parses over them, so fields without a flag
// show their default.
Parsed Parse(HostProgram eHost, const std::vector<std::string>& args) {
    // The first entry takes the place of argv[0], which the parser skips. The others point into
    // the strings of args, which outlive the call.
    std::vector<const char*> argv{"program"};
    for (const std::string& strArg : args) {
        argv.push_back(strArg.c_str());
    }
    Parsed parsed;
    parsed.settings = kestrin::host::DefaultSettings(eHost);
    std::ostringstream out;
    std::ostringstream err;
    parsed.exitStatus = kestrin::host::ParseCommandLine(
        eHost, "9.8.7", static_cast<int>(argv.size()), argv.data(), parsed.settings, out, err);
    parsed.strOut = out.str();
    parsed.strErr = err.str();
    return parsed;
}

// Runs as kestrind, the host that takes the full set of flags. The values differ from kestrind's
// defaults, so a flag that stores nothing, or stores into another field, makes an expectation
// fail.
TEST(HostSettings, EveryFlagLandsInItsSetting) {
    const Parsed parsed =
        Parse(HostProgram::Kestrind,
              {"--root",      "/srv/tftp",    "--port",        "6969",      "--workers",
               "4",           "--no-options", "--blksize-max", "1432",      "--windowsize-max",
               "8",           "--rto-min",    "100",           "--rto-max", "9000",
               "--writes",    "create",       "--max-upload",  "64M",       "--user",
               "tftp",        "--group",      "nogroup",       "--metrics", "0.0.0.0:9100",
               "--no-systemd"});
    // Stops here if the line was refused, since the settings would then say little, and prints the
    // message that tells why.
    ASSERT_FALSE(parsed.exitStatus.has_value()) << parsed.strErr;
    const Settings& s = parsed.settings;
    EXPECT_EQ(s.strRoot, "/srv/tftp");
    EXPECT_EQ(s.nPort, 6969);
    EXPECT_EQ(s.nWorkers, 4);
    EXPECT_FALSE(s.policy.bOptions);
    EXPECT_EQ(s.policy.nBlksizeMax, 1432);
    EXPECT_EQ(s.policy.nWindowsizeMax, 8);
    EXPECT_EQ(s.policy.nRtoMinMs, 100U);
    EXPECT_EQ(s.policy.nRtoMaxMs, 9000U);
    // Create is the default of neither host, so it can only have come from the flag.
    EXPECT_EQ(s.policy.eWrites, ServerPolicy::WriteMode::Create);
    // M counts in units of 2^20 bytes: 64M is 67108864.
    EXPECT_EQ(s.policy.nMaxUpload, 64ULL << 20);
    EXPECT_EQ(s.strUser, "tftp");
    EXPECT_EQ(s.strGroup, "nogroup");
    EXPECT_EQ(s.strMetrics, "0.0.0.0:9100");
    EXPECT_FALSE(s.bServiceManager);
}

// Guards the points in which the hosts differ: kestrind negotiates options and refuses uploads,
// the console does the reverse.
TEST(HostSettings, NothingGivenKeepsEachHostsDefaults) {
    const Parsed server = Parse(HostProgram::Kestrind, {});
    ASSERT_FALSE(server.exitStatus.has_value());
    // The mark for the "tftp" service entry, which no --port value can produce.
    EXPECT_EQ(server.settings.nPort, -1);
    EXPECT_EQ(server.settings.nWorkers, 1);
    EXPECT_TRUE(server.settings.policy.bOptions);
    EXPECT_EQ(server.settings.policy.eWrites, ServerPolicy::WriteMode::Off);
    EXPECT_EQ(server.settings.policy.nMaxUpload, 0U);
    EXPECT_EQ(server.settings.strMetrics, "");  // no metrics unless asked
    EXPECT_TRUE(server.settings.bServiceManager);
    const Parsed console = Parse(HostProgram::Dispens, {});
    ASSERT_FALSE(console.exitStatus.has_value());
    EXPECT_FALSE(console.settings.policy.bOptions);
    EXPECT_EQ(console.settings.policy.eWrites, ServerPolicy::WriteMode::Replace);
}

// One accepted command line. Both results are checked for each row, so a row about the port also
// states the host's default for options, and a row about options has -1 as its port.
struct ValueCase {
    const char* name;
    HostProgram eHost;
    std::vector<std::string> args;
    int nPort;
    bool bOptions;
};

// GoogleTest finds this overload through the row's namespace and prints the case name instead of
// the bytes of the struct.
void PrintTo(const ValueCase& row, std::ostream* pOut) {
    *pOut << row.name;
}

// Holds no state of its own; it ties the rows to the test below.
class HostSettingsValues : public ::testing::TestWithParam<ValueCase> {};

// Numbers are decimal only, the last of a repeated flag wins, and each host
// takes the options flag and its negation.
TEST_P(HostSettingsValues, AreReadAsAnOperatorMeansThem) {
    const ValueCase& row = GetParam();
    const Parsed parsed = Parse(row.eHost, row.args);
    ASSERT_FALSE(parsed.exitStatus.has_value()) << parsed.strErr;
    EXPECT_EQ(parsed.settings.nPort, row.nPort);
    EXPECT_EQ(parsed.settings.policy.bOptions, row.bOptions);
}

// The lambda makes the row's name the last part of the test's name, as in
// "Flags/HostSettingsValues.AreReadAsAnOperatorMeansThem/last_wins". GoogleTest wants these names
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Flags, HostSettingsValues,
    ::testing::Values(
        ValueCase{"leading_zero_is_decimal", HostProgram::Kestrind, {"--port", "010"}, 10, true},
        ValueCase{"equals_sign", HostProgram::Kestrind, {"--port=69"}, 69, true},
        ValueCase{"last_wins", HostProgram::Kestrind, {"--port", "1", "--port", "2"}, 2, true},
        ValueCase{"server_any_port", HostProgram::Kestrind, {"--port", "0"}, 0, true},
        ValueCase{
            "server_options_again", HostProgram::Kestrind, {"--no-options", "--options"}, -1, true},
        ValueCase{"console_options", HostProgram::Dispens, {"--options"}, -1, true},
        ValueCase{
            "console_no_options", HostProgram::Dispens, {"--options", "--no-options"}, -1, false}),
    [](const ::testing::TestParamInfo<ValueCase>& row) { return row.param.name; });

// One refused command line. strLine is the message without the program's name before it and the
// pointer to --help after it; the test adds both.
struct BadCase {
    const char* name;
    HostProgram eHost;
    std::vector<std::string> args;
    std::string strLine;
};

void PrintTo(const BadCase& row, std::ostream* pOut) {
    *pOut << row.name;
}

class HostSettingsRefused : public ::testing::TestWithParam<BadCase> {};

// Compares the whole of standard error, so a second message or a missing hint fails as well, and
// expects nothing on standard output.
TEST_P(HostSettingsRefused, WithStatusTwoAndALineNamingFlagAndValue) {
    const BadCase& row = GetParam();
    const Parsed parsed = Parse(row.eHost, row.args);
    // An empty status is unequal to 2, so a line that was wrongly accepted fails here.
    EXPECT_EQ(parsed.exitStatus, 2);
    const std::string strProgram = row.eHost == HostProgram::Kestrind ? "kestrind" : "dispens";
    EXPECT_EQ(parsed.strErr, strProgram + ": " + row.strLine + "\nTry '" + strProgram +
                                 " --help' for more information.\n");
    EXPECT_EQ(parsed.strOut, "");
}

// The numeric rows use the value just below the range, such as 7 where 8 is the least, or an empty
// text. In the last two rows the console is given flags that only kestrind declares; their
// message, with its order of arguments, is CLI11's own, so a new CLI11 may require changing them.
INSTANTIATE_TEST_SUITE_P(
    Flags, HostSettingsRefused,
    ::testing::Values(
        BadCase{"console_port_zero",
                HostProgram::Dispens,
                {"--port", "0"},
                "--port: '0' is not a number from 1 to 65535"},
        BadCase{"blksize_below_8",
                HostProgram::Kestrind,
                {"--blksize-max", "7"},
                "--blksize-max: '7' is not a number from 8 to 65464"},
        BadCase{"windowsize_zero",
                HostProgram::Dispens,
                {"--windowsize-max", "0"},
                "--windowsize-max: '0' is not a number from 1 to 65535"},
        BadCase{"rto_empty",
                HostProgram::Kestrind,
                {"--rto-min", ""},
                "--rto-min: '' is not a number from 1 to 600000"},
        BadCase{"write_mode",
                HostProgram::Dispens,
                {"--writes", "on"},
                "--writes: 'on' is not a write mode: give off, create or replace"},
        BadCase{"upload_size",
                HostProgram::Kestrind,
                {"--max-upload", "1.5M"},
                "--max-upload: '1.5M' is not a size: give a number of bytes, or with K, M or G"},
        BadCase{"metrics_address",
                HostProgram::Kestrind,
                {"--metrics", "localhost:9100"},
                "--metrics: 'localhost:9100' is not an address to serve metrics on: give PORT, "
                "ADDR:PORT or [IPV6]:PORT"},
        BadCase{"metrics_on_console",
                HostProgram::Dispens,
                {"--metrics", "9100"},
                "The following arguments were not expected: 9100 --metrics"},
        BadCase{"server_flag_on_console",
                HostProgram::Dispens,
                {"--root", "/srv"},
                "The following arguments were not expected: /srv --root"}),
    [](const ::testing::TestParamInfo<BadCase>& row) { return row.param.name; });

// Both are answers and not errors, so they go to standard output with status 0.
TEST(HostSettings, HelpAndVersionGoToStandardOutputWithStatusZero) {
    const Parsed version = Parse(HostProgram::Dispens, {"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    // The version is the one Parse passes in, behind the name of the host.
    EXPECT_EQ(version.strOut, "dispens 9.8.7\n");
    const Parsed help = Parse(HostProgram::Dispens, {"--help"});
    EXPECT_EQ(help.exitStatus, 0);
    // Checks just the start of the synopsis, so help texts can change freely. It pins that --port
    // comes first and that the console shows --options, not its negation.
    EXPECT_TRUE(help.strOut.starts_with("Usage: dispens [--port N] [--options]")) << help.strOut;
    EXPECT_EQ(help.strErr, "");
}

}  // namespace
