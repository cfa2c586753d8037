/*
 * Runs argument lists through the hosts' command line parser and checks the settings, exit status
 * and texts that come back. Parse starts from a host's defaults for each call; configuration files
 * are written to a temporary directory and handed over with --config. The later part walks the
 * settings table row by row and holds it against the manual, the example configuration and the
 * reload functions, so a new setting of kestrind has to be told in those places and given a value
 * away from its default in kEveryFlag or ReadingsAwayFromTheDefaults.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CaseName.h"
#include "TempDir.h"
#include "host/HostSettings.h"
#include "host/SettingsTable.h"

namespace {

using kestrin::ServerPolicy;
using kestrin::host::HostProgram;
using kestrin::host::OnReload;
using kestrin::host::Setting;
using kestrin::host::Settings;
using kestrin::host::TakenBy;
using kestrin::test::PrintTo;  // gtest prints each row as its name
using kestrin::test::TempDir;

// What one run of the parser left behind. An empty exitStatus means the program may go on with the
// settings; a value is the status to exit with, which these tests expect to be 0 after help or
// version and 2 after a refusal.
struct Parsed {
    std::optional<int> exitStatus;
    Settings settings;
    std::string strOut;
    std::string strErr;
};

// Parses one argument list as the given host would. The streams are local, so the texts belong to
// this run alone, and the fixed version 9.8.7 is what the version tests look for in the output.
Parsed Parse(HostProgram eHost, const std::vector<std::string>& args) {
    // The first entry stands where a program's own name does, so the arguments start at index 1.
    // The pointers added below borrow from args, which the caller keeps alive for the whole call.
    std::vector<const char*> argv{"program"};
    for (const std::string& strArg : args) {
        argv.push_back(strArg.c_str());
    }
    Parsed parsed;
    // The defaults go in before the parser runs, because it writes into the settings it is given:
    // a flag that is absent leaves the host's default standing.
    parsed.settings = kestrin::host::DefaultSettings(eHost);
    std::ostringstream out;
    std::ostringstream err;
    parsed.exitStatus = kestrin::host::ParseCommandLine(
        eHost, "9.8.7", static_cast<int>(argv.size()), argv.data(), parsed.settings, out, err);
    parsed.strOut = out.str();
    parsed.strErr = err.str();
    return parsed;
}

// Port, workers, options, write mode, metrics and the service manager switch are given values that
// differ from the defaults expected in the next test, so a flag that is accepted but dropped shows
// up here as a wrong value.
TEST(HostSettings, EveryFlagLandsInItsSetting) {
    const Parsed parsed =
        Parse(HostProgram::Kestrind,
              {"--root",      "/srv/tftp",    "--port",        "6969",      "--workers",
               "4",           "--no-options", "--blksize-max", "1432",      "--windowsize-max",
               "8",           "--rto-min",    "100",           "--rto-max", "9000",
               "--writes",    "create",       "--max-upload",  "64M",       "--user",
               "tftp",        "--group",      "nogroup",       "--metrics", "0.0.0.0:9100",
               "--no-systemd"});
    // Stops before the settings are compared when the line was refused, and shows the parser's own
    // message as the reason.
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
    EXPECT_EQ(s.policy.eWrites, ServerPolicy::WriteMode::Create);
    // 64M is 64 shifted left by 20 bits, 67108864 bytes.
    EXPECT_EQ(s.policy.nMaxUpload, 64ULL << 20);
    EXPECT_EQ(s.strUser, "tftp");
    EXPECT_EQ(s.strGroup, "nogroup");
    EXPECT_EQ(s.strMetrics, "0.0.0.0:9100");
    EXPECT_FALSE(s.bServiceManager);
}

// Holds down the defaults that tell the two hosts apart: with no flags kestrind negotiates options
// and takes no writes, while the console has options off and replaces files. A change of either
// default has to be made here as well.
TEST(HostSettings, NothingGivenKeepsEachHostsDefaults) {
    const Parsed server = Parse(HostProgram::Kestrind, {});
    ASSERT_FALSE(server.exitStatus.has_value());
    // -1 marks a port that was not given. It cannot be mistaken for 0, which kestrind accepts as a
    // port of its own.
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

// The network flags, repeatable ones repeated, in the engine's policy.
TEST(HostSettings, NetworkFlagsLandInTheNetworkPolicy) {
    // Repeats --address and --allow to see that each use adds to the list, unlike --port, where a
    // second use replaces the first. The switches are given in the form that turns kestrind's
    // defaults around.
    const Parsed parsed = Parse(HostProgram::Kestrind, {"--address",
                                                        "192.0.2.1",
                                                        "--address",
                                                        "2001:db8::1",
                                                        "--ipv4-only",
                                                        "--reply-from-any",
                                                        "--port-range",
                                                        "50000:50999",
                                                        "--allow",
                                                        "192.0.2.0/24",
                                                        "--allow",
                                                        "2001:db8::/32",
                                                        "--allow-read",
                                                        "198.51.100.0/24",
                                                        "--deny",
                                                        "192.0.2.66",
                                                        "--max-transfers",
                                                        "0",
                                                        "--max-per-client",
                                                        "3",
                                                        "--answer-strangers"});
    ASSERT_FALSE(parsed.exitStatus.has_value()) << parsed.strErr;
    const kestrin::NetworkPolicy& network = parsed.settings.network;
    EXPECT_EQ(network.vecAddresses, (std::vector<std::string>{"192.0.2.1", "2001:db8::1"}));
    EXPECT_FALSE(network.bDualStack);
    EXPECT_FALSE(network.bReplyFromArrival);
    EXPECT_EQ(network.nPortLow, 50000);
    EXPECT_EQ(network.nPortHigh, 50999);
    // Two uses of --allow, one of --allow-read and one of --deny share a single list, hence four
    // rules.
    EXPECT_EQ(network.access.Rules().size(), 4U);
    EXPECT_FALSE(network.access.Decide(*platform::SocketAddress::Parse("192.0.2.66")).bAllowed);
    // This address is covered by the --allow-read prefix alone, so the decision has to carry the
    // read-only mark.
    EXPECT_TRUE(network.access.Decide(*platform::SocketAddress::Parse("198.51.100.9")).bReadOnly);
    // An explicit 0 has to arrive as 0 and must not be taken for a missing value, which would
    // bring back kestrind's default of 4096.
    EXPECT_EQ(network.nMaxTransfers, 0U);
    EXPECT_EQ(network.nMaxPerClient, 3U);
    EXPECT_TRUE(network.bAnswerStrangers);
    EXPECT_FALSE(network.bSinglePort);
}

// kestrind serves dual-stack from the arrival address within 4096 transfers;
// the console keeps the engine's defaults, IPv4 as it always was.
TEST(HostSettings, NetworkDefaultsOfEachHost) {
    // Only the network part of the settings is kept. The exit status is not looked at, since the
    // expectations below fail by themselves if the defaults are wrong.
    const kestrin::NetworkPolicy server = Parse(HostProgram::Kestrind, {}).settings.network;
    EXPECT_TRUE(server.bDualStack);
    EXPECT_TRUE(server.bReplyFromArrival);
    EXPECT_EQ(server.nMaxTransfers, 4096U);
    EXPECT_TRUE(server.vecAddresses.empty());
    EXPECT_TRUE(server.access.IsEmpty());
    // The console starts from the opposite of kestrind's dual-stack and reply address settings,
    // which is why it needs the positive flags used at the end of this test to turn them on.
    const kestrin::NetworkPolicy console = Parse(HostProgram::Dispens, {}).settings.network;
    EXPECT_FALSE(console.bDualStack);
    EXPECT_FALSE(console.bReplyFromArrival);
    EXPECT_EQ(console.nMaxTransfers, 0U);
    EXPECT_FALSE(console.bAnswerStrangers);
    EXPECT_TRUE(Parse(HostProgram::Dispens, {"--dual-stack", "--reply-from-arrival"})
                    .settings.network.bDualStack);
}

// kestrind leaves one client address a share of the slots unless told
// otherwise; the console keeps no limit.
TEST(HostSettings, OneClientsShareOfTheTransfers) {
    // The expected shares follow an eighth of the transfers: 4096 / 8 = 512 by default and 800 / 8
    // = 100. For 20 an eighth would be 2, yet 8 is expected, so the share has a lower end; for 0
    // transfers it is 512 again. An explicit --max-per-client stands as given, 0 included.
    const struct {
        HostProgram eHost;
        std::vector<std::string> args;
        std::size_t nPerClient;
    } cases[] = {
        {HostProgram::Kestrind, {}, 512},
        {HostProgram::Kestrind, {"--max-transfers", "800"}, 100},
        {HostProgram::Kestrind, {"--max-transfers", "20"}, 8},
        {HostProgram::Kestrind, {"--max-transfers", "0"}, 512},
        {HostProgram::Kestrind, {"--max-transfers", "800", "--max-per-client", "0"}, 0},
        {HostProgram::Kestrind, {"--max-per-client", "3", "--max-transfers", "800"}, 3},
        {HostProgram::Dispens, {}, 0},
        {HostProgram::Dispens, {"--max-transfers", "800"}, 0},
    };
    // The row with --max-per-client ahead of --max-transfers expects 3 just the same. The share
    // can therefore be worked out only once the whole line has been read, and only if no share was
    // given.
    for (const auto& c : cases) {
        const Parsed parsed = Parse(c.eHost, c.args);
        ASSERT_FALSE(parsed.exitStatus.has_value()) << parsed.strErr;
        // The loop has no case names, so the arguments are printed to tell which row failed.
        EXPECT_EQ(parsed.settings.network.nMaxPerClient, c.nPerClient)
            << testing::PrintToString(c.args);
    }
}

// One accepted command line with the port and options setting it should give. Both are checked for
// each row, so a row about the port also states its host's options default, and a row about
// options states -1 for the untouched port.
struct ValueCase {
    // Becomes part of the test's name, where gtest takes letters, digits and underscores.
    const char* name;
    HostProgram eHost;
    std::vector<std::string> args;
    int nPort;
    bool bOptions;
};

// Carries no state of its own; it exists so that the rows below run as separate named tests.
class HostSettingsValues : public ::testing::TestWithParam<ValueCase> {};

// Numbers are decimal only, the last of a repeated flag wins, and each host
// takes the options flag and its negation.
TEST_P(HostSettingsValues, AreReadAsAnOperatorMeansThem) {
    const ValueCase& row = GetParam();
    const Parsed parsed = Parse(row.eHost, row.args);
    // A refused line would leave settings that mean nothing for the comparison, so the test ends
    // here in that case.
    ASSERT_FALSE(parsed.exitStatus.has_value()) << parsed.strErr;
    EXPECT_EQ(parsed.settings.nPort, row.nPort);
    EXPECT_EQ(parsed.settings.policy.bOptions, row.bOptions);
}

// 010 has to read as 10, not as octal 8. The rows on options use a pair of opposite flags where
// the second must undo the first: kestrind ends at true, the console at false. console_options
// needs a single flag because the console's default is already false.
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
    kestrin::test::CaseName());

// One refused command line and the message it should give. strLine holds the part between the
// program's name and the hint about --help, since the test adds those two itself.
struct BadCase {
    const char* name;
    HostProgram eHost;
    std::vector<std::string> args;
    std::string strLine;
};

class HostSettingsRefused : public ::testing::TestWithParam<BadCase> {};

// Compares the whole error text, so a change in the wording of a message has to be repeated in the
// rows. Standard output has to stay empty, so that a script reading it does not take an error for
// a result.
TEST_P(HostSettingsRefused, WithStatusTwoAndALineNamingFlagAndValue) {
    const BadCase& row = GetParam();
    const Parsed parsed = Parse(row.eHost, row.args);
    // The status is an optional: when the parser wrongly accepts the line it is empty, which
    // compares unequal to 2 and fails the test without throwing.
    EXPECT_EQ(parsed.exitStatus, 2);
    const std::string strProgram = row.eHost == HostProgram::Kestrind ? "kestrind" : "dispens";
    // For the first row the full text is "dispens: --port: '0' is not a number from 1 to 65535", a
    // line break, then "Try 'dispens --help' for more information." and a final line break.
    EXPECT_EQ(parsed.strErr, strProgram + ": " + row.strLine + "\nTry '" + strProgram +
                                 " --help' for more information.\n");
    EXPECT_EQ(parsed.strOut, "");
}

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
        BadCase{"log_format",
                HostProgram::Kestrind,
                {"--log-format", "syslog"},
                "--log-format: 'syslog' is not a log format: give blocks or json"},
        BadCase{"address_not_one",
                HostProgram::Kestrind,
                {"--address", "tftp.example"},
                "--address: 'tftp.example' is not an IPv4 or IPv6 address of this host's form "
                "(ADDR%IFNAME for a link-local one, with an interface this host has)"},
        BadCase{"prefix_with_host_bits",
                HostProgram::Kestrind,
                {"--allow", "192.0.2.7/24"},
                "--allow: '192.0.2.7/24' is not a prefix: give an address, or one with /BITS and "
                "no host bits set (192.0.2.0/24, 2001:db8::/32)"},
        BadCase{"prefix_too_long",
                HostProgram::Dispens,
                {"--deny", "2001:db8::/129"},
                "--deny: '2001:db8::/129' is not a prefix: give an address, or one with /BITS and "
                "no host bits set (192.0.2.0/24, 2001:db8::/32)"},
        BadCase{"port_range_backwards",
                HostProgram::Kestrind,
                {"--port-range", "50999:50000"},
                "--port-range: '50999:50000' is not a port range: give LOW:HIGH, from 1 to 65535, "
                "LOW not above HIGH"},
        BadCase{"port_range_one_number",
                HostProgram::Kestrind,
                {"--port-range", "50000"},
                "--port-range: '50000' is not a port range: give LOW:HIGH, from 1 to 65535, LOW "
                "not above HIGH"},
        BadCase{"single_port_with_a_range",
                HostProgram::Kestrind,
                {"--single-port", "--port-range", "50000:50010"},
                "--single-port runs every transfer on the service port, so it takes no "
                "--port-range: give one of the two"},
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
                "The following arguments were not expected: /srv --root"},
        BadCase{"refuse_an_option_never_granted",
                HostProgram::Kestrind,
                {"--refuse", "utimeout"},
                "--refuse: 'utimeout' is not an option kestrind grants: give blksize, timeout, "
                "tsize or windowsize (it grants no other)"},
        BadCase{"root_per_client_way",
                HostProgram::Kestrind,
                {"--root-per-client", "hostname"},
                "--root-per-client: 'hostname' is not a way to name a client's folder: give off, "
                "ip or mac"},
        BadCase{"umask_not_octal",
                HostProgram::Kestrind,
                {"-U", "0999"},
                "--umask: '0999' is not a umask: give octal digits, 000 to 777 (022: uploads "
                "readable by all)"},
        BadCase{"remap_file_missing",
                HostProgram::Dispens,
                {"--remap", "/nonexistent/kestrind.remap"},
                "--remap: cannot read the remap rules /nonexistent/kestrind.remap: No such file "
                "or directory"},
        BadCase{"tftpd_hpa_pid_file",
                HostProgram::Kestrind,
                {"-l", "-P", "/run/tftpd.pid"},
                "-P: kestrind writes no pid file: run it under a service manager (its systemd "
                "unit), which keeps its process, or keep $! of the shell"},
        BadCase{"tftpd_hpa_retransmit",
                HostProgram::Kestrind,
                {"--retransmit", "500000"},
                "-T: kestrind's retransmission timer adapts to each client: give its bounds with "
                "--rto-min and --rto-max, in milliseconds"},
        BadCase{"tftpd_hpa_listen_address",
                HostProgram::Kestrind,
                {"-a", "[2001:db8::1"},
                "-a: '[2001:db8::1' is not [ADDR][:PORT]: give an address of this host, a port or "
                "both, an IPv6 address in brackets"},
        BadCase{"two_directories",
                HostProgram::Kestrind,
                {"/srv/tftp", "/srv/other"},
                "DIR: kestrind serves one directory: give one (--root DIR, or DIR last)"},
        BadCase{"tftpd_hpa_flag_on_console",
                HostProgram::Dispens,
                {"-c"},
                "The following argument was not expected: -c"}),
    kestrin::test::CaseName());

// tftpd-hpa's command lines, as operators carry them over: each flag with a
// kestrind meaning lands in the setting it means.
struct HpaCase {
    // Names the command line in the test's output.
    const char* name;
    std::vector<std::string> args;
    // A function in place of expected values, because each row looks at different settings. It
    // receives the settings after the parser has accepted the line.
    std::function<void(const Settings&)> check;
};

// The host is not part of a row: these command lines are for kestrind, and the console refuses
// such flags, as the tftpd_hpa_flag_on_console row shows.
class HostSettingsTftpdHpa : public ::testing::TestWithParam<HpaCase> {};

TEST_P(HostSettingsTftpdHpa, LandsInKestrindsSettings) {
    const Parsed parsed = Parse(HostProgram::Kestrind, GetParam().args);
    ASSERT_FALSE(parsed.exitStatus.has_value()) << parsed.strErr;
    // Runs inside the current test, so an expectation that fails in the row's function is counted
    // against that row.
    GetParam().check(parsed.settings);
}

// Short and long spellings are mixed on purpose. --address is a flag in both worlds, so it has to
// take a plain address, a port behind a colon, and a bracketed IPv6 address with a port.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, HostSettingsTftpdHpa,
    ::testing::Values(
        HpaCase{"InTftpdStandalone",
                {"-l", "-s", "-c", "-u", "tftp", "-a", ":69", "/srv/tftp"},
                [](const Settings& s) {
                    // The directory arrives as the last bare argument, not through --root, and has
                    // to land in the same setting.
                    EXPECT_EQ(s.strRoot, "/srv/tftp");
                    // -c turns writes on in the mode that creates files; the next row leaves it
                    // out and expects writes to stay off.
                    EXPECT_EQ(s.policy.eWrites, ServerPolicy::WriteMode::Create);
                    EXPECT_EQ(s.strUser, "tftp");
                    EXPECT_EQ(s.nPort, 69);
                    // ":69" gives a port without an address. The address list has to stay empty
                    // and dual-stack untouched; an empty entry in the list would be an address to
                    // bind.
                    EXPECT_TRUE(s.network.vecAddresses.empty());
                    EXPECT_TRUE(s.network.bDualStack);
                }},
        HpaCase{"DebiansDefaults",
                {"--listen", "--user", "tftp", "--address", ":69", "--secure", "/srv/tftp"},
                [](const Settings& s) {
                    EXPECT_EQ(s.strRoot, "/srv/tftp");
                    EXPECT_EQ(s.nPort, 69);
                    EXPECT_EQ(s.policy.eWrites, ServerPolicy::WriteMode::Off);
                }},
        HpaCase{"AddressAndPort",
                {"-a", "192.0.2.1:6969"},
                [](const Settings& s) {
                    // The part before the colon joins the address list and the part after it
                    // becomes the service port, so a single flag fills two settings.
                    EXPECT_EQ(s.network.vecAddresses, std::vector<std::string>{"192.0.2.1"});
                    EXPECT_EQ(s.nPort, 6969);
                }},
        HpaCase{"BracketedIpv6",
                {"--address", "[::1]:6969"},
                [](const Settings& s) {
                    // The brackets separate the address from the port and are taken off. The
                    // colons inside them belong to the address: only the one after the closing
                    // bracket starts the port.
                    EXPECT_EQ(s.network.vecAddresses, std::vector<std::string>{"::1"});
                    EXPECT_EQ(s.nPort, 6969);
                }},
        HpaCase{"Ipv4Only", {"-4"}, [](const Settings& s) { EXPECT_FALSE(s.network.bDualStack); }},
        HpaCase{"Ipv6Only",
                {"-6"},
                [](const Settings& s) {
                    // Without an address, -6 is expressed as the IPv6 wildcard with dual-stack
                    // off, so there is no separate setting for IPv6 alone.
                    EXPECT_EQ(s.network.vecAddresses, std::vector<std::string>{"::"});
                    EXPECT_FALSE(s.network.bDualStack);
                }},
        HpaCase{"Ipv6OnAnAddress",
                {"-6", "-a", "[::1]"},
                [](const Settings& s) {
                    // With an address given, the wildcard must not be added beside it, or the
                    // server would listen on more than was asked for.
                    EXPECT_EQ(s.network.vecAddresses, std::vector<std::string>{"::1"});
                }},
        HpaCase{"OptionsAndPorts",
                {"-B", "1468", "-R", "50000:50100", "-r", "blksize", "--refuse", "TSize"},
                [](const Settings& s) {
                    EXPECT_EQ(s.policy.nBlksizeMax, 1468);
                    EXPECT_EQ(s.network.nPortLow, 50000);
                    EXPECT_EQ(s.network.nPortHigh, 50100);
                    // Both spellings of the flag add to one list, in the order given. The names
                    // keep the case they were typed in, so TSize stays TSize.
                    EXPECT_EQ(s.policy.vecRefusedOptions,
                              (std::vector<std::string>{"blksize", "TSize"}));
                }},
        HpaCase{"LongBlocksize",
                {"--blocksize", "1432"},
                [](const Settings& s) { EXPECT_EQ(s.policy.nBlksizeMax, 1432); }},
        HpaCase{"MapFile",
                {"-m", KESTRIND_EXAMPLE_REMAP},
                [](const Settings& s) {
                    // Ends this function when no rules were loaded, before the next line reads
                    // through the pointer.
                    ASSERT_NE(s.policy.pRemap, nullptr);
                    EXPECT_GT(s.policy.pRemap->RuleCount(), 0U);
                    // The path is kept beside the loaded rules; the round trip test below relies
                    // on it, since the configuration file holds the path.
                    EXPECT_EQ(s.strRemap, KESTRIND_EXAMPLE_REMAP);
                }},
        HpaCase{"UmaskVerbosePermissive",
                {"-U", "022", "-v", "-v", "-p", "-L", "--verbosity", "3"},
                [](const Settings& s) { EXPECT_EQ(s.nUmask, 022); }},
        HpaCase{"RootLastWinsOverTheFlag",
                {"--root", "/srv/a", "/srv/tftp"},
                [](const Settings& s) { EXPECT_EQ(s.strRoot, "/srv/tftp"); }}),
    kestrin::test::CaseName());

// The console takes the names' two flags it shares with kestrind into the
// policy it serves with; kestrind's own stay kestrind's.
TEST(HostSettings, TheConsoleFindsNamesAsKestrindDoes) {
    // The remap file is the example shipped with the server, so this also shows that the console
    // can load it.
    const Parsed console =
        Parse(HostProgram::Dispens, {"--ignore-case", "--remap", KESTRIND_EXAMPLE_REMAP});
    ASSERT_FALSE(console.exitStatus.has_value()) << console.strErr;
    EXPECT_TRUE(console.settings.policy.bIgnoreCase);
    // Guards the count on the next line, which reads through the pointer.
    ASSERT_NE(console.settings.policy.pRemap, nullptr);
    EXPECT_GT(console.settings.policy.pRemap->RuleCount(), 0U);
    // Status 2 is the same refusal as for an unknown flag: these two settings belong to kestrind,
    // and the console must not accept them and then ignore them.
    EXPECT_EQ(Parse(HostProgram::Dispens, {"--root-per-client", "ip"}).exitStatus, 2);
    EXPECT_EQ(Parse(HostProgram::Dispens, {"--refuse", "tsize"}).exitStatus, 2);
}

// Capital -V asks for the version and ends the run with status 0, while small -v is one of the
// verbosity flags that let the start go on.
TEST(HostSettings, TftpdHpasVersionFlagIsTheVersion) {
    const Parsed version = Parse(HostProgram::Kestrind, {"-V"});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.strOut, "kestrind 9.8.7\n");
}

// A rules file with a mistake stops the start, naming its file and line,
// from the command line and from the configuration file alike.
TEST(HostSettingsFile, ABadRemapFileNamesItsLine) {
    TempDir dir;
    // Each pair of backslashes in this literal is one in the file, so the second line reads as rg,
    // two backslashes and a slash. The comment and that valid rule come first so that the reported
    // line, 3, shows that both are counted.
    const std::string strRules = dir.Write("bad.remap", "# rules\nrg \\\\ /\nq x\n");
    const std::string strWhy =
        "--remap: " + strRules +
        ":3: unknown operation 'q': give letters of r, g, i, e, s, a, G, P, 4, 6 and ~";
    // On the command line the message opens with the flag's name and is followed by the hint about
    // --help.
    const Parsed flag = Parse(HostProgram::Kestrind, {"--remap", strRules});
    EXPECT_EQ(flag.exitStatus, 2);
    EXPECT_EQ(flag.strErr,
              "kestrind: " + strWhy + "\nTry 'kestrind --help' for more information.\n");
    // The same rules file, now named by the only line of a configuration file, so that line is 1.
    const std::string strConfig = dir.Write("kestrind.toml", "remap = \"" + strRules + "\"\n");
    const Parsed file = Parse(HostProgram::Kestrind, {"--config", strConfig});
    EXPECT_EQ(file.exitStatus, 2);
    // Two places are told here: the configuration file with its line and key, then the rules file
    // with its own line. The flag's name is cut from the front of the expected text because the
    // key takes its place, and there is no hint about --help.
    EXPECT_EQ(file.strErr, "kestrind: " + strConfig + ":1: key remap: " +
                               strWhy.substr(std::string("--remap: ").size()) + "\n");
}

// Asking for help or the version ends the run, so exitStatus holds 0 and is not empty. The text
// belongs on standard output, where it can be piped, and standard error stays empty after help.
TEST(HostSettings, HelpAndVersionGoToStandardOutputWithStatusZero) {
    const Parsed version = Parse(HostProgram::Dispens, {"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.strOut, "dispens 9.8.7\n");
    const Parsed help = Parse(HostProgram::Dispens, {"--help"});
    EXPECT_EQ(help.exitStatus, 0);
    // Only the opening of the help text is compared, so descriptions of flags can change without
    // touching this test.
    EXPECT_TRUE(help.strOut.starts_with("Usage: dispens [--port N] [--options]")) << help.strOut;
    EXPECT_EQ(help.strErr, "");
}

// Every flag of kestrind, each away from its default.
const std::vector<std::string> kEveryFlag{"--root",
                                          "/srv/tftp images",
                                          "--port",
                                          "6969",
                                          "--workers",
                                          "4",
                                          "--no-options",
                                          "--blksize-max",
                                          "1432",
                                          "--windowsize-max",
                                          "8",
                                          "--rto-min",
                                          "100",
                                          "--rto-max",
                                          "9000",
                                          "--rto-link-floor",
                                          "20",
                                          "--rto-remember",
                                          "60",
                                          "--resend-window",
                                          "--memory-max",
                                          "256M",
                                          "--no-map-files",
                                          "--unanswered-sends",
                                          "3",
                                          "--unanswered-give-up",
                                          "9000",
                                          "--writes",
                                          "create",
                                          "--max-upload",
                                          "64M",
                                          "--user",
                                          "tftp",
                                          "--group",
                                          "nogroup",
                                          "--log-format",
                                          "json",
                                          "--address",
                                          "127.0.0.1",
                                          "--address",
                                          "::1",
                                          "--ipv4-only",
                                          "--reply-from-any",
                                          "--port-range",
                                          "50000:50100",
                                          "--allow",
                                          "192.0.2.0/24",
                                          "--allow",
                                          "2001:db8::/32",
                                          "--allow-read",
                                          "198.51.100.0/24",
                                          "--deny",
                                          "192.0.2.7",
                                          "--max-transfers",
                                          "100",
                                          "--max-per-client",
                                          "4",
                                          "--answer-strangers",
                                          "--metrics",
                                          "0.0.0.0:9100",
                                          "--no-systemd",
                                          "--ignore-case",
                                          "--remap",
                                          KESTRIND_EXAMPLE_REMAP,
                                          "--root-per-client",
                                          "mac",
                                          "--refuse",
                                          "blksize",
                                          "--umask",
                                          "027"};

// Every key, set away from its default, goes to the file and back.
TEST(HostSettingsFile, EveryKeyRoundTrips) {
    // The flags are the source of the settings, the text is written from them, and a second
    // reading of that text has to give the same settings again.
    const Parsed fromFlags = Parse(HostProgram::Kestrind, kEveryFlag);
    ASSERT_FALSE(fromFlags.exitStatus.has_value()) << fromFlags.strErr;
    const std::string strText =
        kestrin::host::ConfigFileText(HostProgram::Kestrind, fromFlags.settings);
    // One line for each key; --config, --help and --version are not keys.
    for (const char* pszKey : {"root=",
                               "port=",
                               "workers=",
                               "no-options=",
                               "blksize-max=",
                               "windowsize-max=",
                               "rto-min=",
                               "rto-max=",
                               "rto-link-floor=",
                               "rto-remember=",
                               "resend-window=",
                               "unanswered-sends=",
                               "unanswered-give-up=",
                               "memory-max=",
                               "no-map-files=",
                               "writes=",
                               "max-upload=",
                               "user=",
                               "group=",
                               "log-format=",
                               "address=",
                               "ipv4-only=",
                               "reply-from-any=",
                               "port-range=",
                               "allow=",
                               "allow-read=",
                               "deny=",
                               "max-transfers=",
                               "max-per-client=",
                               "answer-strangers=",
                               "metrics=",
                               "no-systemd=",
                               "ignore-case=",
                               "remap=",
                               "root-per-client=",
                               "refuse=",
                               "umask="}) {
        // The line break put in front of both strings ties a key to the start of a line, so a
        // match in the middle of another line does not count, and the one added to the text lets
        // the first line match as well.
        EXPECT_NE(("\n" + strText).find(std::string("\n") + pszKey), std::string::npos)
            << pszKey << strText;
    }
    // The path of the configuration file is not a setting; written into the file, it would make
    // the file name another one.
    EXPECT_EQ(strText.find("config="), std::string::npos) << strText;
    TempDir dir;
    const Parsed fromFile =
        Parse(HostProgram::Kestrind, {"--config", dir.Write("kestrind.toml", strText)});
    ASSERT_FALSE(fromFile.exitStatus.has_value()) << fromFile.strErr << strText;
    // Writing the settings read from the file has to give the same text again. This covers each
    // key that is written, but it would also hold if a key were misread into another value that is
    // written the same way, so single settings are checked below as well.
    EXPECT_EQ(kestrin::host::ConfigFileText(HostProgram::Kestrind, fromFile.settings), strText);
    EXPECT_FALSE(fromFile.settings.policy.bOptions);
    EXPECT_FALSE(fromFile.settings.network.bDualStack);
    EXPECT_FALSE(fromFile.settings.network.bReplyFromArrival);
    EXPECT_EQ(fromFile.settings.network.vecAddresses,
              (std::vector<std::string>{"127.0.0.1", "::1"}));
    EXPECT_EQ(fromFile.settings.network.nPortHigh, 50100);
    // Four rules as in kEveryFlag: two for --allow, one for --allow-read and one for --deny. Their
    // split over three keys in the file must not lose or double one.
    EXPECT_EQ(fromFile.settings.network.access.Rules().size(), 4U);
    EXPECT_TRUE(fromFile.settings.network.bAnswerStrangers);
    // --single-port takes no --port-range, so it goes to the file on its own.
    const Parsed singlePort = Parse(HostProgram::Kestrind, {"--single-port"});
    // A line break at either end makes this match a whole line, so the value has to be true and
    // nothing may follow it.
    EXPECT_NE(kestrin::host::ConfigFileText(HostProgram::Kestrind, singlePort.settings)
                  .find("\nsingle-port=true\n"),
              std::string::npos);
    // The space in this path shows that a string comes back from the file whole.
    EXPECT_EQ(fromFile.settings.strRoot, "/srv/tftp images");
    EXPECT_EQ(fromFile.settings.policy.eWrites, ServerPolicy::WriteMode::Create);
    EXPECT_EQ(fromFile.settings.policy.nMaxUpload, 64ULL << 20);
    // A text that looks like a number is written in quotes, as the file's
    // reader takes it.
    const Parsed numberLike =
        Parse(HostProgram::Kestrind, {"--metrics", "9100", "--user", "1000", "--group", "1000"});
    const std::string strNumberLike =
        kestrin::host::ConfigFileText(HostProgram::Kestrind, numberLike.settings);
    // Written bare, these values would be numbers in TOML, and the reader refuses a number where a
    // setting takes a string, as the number_for_a_string row shows for user.
    for (const char* pszLine :
         {"\nmetrics=\"9100\"\n", "\nuser=\"1000\"\n", "\ngroup=\"1000\"\n"}) {
        EXPECT_NE(strNumberLike.find(pszLine), std::string::npos) << pszLine << strNumberLike;
    }
    const Parsed numberLikeBack =
        Parse(HostProgram::Kestrind, {"--config", dir.Write("number-like.toml", strNumberLike)});
    ASSERT_FALSE(numberLikeBack.exitStatus.has_value()) << numberLikeBack.strErr << strNumberLike;
    // The values come back without the quotes, as the text that was typed on the command line.
    EXPECT_EQ(numberLikeBack.settings.strMetrics, "9100");
    EXPECT_EQ(numberLikeBack.settings.strUser, "1000");
    // A setting that has no value (the port's service entry, no root, no
    // upload limit) is left out, and so reads back as the default.
    EXPECT_EQ(numberLikeBack.settings.nPort, -1);
    // Takes the defaults straight from the host, without the parser, as the text of a server
    // nobody has configured.
    const std::string strDefaults = kestrin::host::ConfigFileText(
        HostProgram::Kestrind, kestrin::host::DefaultSettings(HostProgram::Kestrind));
    // An empty string in quotes is refused by the reader, which asks for the key to be left out. A
    // default written that way would make a file that stops the next start.
    EXPECT_EQ(strDefaults.find("\"\""), std::string::npos) << strDefaults;
    const Parsed defaultsBack =
        Parse(HostProgram::Kestrind, {"--config", dir.Write("defaults.toml", strDefaults)});
    ASSERT_FALSE(defaultsBack.exitStatus.has_value()) << defaultsBack.strErr << strDefaults;
    // Settings left out of the text have to come back as the same defaults, or the second text
    // would differ from the first.
    EXPECT_EQ(kestrin::host::ConfigFileText(HostProgram::Kestrind, defaultsBack.settings),
              strDefaults);
    EXPECT_TRUE(fromFile.settings.policy.bIgnoreCase);
    ASSERT_NE(fromFile.settings.policy.pRemap, nullptr);
    EXPECT_EQ(fromFile.settings.strRemap, KESTRIND_EXAMPLE_REMAP);
    // The word mac on the command line and in the file is this enumerator in the policy.
    EXPECT_EQ(fromFile.settings.policy.eRootPerClient,
              ServerPolicy::RootPerClient::HardwareAddress);
    EXPECT_EQ(fromFile.settings.policy.vecRefusedOptions, std::vector<std::string>{"blksize"});
    // Octal on both sides: 027 is 23 in decimal, so a file that kept the number in decimal and
    // read it back as octal would fail here.
    EXPECT_EQ(fromFile.settings.nUmask, 027);
}

// The example shipped beside kestrind shows every key and, with its keys
// taken in, is a file kestrind reads.
TEST(HostSettingsFile, TheExampleShowsEveryKeyAndReads) {
    // The path is set by the build. Without the check that follows, a missing file would yield no
    // lines and the failures would point at the keys instead.
    std::ifstream example(KESTRIND_EXAMPLE_CONFIG);
    ASSERT_TRUE(example) << KESTRIND_EXAMPLE_CONFIG;
    // A key line has its name directly behind the # sign and " = " after it. Prose in the example
    // has a space after the #, which the name part does not accept, so it is passed over. A key
    // written with a space after the # would be missed too.
    const std::regex commentedKey("#([a-z0-9-]+ = .*)");
    std::string strTaken;
    std::set<std::string> shown;
    for (std::string strLine; std::getline(example, strLine);) {
        std::smatch match;
        if (std::regex_match(strLine, match, commentedKey)) {
            // The captured part lacks the # sign, which turns the commented key into a live one.
            strTaken += match[1].str() + "\n";
            // The name runs up to the first space: "port = 69" is kept as "port".
            shown.insert(match[1].str().substr(0, match[1].str().find(' ')));
        }
    }
    TempDir dir;
    const Parsed parsed =
        Parse(HostProgram::Kestrind, {"--config", dir.Write("kestrind.toml", strTaken)});
    // Does not end the test on failure, so the missing keys are reported in the same run.
    EXPECT_FALSE(parsed.exitStatus.has_value()) << parsed.strErr;
    // Each key a fully set server writes is in the example.
    const Parsed everything = Parse(HostProgram::Kestrind, kEveryFlag);
    std::istringstream written(
        kestrin::host::ConfigFileText(HostProgram::Kestrind, everything.settings));
    for (std::string strLine; std::getline(written, strLine);) {
        // The written file has no spaces around the equals sign, unlike the example, so the name
        // is cut at "=" here and at the space above.
        EXPECT_TRUE(shown.contains(strLine.substr(0, strLine.find('='))))
            << strLine << " is missing from the example";
    }
    // And each setting of the table kestrind takes, by the name its file
    // writes, whether or not a server writes it.
    for (const Setting& row : kestrin::host::SettingsTable()) {
        // Catches a setting that kEveryFlag does not give, which the comparison with the written
        // file cannot see. Rows for the console alone do not belong in kestrind's example.
        if (row.IsTakenBy(HostProgram::Kestrind)) {
            EXPECT_TRUE(shown.contains(std::string(row.NameOn(HostProgram::Kestrind))))
                << row.NameOn(HostProgram::Kestrind) << " is missing from the example";
        }
    }
}

// A row must say what a reload does with its setting: one that leaves it out
// does not compile.
template <typename Row>
constexpr bool kRowWithoutReload = requires {
    Row{.key = "k", .takenBy = TakenBy::Both};
};
// The counterpart that has to compile. Without it the first check could hold for the wrong reason,
// for example because a member was renamed. Row is a template parameter so that an expression that
// does not compile makes the value false; with the type written out it would be an error.
template <typename Row>
constexpr bool kRowWithReload = requires {
    Row{.key = "k", .takenBy = TakenBy::Both, .onReload = OnReload::Applies};
};
// A reload field given a default value in the table's row type would make this fail, and with it
// the guarantee that each new row states its choice.
static_assert(!kRowWithoutReload<Setting>);
static_assert(kRowWithReload<Setting>);

// Reads a file byte by byte into a string. A file that cannot be opened gives an empty string and
// no error, so the callers have to check what they got before they draw conclusions from it.
std::string ReadText(const char* pszPath) {
    std::ifstream file(pszPath);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// One row of the table, named for its key.
struct TableRow {
    // Points into the settings table and owns nothing, so the table has to outlive the tests made
    // from it.
    const Setting* pSetting;
};

// gtest finds this function through the namespace of TableRow and prints the key in its output,
// where it would otherwise show the bytes of the pointer.
void PrintTo(const TableRow& row, std::ostream* pOut) {
    *pOut << row.pSetting->key;
}

// Supplies the parameters for the tests per setting, so a row added to the table is checked
// without a change here.
std::vector<TableRow> TableRows() {
    std::vector<TableRow> rows;
    for (const Setting& setting : kestrin::host::SettingsTable()) {
        // The loop variable is a reference, so this is the address of the table's row. With a copy
        // in its place, the pointer would dangle after the loop step.
        rows.push_back({&setting});
    }
    return rows;
}

// Gives the tests below the table row they are run for. Each of them is run once per row, and the
// instantiation further down names the run after the row's key.
class HostSettingsRow : public ::testing::TestWithParam<TableRow> {
  protected:
    const Setting& Row() const { return *GetParam().pSetting; }
};

// kestrind's manual tells every flag of kestrind, a switch by both its names.
TEST_P(HostSettingsRow, IsInTheManual) {
    // A setting for the console alone has no place in kestrind's manual, so the run is reported as
    // skipped, not as passed.
    if (!Row().IsTakenBy(HostProgram::Kestrind)) {
        GTEST_SKIP() << "not a flag of kestrind";
    }
    // Read on first use and kept, since this test runs once for each row in the same process.
    static const std::string strManual = ReadText(KESTRIND_MANUAL);
    // An unreadable manual is told as such here and not as a missing flag.
    ASSERT_FALSE(strManual.empty()) << KESTRIND_MANUAL;
    // A row may have two names, one for each direction of a switch. The negation is empty for a
    // row without a second name and is passed over.
    for (const std::string_view name : {Row().key, Row().negation}) {
        if (name.empty()) {
            continue;
        }
        // The flag has to be followed by a backquote, a space or an equals sign. Without that, the
        // mention of --allow-read would count as one of --allow.
        const std::regex told("`--" + std::string(name) + "[` =]");
        EXPECT_TRUE(std::regex_search(strManual, told))
            << "`--" << name << "` is missing from " << KESTRIND_MANUAL;
    }
}

// kestrind's defaults against the readings that set each setting away from
// them: the whole command line, and --single-port, which takes no range.
std::vector<Settings> ReadingsAwayFromTheDefaults() {
    // Two readings are needed because --single-port and --port-range refuse each other on one
    // command line, so no single reading can set both.
    std::vector<Settings> readings;
    for (const std::vector<std::string>& args :
         {kEveryFlag, std::vector<std::string>{"--single-port"}}) {
        const Parsed parsed = Parse(HostProgram::Kestrind, args);
        // The assertion that ends a test needs a function without a return value. This one records
        // the failure and lets the function return its list.
        EXPECT_FALSE(parsed.exitStatus.has_value()) << parsed.strErr;
        readings.push_back(parsed.settings);
    }
    return readings;
}

// A reload that changes the setting either serves the next requests with
// it, or keeps the old value and names it as taking a restart.
TEST_P(HostSettingsRow, AReloadAppliesItOrNamesItAsTakingARestart) {
    const OnReload eOnReload = Row().onReload;
    // Rules out a value beyond the two that the branches below handle; without this check it would
    // be treated as Applies.
    ASSERT_TRUE(eOnReload == OnReload::Applies || eOnReload == OnReload::Restart);
    const Settings started = kestrin::host::DefaultSettings(HostProgram::Kestrind);
    const std::vector<Settings> readings = ReadingsAwayFromTheDefaults();
    // Takes the first reading whose value for this row differs from the default. Most of the
    // comparison is left to the row itself, which knows its own setting, so this test needs no
    // list of fields.
    const auto next = std::ranges::find_if(
        readings, [this, &started](const Settings& s) { return Row().value.differs(started, s); });
    // Guards the reads through next below. A new setting missing from both readings fails here
    // instead of passing without a check.
    ASSERT_NE(next, readings.end())
        << "no reading sets " << Row().key << " away from its default: give it in kEveryFlag";

    const std::vector<std::string_view> restart =
        kestrin::host::ChangesThatTakeARestart(started, *next);
    // Changes are listed by the name kestrind uses, which can be the negation of a switch, so the
    // row's key is not enough to find them.
    const bool bNamed =
        std::ranges::find(restart, Row().NameOn(HostProgram::Kestrind)) != restart.end();
    // Starts as a copy of the settings the server was started with, as a running server would have
    // them, and takes over what may change without a restart.
    Settings running = started;
    kestrin::host::TakeReloadable(*next, running);
    if (eOnReload == OnReload::Restart) {
        EXPECT_TRUE(bNamed);
        // Keeping the old value matters as much as naming the setting: if it were taken over here,
        // the next reload would compare equal and stop asking for the restart.
        EXPECT_FALSE(Row().value.differs(running, started)) << "the running server took it";
    } else {
        EXPECT_FALSE(bNamed);
        // The running settings have to match the new reading itself, so a value that merely moved
        // away from the default is not enough.
        EXPECT_FALSE(Row().value.differs(running, *next)) << "the running server kept the old";
    }
}

// The example's paragraphs by the keys they show: a paragraph is the run of
// comment and key lines between two blank ones.
std::map<std::string, std::string> ExampleParagraphs() {
    std::ifstream example(KESTRIND_EXAMPLE_CONFIG);
    // Like the expression used on the example earlier, but it captures the name alone, since the
    // values are not needed here.
    const std::regex commentedKey("#([a-z0-9-]+) = .*");
    std::map<std::string, std::string> byKey;
    std::string strParagraph;
    std::vector<std::string> keys;
    // Ends the current paragraph: its text is stored under each key seen in it, and both
    // collections are emptied for the next one. A paragraph without keys is dropped. If a key is
    // shown in two paragraphs, the later one is kept.
    const auto close = [&] {
        for (const std::string& strKey : keys) {
            byKey[strKey] = strParagraph;
        }
        keys.clear();
        strParagraph.clear();
    };
    // Key lines are part of the paragraph's text as well as being collected. Blank lines separate
    // paragraphs and belong to none, and several in a row do no harm because closing an empty
    // paragraph stores nothing.
    for (std::string strLine; std::getline(example, strLine);) {
        if (strLine.empty()) {
            close();
            continue;
        }
        strParagraph += strLine + "\n";
        if (std::smatch match; std::regex_match(strLine, match, commentedKey)) {
            keys.push_back(match[1].str());
        }
    }
    // The last paragraph need not be followed by a blank line, so without this call its keys would
    // be lost.
    close();
    return byKey;
}

// The example says "Needs a restart" of the settings that take one, and of
// no other.
TEST_P(HostSettingsRow, TheExampleSaysWhetherItTakesARestart) {
    // Built once and shared by the runs for the other rows.
    static const std::map<std::string, std::string> paragraphs = ExampleParagraphs();
    const auto found = paragraphs.find(std::string(Row().NameOn(HostProgram::Kestrind)));
    // Guards the read of the found paragraph. It also fails for a key whose line is not written in
    // the form the paragraph reader looks for.
    ASSERT_NE(found, paragraphs.end()) << "not in " << KESTRIND_EXAMPLE_CONFIG;
    // Compares two truths, so a paragraph fails both when it lacks the words and when it has them
    // without need. Keys that share a paragraph share its words, so a setting that takes a restart
    // and one that does not have to stand in separate paragraphs.
    EXPECT_EQ(found->second.find("Needs a restart") != std::string::npos,
              Row().onReload == OnReload::Restart)
        << found->second;
}

// The manual's reload passage names each key kestrind reads again either
// among those that apply to the next request or among those that need a
// restart.
TEST_P(HostSettingsRow, TheManualSaysWhatAReloadDoesWithIt) {
    static const std::string strManual = ReadText(KESTRIND_MANUAL);
    // The three searches are chained, each starting where the one before found its text, so the
    // passage has to keep this order: the heading, the settings that apply, then those that need a
    // restart.
    const std::size_t nReload = strManual.find("**Reload.**");
    const std::size_t nApply = strManual.find("apply to the next request", nReload);
    const std::size_t nRestart = strManual.find("need a restart", nApply);
    // One check covers the three searches: a search that starts from npos finds nothing, so a
    // missing heading or first phrase makes the last result npos too.
    ASSERT_NE(nRestart, std::string::npos) << "no reload passage in " << KESTRIND_MANUAL;
    // Goes back from the phrase to the blank line before it, the start of the paragraph that lists
    // the settings needing a restart. Text between the two lists is thereby left out of both.
    const std::size_t nRestartFrom = strManual.rfind("\n\n", nRestart);
    // From the heading up to the first phrase, so the keys have to be named ahead of the words
    // that say they apply.
    const std::string strApply = strManual.substr(nReload, nApply - nReload);
    const std::string strRestart = strManual.substr(nRestartFrom, nRestart - nRestartFrom);
    // Put together piece by piece: GCC 12 at -O3 takes "`" + name for an
    // overlapping copy.
    std::string strKey(1, '`');
    // The backquotes on both sides keep one key from being found inside another, such as allow in
    // allow-read. The manual has to name the keys here without the leading dashes.
    strKey.append(Row().NameOn(HostProgram::Kestrind)).append(1, '`');
    const bool bRestart = Row().onReload == OnReload::Restart;
    // Together with the next check this asks for the key in exactly one of the two lists: being in
    // both fails, and so does being in neither.
    EXPECT_EQ(strApply.find(strKey) != std::string::npos, !bRestart) << strApply;
    EXPECT_EQ(strRestart.find(strKey) != std::string::npos, bRestart) << strRestart;
}

INSTANTIATE_TEST_SUITE_P(Table, HostSettingsRow, ::testing::ValuesIn(TableRows()),
                         [](const ::testing::TestParamInfo<TableRow>& setting) {
                             std::string strName(setting.param.pSetting->key);
                             // gtest does not take a hyphen in a test's name, so blksize-max runs
                             // as blksize_max. The names have to stay different from one another
                             // after this change.
                             std::ranges::replace(strName, '-', '_');
                             return strName;
                         });

// Of two readings that differ in every setting, a reload names exactly those
// the table marks as taking a restart, in its order; one that changes
// nothing names none.
TEST(HostSettingsReload, NamesTheSettingsThatTakeARestartInTheTablesOrder) {
    // Compares the defaults with a reading away from them, in one step for the whole table, where
    // the test per row looks at a single setting.
    const Settings started = kestrin::host::DefaultSettings(HostProgram::Kestrind);
    Settings next = Parse(HostProgram::Kestrind, kEveryFlag).settings;
    // Set by hand because the command line refuses --single-port beside the --port-range in
    // kEveryFlag, and each setting has to differ for the full list to be expected.
    next.network.bSinglePort = true;
    std::vector<std::string_view> expected;
    for (const Setting& row : kestrin::host::SettingsTable()) {
        // The expected names are gathered from the table in its own order, and comparing the two
        // vectors checks that order along with the names.
        if (row.onReload == OnReload::Restart) {
            expected.push_back(row.NameOn(HostProgram::Kestrind));
        }
    }
    EXPECT_EQ(kestrin::host::ChangesThatTakeARestart(started, next), expected);
    // Comparing the settings with themselves shows that a name is listed because of a change, not
    // because of its mark in the table.
    EXPECT_TRUE(kestrin::host::ChangesThatTakeARestart(next, next).empty());
    Settings running = started;
    kestrin::host::TakeReloadable(next, running);
    // After the takeover, whatever now differs from the start is a setting that applies at once. A
    // name listed here would mean that one needing a restart had slipped through.
    EXPECT_TRUE(kestrin::host::ChangesThatTakeARestart(started, running).empty());
}

// The values in the file differ from both the flags and the defaults for port and writes, so each
// possible source gives a result of its own.
TEST(HostSettingsFile, TheCommandLineWinsWhereverItStands) {
    TempDir dir;
    const std::string strFile =
        dir.Write("kestrind.toml", "port = 69\nwrites = \"replace\"\nno-options = true\n");
    // The same flags stand once after --config and once before it. If the file were applied at the
    // moment its flag is met, the second order would let the file overwrite the flags.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--config", strFile, "--port", "6969", "--writes", "off", "--options"},
             {"--port", "6969", "--writes", "off", "--options", "--config", strFile}}) {
        const Parsed parsed = Parse(HostProgram::Kestrind, args);
        ASSERT_FALSE(parsed.exitStatus.has_value()) << parsed.strErr;
        EXPECT_EQ(parsed.settings.nPort, 6969);
        EXPECT_EQ(parsed.settings.policy.eWrites, ServerPolicy::WriteMode::Off);
        // The file uses the name no-options and the command line the opposite name. They are one
        // setting, so the command line has to win across the two names.
        EXPECT_TRUE(parsed.settings.policy.bOptions);
    }
    // What the command line leaves alone comes from the file.
    const Parsed fileOnly = Parse(HostProgram::Kestrind, {"--config", strFile});
    // Shows that the file was read at all; without it the checks above could hold with the file
    // ignored.
    EXPECT_EQ(fileOnly.settings.nPort, 69);
    EXPECT_EQ(fileOnly.settings.policy.eWrites, ServerPolicy::WriteMode::Replace);
    EXPECT_FALSE(fileOnly.settings.policy.bOptions);
}

// The console reads kestrind's file: the keys it shares mean the same, the
// ones only kestrind takes are passed over, a misspelt one stops it too.
TEST(HostSettingsFile, TheConsoleReadsTheServersFile) {
    TempDir dir;
    // root and workers are settings of kestrind alone; port and options are shared. Both kinds are
    // in one file, as in one written for the server.
    const std::string strFile = dir.Write(
        "kestrind.toml", "root = \"/srv/tftp\"\nworkers = 8\nport = 6969\noptions = true\n");
    const Parsed console = Parse(HostProgram::Dispens, {"--config", strFile});
    ASSERT_FALSE(console.exitStatus.has_value()) << console.strErr;
    EXPECT_EQ(console.settings.nPort, 6969);
    EXPECT_TRUE(console.settings.policy.bOptions);
    // The file's root leaves no trace in the console's settings; the value is passed over and not
    // stored.
    EXPECT_EQ(console.settings.strRoot, "");
    // Passing over kestrind's keys must not turn into passing over unknown ones: wrkers is a key
    // of neither host.
    const Parsed misspelt =
        Parse(HostProgram::Dispens, {"--config", dir.Write("bad.toml", "wrkers = 8\n")});
    EXPECT_EQ(misspelt.exitStatus, 2);
    // The file is TOML for both: a key of kestrind's the console passes over
    // is still read as TOML, and a shared key takes the same type.
    const struct {
        // The whole file. The faults in the first two stand in keys that the console would
        // otherwise skip.
        const char* pszContent;
        // The expected message from the colon after the file's path on, with its line break. In
        // the last row the range starts at 1, while the same mistake on kestrind is told with a
        // range from 0.
        const char* pszLine;
    } bad[] = {
        {"port = 6969\nroot = /srv/tftp\n",
         ":2: key root: /srv/tftp is not a TOML value: put a string in quotes (\"/srv/tftp\"); "
         "numbers and true or false stand bare\n"},
        {"workers = 2\nworkers = 4\n",
         ":2: key workers: given twice (first on line 1): give each key once\n"},
        {"port = \"6969\"\n",
         ":1: key port: \"6969\" is a string; give a number from 1 to 65535\n"},
    };
    for (const auto& c : bad) {
        // The same file name is used for each round, so the expected path differs from the others
        // in nothing but the message behind it.
        const std::string strBad = dir.Write("bad.toml", c.pszContent);
        const Parsed parsed = Parse(HostProgram::Dispens, {"--config", strBad});
        EXPECT_EQ(parsed.exitStatus, 2) << c.pszContent;
        EXPECT_EQ(parsed.strErr, "dispens: " + strBad + c.pszLine);
    }
}

// What TOML allows reads as it means: a "#" inside quotes, comments after
// values, literal strings and quoted keys, arrays over several lines with a
// trailing comma, an empty array, a size as a bare number of bytes, either
// name of a switch.
TEST(HostSettingsFile, ReadsTheFileAsTomlMeansIt) {
    // One file with many forms of TOML in it. Each value is checked by what it means, so a reader
    // that cut lines at the # sign or took the file line by line would fail.
    TempDir dir;
    const std::string strFile = dir.Write("kestrind.toml",
                                          "root = \"/srv/tftp #1\"  # where the images are\n"
                                          "'writes' = 'create'\n"
                                          "max-upload = 1048576\n"
                                          "address = [\n"
                                          "  \"127.0.0.1\",  # loopback\n"
                                          "  \"::1\",\n"
                                          "]\n"
                                          "allow = []\n"
                                          "deny = [\"192.0.2.7\"]\n"
                                          "options = false\n"
                                          "ipv4-only = true\n"
                                          "port = 0x45\n"
                                          "metrics = \"9100\"\n");
    const Parsed parsed = Parse(HostProgram::Kestrind, {"--config", strFile});
    ASSERT_FALSE(parsed.exitStatus.has_value()) << parsed.strErr;
    const Settings& s = parsed.settings;
    // The # inside the quotes belongs to the path; the one after the closing quote starts a
    // comment.
    EXPECT_EQ(s.strRoot, "/srv/tftp #1");
    EXPECT_EQ(s.policy.eWrites, ServerPolicy::WriteMode::Create);
    // A bare number counts bytes: 1048576 is what 1M in quotes would give.
    EXPECT_EQ(s.policy.nMaxUpload, 1048576U);
    EXPECT_EQ(s.network.vecAddresses, (std::vector<std::string>{"127.0.0.1", "::1"}));
    // The empty array for allow adds no rule, so the single one comes from deny.
    EXPECT_EQ(s.network.access.Rules().size(), 1U);
    EXPECT_FALSE(s.policy.bOptions);
    EXPECT_FALSE(s.network.bDualStack);
    // 0x45 is 4 * 16 + 5 = 69. The file follows TOML's number forms, although the command line
    // takes decimal numbers alone.
    EXPECT_EQ(s.nPort, 69);
    EXPECT_EQ(s.strMetrics, "9100");
}

// One configuration file that has to stop the start, with the message expected for it.
struct BadFileCase {
    const char* name;
    // The complete text of the file. Where a row places a comment or a blank line ahead of the
    // fault, the expected line number shows that those are counted.
    std::string strContent;
    // The line told after "kestrind: FILE:", whole.
    std::string strLine;
};

// Holds no state; each run writes its own file into a temporary directory.
class HostSettingsBadFile : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(HostSettingsBadFile, StopsWithStatusTwoAndOneLineNamingFileLineAndKey) {
    TempDir dir;
    const std::string strFile = dir.Write("kestrind.toml", GetParam().strContent);
    // The command line gives a correct port beside the file. In rows such as out_of_range that
    // flag would replace the file's value anyway, yet the fault in the file still has to stop the
    // start.
    const Parsed parsed = Parse(HostProgram::Kestrind, {"--config", strFile, "--port", "69"});
    EXPECT_EQ(parsed.exitStatus, 2);
    // Unlike a refused flag, a refused file gets no hint about --help at the end; the path and
    // line tell where to look.
    EXPECT_EQ(parsed.strErr, "kestrind: " + strFile + ":" + GetParam().strLine + "\n");
    EXPECT_EQ(parsed.strOut, "");
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostSettingsBadFile,
    ::testing::Values(
        BadFileCase{"unknown_key", "# the port\nport = 69\n\nprot = 69\n",
                    "4: unknown key prot: the keys are the long flags' names without the dashes "
                    "(see --help)"},
        BadFileCase{"flag_that_is_no_key", "help = true\n",
                    "1: unknown key help: the keys are the long flags' names without the dashes "
                    "(see --help)"},
        BadFileCase{"out_of_range", "port = 65536\n",
                    "1: key port: '65536' is not a number from 0 to 65535"},
        BadFileCase{"wrong_type", "workers = \"many\"\n",
                    "1: key workers: \"many\" is a string; give a number from 1 to 1024"},
        BadFileCase{"bad_word", "writes = \"on\"\n",
                    "1: key writes: 'on' is not a write mode: give off, create or replace"},
        BadFileCase{"two_values", "port = [69, 70]\n", "1: key port: give one value"},
        BadFileCase{"not_toml", "<?xml version=\"1.0\"?>\n",
                    "1: not TOML: expected keys, tables, whitespace or comments, saw '<'"},
        BadFileCase{"no_equals", "port 69\n", "1: key port: not TOML: give key = value"},
        BadFileCase{"section", "[kestrind]\nport = 69\n",
                    "1: section [kestrind]: the keys stand at the top of the file, without "
                    "sections"},
        // The file is TOML: what a TOML reader refuses, and each key of the
        // type its setting takes, told at the key's line.
        BadFileCase{"section_after_keys", "port = 69\n\n[kestrind] # mine\nport = 69\n",
                    "3: section [kestrind]: the keys stand at the top of the file, without "
                    "sections"},
        BadFileCase{"array_of_tables", "[[kestrind]]  # the server's\nport = 69\n",
                    "1: section [[kestrind]]: the keys stand at the top of the file, without "
                    "sections"},
        BadFileCase{"dotted_key", "kestrind.port = 69\n",
                    "1: unknown key kestrind: the keys are the long flags' names without the "
                    "dashes (see --help)"},
        BadFileCase{"unquoted_string", "# served\nroot = /srv/tftp\n",
                    "2: key root: /srv/tftp is not a TOML value: put a string in quotes "
                    "(\"/srv/tftp\"); numbers and true or false stand bare"},
        BadFileCase{"unquoted_size", "max-upload = 64M # at most\n",
                    "1: key max-upload: 64M is not a TOML value: put a string in quotes "
                    "(\"64M\"); numbers and true or false stand bare"},
        BadFileCase{"unquoted_port_range", "port-range = 1000:2000\n",
                    "1: key port-range: 1000:2000 is not a TOML value: put a string in quotes "
                    "(\"1000:2000\"); numbers and true or false stand bare"},
        BadFileCase{"no_closing_quote", "port = 69\nroot = \"/srv/tftp\nworkers = 2\n",
                    "2: key root: \"/srv/tftp has no closing quote: end the string with \" on "
                    "the same line"},
        BadFileCase{"key_twice", "port = 69\nworkers = 2\n# again\nport = 70\n",
                    "4: key port: given twice (first on line 1): give each key once"},
        BadFileCase{"quoted_key_twice", "port = 69\n\"port\" = 70\n",
                    "2: key port: given twice (first on line 1): give each key once"},
        BadFileCase{"empty_string", "port = 69\nroot = \"\"\n",
                    "2: key root: \"\" is empty; leave the key out for its default"},
        BadFileCase{"empty_item", "address = [\"127.0.0.1\", \"\"]\n",
                    "1: key address: \"\" is empty; leave it out"},
        BadFileCase{"array_left_open", "port = 69\nallow = [\n  \"192.0.2.0/24\",\n",
                    "3: key allow: not TOML: encountered end-of-file"},
        BadFileCase{"garbage_after_an_array", "allow = [\"192.0.2.0/24\"]\n<?xml?>\n",
                    "2: not TOML: expected keys, tables, whitespace or comments, saw '<'"},
        BadFileCase{"switch_by_both_names", "no-options = true\nport = 69\noptions = true\n",
                    "3: key options: sets what no-options on line 1 sets: give one of the two"},
        BadFileCase{"string_for_a_number", "# kestrind\n\nport = \"16993\"\n",
                    "3: key port: \"16993\" is a string; give a number from 0 to 65535"},
        BadFileCase{"boolean_for_a_number", "blksize-max = true\n",
                    "1: key blksize-max: true is a boolean; give a number from 8 to 65464"},
        BadFileCase{"fraction_for_a_number", "rto-min = 2.5\n",
                    "1: key rto-min: 2.5 is a number with a fraction; give a number from 1 to "
                    "600000"},
        BadFileCase{"table_for_a_number", "port = { value = 69 }\n",
                    "1: key port: { value = 69 } is a table; give a number from 0 to 65535"},
        BadFileCase{"number_for_a_string", "user = 1000\n",
                    "1: key user: 1000 is a number; give a string in quotes"},
        BadFileCase{"number_for_a_word", "writes = 0\n",
                    "1: key writes: 0 is a number; give a string in quotes"},
        BadFileCase{"number_for_a_port_range", "port-range = 1000\n",
                    "1: key port-range: 1000 is a number; give a range in quotes: \"LOW:HIGH\""},
        BadFileCase{"boolean_for_a_size", "max-upload = true\n",
                    "1: key max-upload: true is a boolean; give a number of bytes, or a size in "
                    "quotes with K, M or G (\"64M\")"},
        BadFileCase{"string_for_a_switch", "options = \"yes\"\n",
                    "1: key options: \"yes\" is a string; give true or false"},
        BadFileCase{"number_for_a_switch", "single-port = 1\n",
                    "1: key single-port: 1 is a number; give true or false"},
        BadFileCase{"array_for_a_string", "root = [\"/srv/tftp\"]\n",
                    "1: key root: give one value"},
        BadFileCase{"string_for_a_list", "address = \"192.0.2.1\"\n",
                    "1: key address: \"192.0.2.1\" is a string; give an array of strings in "
                    "quotes ([\"...\", ...])"},
        BadFileCase{"numbers_for_prefixes", "allow = [\n  \"192.0.2.0/24\",\n  24,\n]\n",
                    "3: key allow: 24 is a number; give an array of strings in quotes "
                    "([\"...\", ...])"},
        BadFileCase{"bad_prefix_told_at_its_line",
                    "deny = [\n  \"192.0.2.0/24\",\n  \"192.0.2.1/8\",\n]\n",
                    "3: key deny: '192.0.2.1/8' is not a prefix: give an address, or one with "
                    "/BITS and no host bits set (192.0.2.0/24, 2001:db8::/32)"}),
    kestrin::test::CaseName());

// Two ways a path can fail: a file that does not exist, and a directory, which on some systems can
// be opened but not read. Both have to stop the start, since going on with the defaults would
// ignore what was asked for.
TEST(HostSettingsFile, AFileItCannotReadStopsTheStart) {
    TempDir dir;
    for (const std::string& strPath : {dir / "missing.toml", dir.Path().string()}) {
        const Parsed parsed = Parse(HostProgram::Kestrind, {"--config", strPath});
        EXPECT_EQ(parsed.exitStatus, 2);
        // The comparison ends at the colon after the path. The reason that follows is left open,
        // because it differs between the two cases.
        EXPECT_TRUE(parsed.strErr.starts_with("kestrind: cannot read the configuration file " +
                                              strPath + ": "))
            << parsed.strErr;
    }
}

}  // namespace
