#include "host/HostSettings.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <regex>
#include <sstream>
#include <vector>

#include "host/MetricsEndpoint.h"
#include "host/WriteControls.h"
#include "kestrin/platform/SocketAddress.h"

namespace kestrin::host {

namespace {

constexpr int kMaxWorkers = 1024;
constexpr std::size_t kDefaultMaxTransfers = 4096;

// The help's groups, in the order the README tells them.
constexpr const char* kServing = "Serving";
constexpr const char* kOptions = "TFTP options";
constexpr const char* kNetwork = "Network";
constexpr const char* kUploads = "Uploads";
constexpr const char* kPrivileges = "Privileges";
constexpr const char* kLogging = "Logging";
constexpr const char* kService = "Service";
constexpr const char* kGeneral = "General";

const char* ProgramName(HostProgram eHost) {
    return eHost == HostProgram::Kestrind ? "kestrind" : "dispens";
}

// A decimal number within [nMin, nMax], rewritten to its plain form: CLI11
// itself would read "010" as octal and "0x45" as hex, which a port or a
// block size never is.
CLI::Validator Within(long long nMin, long long nMax) {
    return {[nMin, nMax](std::string& text) {
                long long nValue = 0;
                const char* pEnd = text.data() + text.size();
                const auto [pStop, ec] = std::from_chars(text.data(), pEnd, nValue);
                if (text.empty() || ec != std::errc() || pStop != pEnd || nValue < nMin ||
                    nValue > nMax) {
                    return "'" + text + "' is not a number from " + std::to_string(nMin) + " to " +
                           std::to_string(nMax);
                }
                text = std::to_string(nValue);
                return std::string();
            },
            std::string()};
}

CLI::Validator WriteModeWord() {
    return {[](std::string& text) {
                const auto mode = ParseWriteMode(text);
                if (!mode) {
                    return "'" + text + "' is not a write mode: give off, create or replace";
                }
                text = std::to_string(static_cast<int>(*mode));
                return std::string();
            },
            std::string()};
}

CLI::Validator LogFormatWord() {
    return {[](std::string& text) {
                if (text == "blocks" || text == "json") {
                    text = std::to_string(
                        static_cast<int>(text == "json" ? LogFormat::Json : LogFormat::Blocks));
                    return std::string();
                }
                return "'" + text + "' is not a log format: give blocks or json";
            },
            std::string()};
}

CLI::Validator UploadSize() {
    return {[](std::string& text) {
                const auto size = ParseSize(text);
                if (!size) {
                    return "'" + text +
                           "' is not a size: give a number of bytes, or with K, M or G";
                }
                text = std::to_string(*size);
                return std::string();
            },
            std::string()};
}

CLI::Validator Address() {
    return {[](std::string& text) {
                if (!platform::SocketAddress::Parse(text)) {
                    return "'" + text +
                           "' is not an IPv4 or IPv6 address of this host's form (ADDR%IFNAME "
                           "for a link-local one, with an interface this host has)";
                }
                return std::string();
            },
            std::string()};
}

CLI::Validator MetricsAddress() {
    return {[](std::string& text) {
                if (!ParseMetricsEndpoint(text)) {
                    return "'" + text + "' is not an address to serve metrics on: give PORT, " +
                           "ADDR:PORT or [IPV6]:PORT";
                }
                return std::string();
            },
            std::string()};
}

CLI::Validator Prefix() {
    return {[](std::string& text) {
                AccessList probe;
                if (!probe.Add(AccessList::Action::Deny, text)) {
                    return "'" + text +
                           "' is not a prefix: give an address, or one with /BITS and no host "
                           "bits set (192.0.2.0/24, 2001:db8::/32)";
                }
                return std::string();
            },
            std::string()};
}

// "LOW:HIGH", 1 <= LOW <= HIGH <= 65535.
std::optional<std::pair<std::uint16_t, std::uint16_t>> ParsePortRange(std::string_view text) {
    const auto nColon = text.find(':');
    if (nColon == std::string_view::npos) {
        return std::nullopt;
    }
    unsigned nLow = 0;
    unsigned nHigh = 0;
    const char* pEnd = text.data() + text.size();
    const auto low = std::from_chars(text.data(), text.data() + nColon, nLow);
    const auto high = std::from_chars(text.data() + nColon + 1, pEnd, nHigh);
    if (low.ec != std::errc() || low.ptr != text.data() + nColon || high.ec != std::errc() ||
        high.ptr != pEnd || nColon == 0 || nLow < 1 || nLow > nHigh || nHigh > 65535) {
        return std::nullopt;
    }
    return std::make_pair(static_cast<std::uint16_t>(nLow), static_cast<std::uint16_t>(nHigh));
}

// The classic synopsis first, built from the declarations so that a new flag
// appears in it; then what the program does, then the flags by group.
class HelpFormatter : public CLI::Formatter {
  public:
    HelpFormatter(std::string strSummary) : m_strSummary(std::move(strSummary)) {}

    std::string make_help(const CLI::App* pApp, std::string strName,
                          CLI::AppFormatMode eMode) const override {
        // One blank line between groups, not CLI11's two.
        static const std::regex blankLines("\n\n\n+");
        return make_usage(pApp, strName) + m_strSummary +
               std::regex_replace(make_groups(pApp, eMode), blankLines, "\n\n");
    }

    std::string make_usage(const CLI::App* pApp, std::string strName) const override {
        std::string strUsage = "Usage: " + strName;
        const std::string strIndent(strUsage.size(), ' ');
        std::size_t nLineStart = 0;
        for (const CLI::Option* pOption : pApp->get_options()) {
            std::string strItem = "[" + pOption->get_name();
            if (!pOption->get_type_name().empty()) {
                strItem += " " + pOption->get_type_name();
            }
            strItem += "]";
            if (strUsage.size() - nLineStart + 1 + strItem.size() > 79) {
                strUsage += "\n" + strIndent;
                nLineStart = strUsage.size() - strIndent.size();
            }
            strUsage += " " + strItem;
        }
        return strUsage + "\n";
    }

    // The flag's names, without the values a negating name carries.
    std::string make_option_name(const CLI::Option* pOption, bool bPositional) const override {
        static const std::regex flagValue(R"(\{[^}]*\})");
        static const std::regex comma(",");
        return std::regex_replace(
            std::regex_replace(CLI::Formatter::make_option_name(pOption, bPositional), flagValue,
                               ""),
            comma, ", ");
    }

    // Each option's text says what it takes; the defaults are in the help.
    std::string make_option_opts(const CLI::Option* pOption) const override {
        return pOption->get_type_name().empty() ? std::string() : " " + pOption->get_type_name();
    }

  private:
    std::string m_strSummary;
};

// Where and to whom a host serves; the same on both, but for the defaults
// each host's help names.
void DeclareNetworkFlags(CLI::App& app, HostProgram eHost, NetworkPolicy& network) {
    const bool bServer = eHost == HostProgram::Kestrind;
    app.add_option("--address", network.vecAddresses,
                   "serve on this address only (IPv4 or IPv6, ADDR%IFNAME\n"
                   "for a link-local one); repeat for more (default: all)")
        ->type_name("ADDR")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(Address())
        ->group(kNetwork);
    if (bServer) {
        app.add_flag("--ipv4-only{false},--dual-stack{true}", network.bDualStack,
                     "serve IPv4 alone on every IPv4 address; --dual-stack:\n"
                     "IPv6 and IPv4 on one socket (the default, where the host\n"
                     "has IPv6)")
            ->default_function(
                [&network] { return std::string(network.bDualStack ? "false" : "true"); })
            ->group(kNetwork);
        app.add_flag("--reply-from-any{false},--reply-from-arrival{true}",
                     network.bReplyFromArrival,
                     "let routing pick each reply's source address; the\n"
                     "default answers from the address the request was sent to")
            ->default_function(
                [&network] { return std::string(network.bReplyFromArrival ? "false" : "true"); })
            ->group(kNetwork);
    } else {
        app.add_flag("--dual-stack{true},--ipv4-only{false}", network.bDualStack,
                     "serve IPv6 and IPv4 on one socket; --ipv4-only: IPv4 alone\n"
                     "(the default)")
            ->default_function(
                [&network] { return std::string(network.bDualStack ? "true" : "false"); })
            ->group(kNetwork);
        app.add_flag("--reply-from-arrival{true},--reply-from-any{false}",
                     network.bReplyFromArrival,
                     "answer from the address each request was sent to;\n"
                     "--reply-from-any: let routing pick (the default)")
            ->default_function(
                [&network] { return std::string(network.bReplyFromArrival ? "true" : "false"); })
            ->group(kNetwork);
    }
    app.add_option_function<std::string>(
           "--port-range",
           [&network](const std::string& text) {
               const auto range = ParsePortRange(text);
               network.nPortLow = range->first;
               network.nPortHigh = range->second;
           },
           "take transfer ports from LOW to HIGH only, for a\n"
           "firewall; when all are in use a request gets ERROR 0")
        ->type_name("LOW:HIGH")
        ->check(CLI::Validator(
            [](std::string& text) {
                return ParsePortRange(text) ? std::string()
                                            : "'" + text +
                                                  "' is not a port range: give LOW:HIGH, from 1 "
                                                  "to 65535, LOW not above HIGH";
            },
            std::string()))
        ->group(kNetwork);
    app.add_flag("--single-port", network.bSinglePort,
                 "run every transfer on the service port, told apart by\n"
                 "the client's address and port, for NAT or a container\n"
                 "that publishes one port (not RFC 1350 behaviour)")
        ->default_function(
            [&network] { return std::string(network.bSinglePort ? "true" : "false"); })
        ->group(kNetwork);
    const struct {
        const char* pszFlag;
        AccessList::Action eAction;
        const char* pszHelp;
    } rules[] = {
        {"--allow", AccessList::Action::Allow,
         "serve clients in this prefix (192.0.2.0/24,\n"
         "2001:db8::/32); once any is given, clients no rule holds\n"
         "are refused"},
        {"--allow-read", AccessList::Action::AllowRead,
         "serve downloads, but no uploads, to clients in this prefix"},
        {"--deny", AccessList::Action::Deny,
         "refuse clients in this prefix (ERROR 2); of the rules that\n"
         "hold a client, the most specific prefix decides"},
    };
    for (const auto& rule : rules) {
        app.add_option_function<std::vector<std::string>>(
               rule.pszFlag,
               [&network, eAction = rule.eAction](const std::vector<std::string>& prefixes) {
                   for (const std::string& strPrefix : prefixes) {
                       network.access.Add(eAction, strPrefix);
                   }
               },
               rule.pszHelp)
            ->type_name("PREFIX")
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->check(Prefix())
            ->group(kNetwork);
    }
    app.add_option("--max-transfers", network.nMaxTransfers,
                   bServer ? "live transfers at most, 0 for no limit (default 4096, or\n"
                             "what the open-file limit holds); beyond it ERROR 0"
                           : "live transfers at most (default 0: no limit); beyond it\n"
                             "ERROR 0")
        ->type_name("N")
        ->transform(Within(0, 1000000))
        ->group(kNetwork);
    app.add_option("--max-per-client", network.nMaxPerClient,
                   "live transfers at most from one client address\n"
                   "(default 0: no limit); with --workers, in each worker")
        ->type_name("N")
        ->transform(Within(0, 1000000))
        ->group(kNetwork);
    app.add_flag("--answer-strangers", network.bAnswerStrangers,
                 "answer a datagram from another address or port on a\n"
                 "transfer's port with ERROR 5 (a few a second at most), as\n"
                 "RFC 1350 asks; by default they are ignored")
        ->default_function(
            [&network] { return std::string(network.bAnswerStrangers ? "true" : "false"); })
        ->group(kNetwork);
}

// The flags of both hosts. Each one is declared here only; a host takes the
// ones its program has.
void DeclareFlags(CLI::App& app, HostProgram eHost, Settings& settings) {
    const bool bServer = eHost == HostProgram::Kestrind;
    ServerPolicy& policy = settings.policy;
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    if (bServer) {
        app.add_option("--root", settings.strRoot, "directory to serve (default: the current one)")
            ->type_name("DIR")
            ->group(kServing);
    }
    app.add_option("--port", settings.nPort,
                   bServer ? "UDP port, 0 for any free port (default: the \"tftp\" service\n"
                             "entry, normally 69)"
                           : "UDP port (default: the \"tftp\" service entry, normally 69);\n"
                             "ports below 1024 need root or CAP_NET_BIND_SERVICE")
        ->type_name("N")
        ->transform(Within(bServer ? 0 : 1, 65535))
        ->default_function([&settings] {
            return settings.nPort < 0 ? std::string() : std::to_string(settings.nPort);
        })
        ->group(kServing);
    if (bServer) {
        app.add_option("--workers", settings.nWorkers,
                       "serve with N processes sharing the port (default 1);\n"
                       "give the number of cores for many clients at once")
            ->type_name("N")
            ->transform(Within(1, kMaxWorkers))
            ->group(kServing);
    }

    // One flag and its negation on both hosts, so that one configuration file
    // serves both; each host's help names the one that changes its default.
    if (bServer) {
        app.add_flag("--no-options{false},--options{true}", policy.bOptions,
                     "answer no TFTP options (blksize, timeout, tsize,\n"
                     "windowsize): 512-byte blocks in lock-step, the classic\n"
                     "timer and endings, for a device that mishandles an OACK;\n"
                     "--options: negotiate them (the default)")
            ->default_function(
                [&policy] { return std::string(policy.bOptions ? "false" : "true"); })
            ->group(kOptions);
    } else {
        app.add_flag("--options{true},--no-options{false}", policy.bOptions,
                     "negotiate TFTP options (blksize, timeout, tsize, windowsize)\n"
                     "with the clients that ask, as kestrind does by default;\n"
                     "--no-options: answer none (the default)")
            ->default_function(
                [&policy] { return std::string(policy.bOptions ? "true" : "false"); })
            ->group(kOptions);
    }
    app.add_option("--blksize-max", policy.nBlksizeMax,
                   "largest block size granted, 8-65464 (default 65464;\n"
                   "never more than fits the path's MTU)")
        ->type_name("N")
        ->transform(Within(8, 65464))
        ->group(kOptions);
    app.add_option("--windowsize-max", policy.nWindowsizeMax,
                   "largest window granted, 1-65535 (default 16)")
        ->type_name("N")
        ->transform(Within(1, 65535))
        ->group(kOptions);
    if (bServer) {
        app.add_option("--rto-min", policy.nRtoMinMs,
                       "shortest retransmission timeout, ms (default 250)")
            ->type_name("MS")
            ->transform(Within(1, 600000))
            ->group(kOptions);
        app.add_option("--rto-max", policy.nRtoMaxMs,
                       "longest retransmission timeout, ms (default 5000)")
            ->type_name("MS")
            ->transform(Within(1, 600000))
            ->group(kOptions);
    }

    DeclareNetworkFlags(app, eHost, settings.network);

    app.add_option("--writes", policy.eWrites,
                   bServer ? "what uploads may do: off (the default: every upload gets\n"
                             "ERROR 2), create (new files only; an existing name gets\n"
                             "ERROR 6) or replace (new files and existing ones)"
                           : "what uploads may do: off (every upload gets ERROR 2),\n"
                             "create (new files only; an existing name gets ERROR 6)\n"
                             "or replace (the default)")
        ->type_name("MODE")
        ->transform(WriteModeWord())
        ->default_function([&policy] { return std::string(WriteModeName(policy.eWrites)); })
        ->group(kUploads);
    app.add_option("--max-upload", policy.nMaxUpload,
                   "largest upload, in bytes or with K, M or G; a larger\n"
                   "one ends with ERROR 3 and the old file stays")
        ->type_name("SIZE")
        ->transform(UploadSize())
        ->default_function([&policy] {
            return policy.nMaxUpload == 0 ? std::string() : std::to_string(policy.nMaxUpload);
        })
        ->group(kUploads);

    if (bServer) {
        app.add_option("--user", settings.strUser,
                       "once the port is bound and the root open, serve as this\n"
                       "user (and its group, unless --group is given)")
            ->type_name("NAME")
            ->group(kPrivileges);
        app.add_option("--group", settings.strGroup, "serve as this group")
            ->type_name("NAME")
            ->group(kPrivileges);
    }

    if (bServer) {
        app.add_option("--log-format", settings.eLogFormat,
                       "blocks (the default): a request and a done block per\n"
                       "transfer; json: one JSON object per line at each\n"
                       "transfer's start and end and per refusal, to the journal\n"
                       "when standard output is the journal's")
            ->type_name("FORMAT")
            ->transform(LogFormatWord())
            ->default_function([&settings] {
                return std::string(settings.eLogFormat == LogFormat::Json ? "json" : "blocks");
            })
            ->group(kLogging);
    }

    if (bServer) {
        app.add_option("--metrics", settings.strMetrics,
                       "serve Prometheus metrics over HTTP on /metrics at\n"
                       "[ADDR:]PORT (ADDR: 127.0.0.1 unless given; default: off)")
            ->type_name("[ADDR:]PORT")
            ->transform(MetricsAddress())
            ->group(kService);
        app.add_flag("--no-systemd{false},--systemd{true}", settings.bServiceManager,
                     "bind the port and send no notifications even when systemd\n"
                     "passes a socket or a notify socket; --systemd: take them\n"
                     "(the default)")
            ->default_function(
                [&settings] { return std::string(settings.bServiceManager ? "false" : "true"); })
            ->group(kService);
    }

    app.add_option("--config", settings.strConfig,
                   "read the settings from this TOML file first (keys: the long\n"
                   "flags' names, as in share/doc/kestrind/kestrind.toml); the\n"
                   "command line wins over the file")
        ->type_name("FILE")
        ->configurable(false)
        ->group(kGeneral);
    app.set_help_flag("-h,--help", "show this help")->configurable(false)->group(kGeneral);
    app.add_flag("--version")
        ->description("show the version")
        ->configurable(false)
        ->group(kGeneral);
}

std::string Summary(HostProgram eHost) {
    if (eHost == HostProgram::Kestrind) {
        return "Serves DIR (default: the current directory) over TFTP on UDP port N\n"
               "(default: the \"tftp\" service entry, normally 69) on every IPv6 and IPv4\n"
               "address (or those --address names).\n"
               "Writes the log of every transfer to standard output. SIGINT or SIGTERM\n"
               "aborts the running transfers and stops the server.\n";
    }
    return "TFTP server console: serves the directory kept in its profile and shows\n"
           "the transfer log, the live transfers and the served directory.\n";
}

}  // namespace

Settings DefaultSettings(HostProgram eHost) {
    Settings settings;
    if (eHost == HostProgram::Kestrind) {
        // Options are on unless asked off: every client of the field asks
        // for them, and network-boot firmware crawls without them. Uploads
        // are off until the operator says what they may do.
        settings.policy.bOptions = true;
        settings.policy.eWrites = ServerPolicy::WriteMode::Off;
        // Provisioning networks are often IPv6 or both, and devices drop a
        // reply from another address than the one they asked.
        settings.network.bDualStack = true;
        settings.network.bReplyFromArrival = true;
        settings.network.nMaxTransfers = kDefaultMaxTransfers;
    } else {
        settings.policy.bOptions = false;
        settings.policy.eWrites = ServerPolicy::WriteMode::Replace;
    }
    return settings;
}

namespace {

// The parser of one host over settings; it refers to them as it lives.
std::unique_ptr<CLI::App> MakeParser(HostProgram eHost, Settings& settings) {
    auto pApp = std::make_unique<CLI::App>(std::string(), ProgramName(eHost));
    pApp->formatter(std::make_shared<HelpFormatter>(Summary(eHost)));
    pApp->get_formatter()->column_width(22);
    DeclareFlags(*pApp, eHost, settings);
    return pApp;
}

// Parses the arguments (without the program's name) into the settings; a
// CLI::ParseError says what was wrong.
void Parse(CLI::App& app, const std::vector<std::string>& args) {
    std::vector<const char*> argv{app.get_name().c_str()};
    for (const std::string& strArg : args) {
        argv.push_back(strArg.c_str());
    }
    app.parse(static_cast<int>(argv.size()), argv.data());
}

std::string Concat(std::initializer_list<std::string_view> parts) {
    std::string strText;
    for (const std::string_view part : parts) {
        strText += part;
    }
    return strText;
}

// The keys of the file as arguments, to go before the command line's, so
// that a flag given on both wins from the command line. Each line is read
// and its value checked on its own, so that a mistake names its line; a
// mistake is returned as the line to tell.
std::optional<std::string> ReadConfigFile(HostProgram eHost, const std::string& strPath,
                                          std::vector<std::string>& args) {
    std::ifstream file(strPath);
    if (!file) {
        return "cannot read the configuration file " + strPath + ": " + std::strerror(errno);
    }
    const CLI::ConfigTOML toml;
    int nLine = 0;
    for (std::string strLine; std::getline(file, strLine);) {
        ++nLine;
        const std::string strWhere = strPath + ":" + std::to_string(nLine) + ": ";
        const std::string strText = CLI::detail::trim_copy(strLine);
        if (strText.empty() || strText.front() == '#') {
            continue;
        }
        if (strText.front() == '[') {
            return Concat({strWhere, "section ", strText,
                           ": the keys stand at the top of the file, without sections"});
        }
        const std::size_t nEquals = strText.find('=');
        if (nEquals == std::string::npos || nEquals == 0) {
            return strWhere + "not TOML: give key = value";
        }
        std::istringstream lineStream(strText);
        const std::vector<CLI::ConfigItem> items = toml.from_config(lineStream);
        const std::string strKey = CLI::detail::trim_copy(strText.substr(0, nEquals));
        if (items.size() != 1 || items.front().inputs.empty()) {
            return Concat({strWhere, "key ", strKey, ": give one value"});
        }
        // Each host checks the key against its own flags; the console passes
        // over those only kestrind has, so that both read one file.
        Settings scratch = DefaultSettings(eHost);
        const auto pApp = MakeParser(eHost, scratch);
        const CLI::Option* pOption = pApp->get_option_no_throw("--" + strKey);
        if (pOption == nullptr || !pOption->get_configurable()) {
            Settings serverScratch = DefaultSettings(HostProgram::Kestrind);
            const auto pServer = MakeParser(HostProgram::Kestrind, serverScratch);
            const CLI::Option* pServerOption = pServer->get_option_no_throw("--" + strKey);
            if (eHost != HostProgram::Kestrind && pServerOption != nullptr &&
                pServerOption->get_configurable()) {
                continue;
            }
            return Concat({strWhere, "unknown key ", strKey,
                           ": the keys are the long flags' names without the dashes (see --help)"});
        }
        // A key that may be repeated on the command line takes a list.
        const std::vector<std::string>& values = items.front().inputs;
        if (values.size() > 1 &&
            pOption->get_multi_option_policy() != CLI::MultiOptionPolicy::TakeAll) {
            return Concat({strWhere, "key ", strKey, ": give one value"});
        }
        std::vector<std::string> itemArgs;
        itemArgs.reserve(values.size());
        for (const std::string& strValue : values) {
            itemArgs.push_back(Concat({"--", strKey, "=", strValue}));
        }
        try {
            Parse(*pApp, itemArgs);
        } catch (const CLI::ParseError& error) {
            std::string strWhy = error.what();
            if (const std::string strFlag = "--" + strKey + ": "; strWhy.starts_with(strFlag)) {
                strWhy.erase(0, strFlag.size());
            }
            return Concat({strWhere, "key ", strKey, ": ", strWhy});
        }
        args.insert(args.end(), itemArgs.begin(), itemArgs.end());
    }
    if (file.bad()) {
        return "cannot read the configuration file " + strPath + ": " + std::strerror(errno);
    }
    return std::nullopt;
}

}  // namespace

std::optional<int> ParseCommandLine(HostProgram eHost, std::string_view version, int argc,
                                    const char* const* argv, Settings& settings, std::ostream& out,
                                    std::ostream& err) {
    const std::string strProgram = ProgramName(eHost);
    std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    // The command line alone first, for its own mistakes, --help and the
    // name of the file; then the file's keys with the command line after.
    for (int nPass = 0; nPass < 2; ++nPass) {
        Settings parsed = settings;
        const auto pApp = MakeParser(eHost, parsed);
        try {
            Parse(*pApp, args);
        } catch (const CLI::CallForHelp&) {
            out << pApp->help();
            return 0;
        } catch (const CLI::ParseError& error) {
            err << strProgram << ": " << error.what() << "\nTry '" << strProgram
                << " --help' for more information.\n";
            return 2;
        }
        if (pApp->count("--version") != 0) {
            out << strProgram << " " << version << "\n";
            return 0;
        }
        if (nPass == 1 || parsed.strConfig.empty()) {
            if (parsed.network.bSinglePort && parsed.network.nPortLow != 0) {
                err << strProgram
                    << ": --single-port runs every transfer on the service port, so it takes no "
                       "--port-range: give one of the two\nTry '"
                    << strProgram << " --help' for more information.\n";
                return 2;
            }
            settings = std::move(parsed);
            return std::nullopt;
        }
        std::vector<std::string> fileArgs;
        if (const auto mistake = ReadConfigFile(eHost, parsed.strConfig, fileArgs)) {
            err << strProgram << ": " << *mistake << "\n";
            return 2;
        }
        args.insert(args.begin(), fileArgs.begin(), fileArgs.end());
    }
    return std::nullopt;
}

std::string HostLibraryVersions() {
    return std::string("CLI11 " CLI11_VERSION ", nlohmann-json ") +
           std::to_string(NLOHMANN_JSON_VERSION_MAJOR) + "." +
           std::to_string(NLOHMANN_JSON_VERSION_MINOR) + "." +
           std::to_string(NLOHMANN_JSON_VERSION_PATCH) + ", libsystemd " LIBSYSTEMD_VERSION;
}

std::string ConfigFileText(HostProgram eHost, const Settings& settings) {
    Settings copy = settings;
    const auto pApp = MakeParser(eHost, copy);
    for (CLI::Option* pOption : pApp->get_options()) {
        pOption->capture_default_str();
    }
    // The keys whose values the parser keeps nowhere it can read back (a
    // range, the access rules) and the lists are written from the settings.
    std::istringstream written(pApp->config_to_str(true, false));
    std::string strText;
    for (std::string strLine; std::getline(written, strLine);) {
        if (!strLine.starts_with("address=")) {
            strText += strLine + "\n";
        }
    }
    const NetworkPolicy& network = settings.network;
    const auto list = [&strText](const char* pszKey, const std::vector<std::string>& values) {
        if (values.empty()) {
            return;
        }
        strText += std::string(pszKey) + "=[";
        for (std::size_t i = 0; i < values.size(); ++i) {
            strText += (i == 0 ? "\"" : ", \"") + values[i] + "\"";
        }
        strText += "]\n";
    };
    list("address", network.vecAddresses);
    if (network.nPortLow != 0) {
        strText += "port-range=\"" + std::to_string(network.nPortLow) + ":" +
                   std::to_string(network.nPortHigh) + "\"\n";
    }
    const struct {
        const char* pszKey;
        AccessList::Action eAction;
    } rules[] = {{"allow", AccessList::Action::Allow},
                 {"allow-read", AccessList::Action::AllowRead},
                 {"deny", AccessList::Action::Deny}};
    for (const auto& rule : rules) {
        std::vector<std::string> prefixes;
        for (const AccessList::Rule& given : network.access.Rules()) {
            if (given.eAction == rule.eAction) {
                prefixes.push_back(given.strText);
            }
        }
        list(rule.pszKey, prefixes);
    }
    return strText;
}

}  // namespace kestrin::host
