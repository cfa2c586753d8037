/*
 * Turns a host's argument vector into a filled Settings and a decision to go on or exit, using
 * CLI11. ParseCommandLine builds the parser, installs the help layout and has DeclareFlags bind
 * flags to fields of the caller's Settings, so values land there while CLI11 parses. Numbers,
 * sizes and write modes first pass a validator that checks the text and rewrites it to the plain
 * decimal CLI11 then converts. A flag that is not given leaves its field as it was, so the caller
 * starts from DefaultSettings, which holds what differs between the hosts.
 */
#include "HostSettings.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <ostream>
#include <regex>

#include "Metrics.h"
#include "WriteControls.h"

namespace kestrin::host {

namespace {

// Upper bound for --workers: 1025 is refused. The help does not state the bound, but the error
// text from Within does.
constexpr int kMaxWorkers = 1024;

// The help's groups, in the order the README tells them.
constexpr const char* kServing = "Serving";
constexpr const char* kOptions = "TFTP options";
constexpr const char* kUploads = "Uploads";
constexpr const char* kPrivileges = "Privileges";
constexpr const char* kService = "Service";
constexpr const char* kGeneral = "General";

// The one spelling of each name, used for the synopsis, the version line and the prefix of error
// messages.
const char* ProgramName(HostProgram eHost) {
    return eHost == HostProgram::Kestrind ? "kestrind" : "dispens";
}

// A decimal number within [nMin, nMax], rewritten to its plain form: CLI11
// itself would read "010" as octal and "0x45" as hex, which a port or a
// block size never is.
CLI::Validator Within(long long nMin, long long nMax) {
    // CLI11 takes an empty returned string as success and any other as the error text, which it
    // prefixes with the flag's name. The text comes by reference, so a rewrite here is what CLI11
    // converts afterwards.
    return {[nMin, nMax](std::string& text) {
                long long nValue = 0;
                const char* pEnd = text.data() + text.size();
                // Reads base 10 and stops at the first character that does not fit: "0x45" yields
                // 0 and stops at the "x", so pStop differs from pEnd and the text is refused. A
                // leading "+" or space fails at once, and a number too large for long long comes
                // back in ec.
                const auto [pStop, ec] = std::from_chars(text.data(), pEnd, nValue);
                if (text.empty() || ec != std::errc() || pStop != pEnd || nValue < nMin ||
                    nValue > nMax) {
                    return "'" + text + "' is not a number from " + std::to_string(nMin) + " to " +
                           std::to_string(nMax);
                }
                // "010" was read as 10 and becomes "10", leaving no leading zero for CLI11 to take
                // as octal.
                text = std::to_string(nValue);
                return std::string();
            },
            std::string()};
}

// Accepts the words ParseWriteMode knows and passes the mode on as a number.
CLI::Validator WriteModeWord() {
    return {[](std::string& text) {
                const auto mode = ParseWriteMode(text);
                if (!mode) {
                    return "'" + text + "' is not a write mode: give off, create or replace";
                }
                // CLI11 converts an enum option from its integer value, not from the word, so the
                // word is replaced by that number.
                text = std::to_string(static_cast<int>(*mode));
                return std::string();
            },
            std::string()};
}

// Accepts what ParseSize reads and hands CLI11 the count of bytes: "64M" becomes "67108864", while
// "1.5M" is refused.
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

// Checks the address but leaves the text as typed, so the setting keeps the string and whoever
// serves the metrics parses it again.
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

    // Lists the options in the order DeclareFlags adds them, each in brackets under its first long
    // name, with its type name if it takes a value. Lines are kept to 79 columns, and further
    // lines are indented to the end of the program name.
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
            // Current line length, a space and the item. On the console the line is 76 long after
            // --windowsize-max; "[--writes MODE]" would make it 76 + 1 + 15 = 92, so it moves to
            // the next line.
            if (strUsage.size() - nLineStart + 1 + strItem.size() > 79) {
                strUsage += "\n" + strIndent;
                // The new line starts just after the newline, so its indent counts towards the
                // width.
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
        // The inner replace drops the braces, the outer one spaces the commas:
        // "--no-options{false},--options{true}" becomes "--no-options, --options".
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

// The flags of both hosts. Each one is declared here only; a host takes the
// ones its program has.
void DeclareFlags(CLI::App& app, HostProgram eHost, Settings& settings) {
    const bool bServer = eHost == HostProgram::Kestrind;
    ServerPolicy& policy = settings.policy;
    // Must precede the declarations, since an option copies these defaults when it is created.
    // Without it CLI11 refuses a repeated option; with it "--port 1 --port 2" gives 2.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    if (bServer) {
        app.add_option("--root", settings.strRoot, "directory to serve (default: the current one)")
            ->type_name("DIR")
            ->group(kServing);
    }
    // Within refuses negative numbers, so -1, the mark for the service entry, is reached by
    // leaving the flag out. Only kestrind may be given 0.
    app.add_option("--port", settings.nPort,
                   bServer ? "UDP port, 0 for any free port (default: the \"tftp\" service\n"
                             "entry, normally 69)"
                           : "UDP port (default: the \"tftp\" service entry, normally 69);\n"
                             "ports below 1024 need root or CAP_NET_BIND_SERVICE")
        ->type_name("N")
        ->transform(Within(bServer ? 0 : 1, 65535))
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
        // The value in braces is what that name stores in bOptions. Both names form one option, so
        // the last one given wins, and the first one listed is the name the synopsis shows.
        app.add_flag("--no-options{false},--options{true}", policy.bOptions,
                     "answer no TFTP options (blksize, timeout, tsize,\n"
                     "windowsize): 512-byte blocks in lock-step, the classic\n"
                     "timer and endings, for a device that mishandles an OACK;\n"
                     "--options: negotiate them (the default)")
            ->group(kOptions);
    } else {
        app.add_flag("--options{true},--no-options{false}", policy.bOptions,
                     "negotiate TFTP options (blksize, timeout, tsize, windowsize)\n"
                     "with the clients that ask, as kestrind does by default;\n"
                     "--no-options: answer none (the default)")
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
        // Both timeouts are whole milliseconds, from 1 to 600000, which is ten minutes.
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

    // The defaults named in these texts are written by hand; a change in DefaultSettings has to be
    // repeated here.
    app.add_option("--writes", policy.eWrites,
                   bServer ? "what uploads may do: off (the default: every upload gets\n"
                             "ERROR 2), create (new files only; an existing name gets\n"
                             "ERROR 6) or replace (new files and existing ones)"
                           : "what uploads may do: off (every upload gets ERROR 2),\n"
                             "create (new files only; an existing name gets ERROR 6)\n"
                             "or replace (the default)")
        ->type_name("MODE")
        ->transform(WriteModeWord())
        ->group(kUploads);
    app.add_option("--max-upload", policy.nMaxUpload,
                   "largest upload, in bytes or with K, M or G; a larger\n"
                   "one ends with ERROR 3 and the old file stays")
        ->type_name("SIZE")
        ->transform(UploadSize())
        ->group(kUploads);

    if (bServer) {
        // The names are stored as given; whether such a user or group exists is not checked while
        // parsing.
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
        app.add_option("--metrics", settings.strMetrics,
                       "serve Prometheus metrics over HTTP on /metrics at\n"
                       "[ADDR:]PORT (ADDR: 127.0.0.1 unless given; default: off)")
            ->type_name("[ADDR:]PORT")
            ->transform(MetricsAddress())
            ->group(kService);
        // The default is true, from the Settings declaration, so the negating name comes first and
        // is the one in the synopsis.
        app.add_flag("--no-systemd{false},--systemd{true}", settings.bServiceManager,
                     "bind the port and send no notifications even when systemd\n"
                     "passes a socket or a notify socket; --systemd: take them\n"
                     "(the default)")
            ->group(kService);
    }

    // Replaces the help flag CLI11 creates by itself. Set after the others, it is listed behind
    // them.
    app.set_help_flag("-h,--help", "show this help")->group(kGeneral);
    // Bound to no setting: ParseCommandLine asks the parser how often it was given.
    app.add_flag("--version")->description("show the version")->group(kGeneral);
}

// The text make_help puts between synopsis and groups. It is printed as it stands, so the line
// breaks are made by hand and the last line must end with one.
std::string Summary(HostProgram eHost) {
    if (eHost == HostProgram::Kestrind) {
        return "Serves DIR (default: the current directory) over TFTP on UDP port N\n"
               "(default: the \"tftp\" service entry, normally 69) on all IPv4 addresses.\n"
               "Writes the log of every transfer to standard output. SIGINT or SIGTERM\n"
               "aborts the running transfers and stops the server.\n";
    }
    return "TFTP server console: serves the directory kept in its profile and shows\n"
           "the transfer log, the live transfers and the served directory.\n";
}

}  // namespace

// Sets just the fields in which the hosts differ; the others keep the initial values of Settings
// and ServerPolicy.
Settings DefaultSettings(HostProgram eHost) {
    Settings settings;
    if (eHost == HostProgram::Kestrind) {
        // Options are on unless asked off: every client of the field asks
        // for them, and network-boot firmware crawls without them. Uploads
        // are off until the operator says what they may do.
        settings.policy.bOptions = true;
        settings.policy.eWrites = ServerPolicy::WriteMode::Off;
    } else {
        settings.policy.bOptions = false;
        settings.policy.eWrites = ServerPolicy::WriteMode::Replace;
    }
    return settings;
}

// When a status is returned, settings may already hold some of the values given, because CLI11
// stores them option by option.
std::optional<int> ParseCommandLine(HostProgram eHost, std::string_view version, int argc,
                                    const char* const* argv, Settings& settings, std::ostream& out,
                                    std::ostream& err) {
    const std::string strProgram = ProgramName(eHost);
    // With a name given here, messages show that name whatever argv[0] holds.
    CLI::App app(std::string(), strProgram);
    app.formatter(std::make_shared<HelpFormatter>(Summary(eHost)));
    // Applies to the formatter installed at this moment, so it has to follow the line above.
    app.get_formatter()->column_width(22);
    DeclareFlags(app, eHost, settings);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return 0;
    } catch (const CLI::ParseError& error) {
        err << strProgram << ": " << error.what() << "\nTry '" << strProgram
            << " --help' for more information.\n";
        return 2;
    }
    // Reached only after a parse without errors, so a bad argument beside --version still ends
    // with status 2.
    if (app.count("--version") != 0) {
        out << strProgram << " " << version << "\n";
        return 0;
    }
    return std::nullopt;
}

}  // namespace kestrin::host
