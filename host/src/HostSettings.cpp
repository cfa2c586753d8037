#include "host/HostSettings.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <regex>
#include <sstream>
#include <vector>

#include "host/SettingsTable.h"

namespace kestrin::host {

namespace {

// Listed after the settings' groups: what the program is asked besides.
constexpr const char* kGeneral = "General";
constexpr const char* kTftpdHpa = "tftpd-hpa's flags";
constexpr std::string_view kServingGroup = "Serving";

const char* ProgramName(HostProgram eHost) {
    return eHost == HostProgram::Kestrind ? "kestrind" : "dispens";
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
            // tftpd-hpa's flags have kestrind's own beside them.
            if (pOption->get_group().empty() || pOption->get_group() == kTftpdHpa) {
                continue;
            }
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

// tftpd-hpa's flags, for a command line that carries over: those with a
// kestrind meaning listed in their group of --help, the others refused with
// a line that says what to give instead; and its last argument, the
// directory. None is a key of the file.
void DeclareTftpdHpaSpellings(CLI::App& app, Settings& settings) {
    for (const Spelling& spelling : TftpdHpaSpellings()) {
        const std::string strNames(spelling.names);
        const std::string strFirst = strNames.substr(0, strNames.find(','));
        CLI::Option* pOption = nullptr;
        if (spelling.apply == nullptr) {
            pOption = app.add_option_function<std::string>(
                strNames, [strFirst, instead = spelling.instead](const std::string&) {
                    throw CLI::ValidationError(strFirst, std::string(instead));
                });
            pOption->group("");
        } else if (spelling.typeName.empty()) {
            pOption = app.add_flag_callback(
                strNames, [&settings, apply = spelling.apply] { apply(std::string(), settings); });
        } else {
            pOption = app.add_option_function<std::string>(
                strNames, [&settings, apply = spelling.apply](const std::string& strValue) {
                    apply(strValue, settings);
                });
        }
        if (spelling.apply != nullptr) {
            pOption->description(std::string(spelling.help))->group(kTftpdHpa);
        }
        if (!spelling.typeName.empty()) {
            pOption->type_name(std::string(spelling.typeName));
        }
        if (strFirst == "-a") {
            pOption->check(CLI::Validator(
                [](std::string& text) {
                    return IsListenAddress(text)
                               ? std::string()
                               : "'" + text +
                                     "' is not [ADDR][:PORT]: give an address of this host, a "
                                     "port or both, an IPv6 address in brackets";
                },
                std::string()));
        }
        pOption->configurable(false);
    }
    app.add_option_function<std::vector<std::string>>(
           "DIR",
           [&settings](const std::vector<std::string>& dirs) {
               if (dirs.size() > 1) {
                   throw CLI::ValidationError(
                       "DIR", "kestrind serves one directory: give one (--root DIR, or DIR last)");
               }
               settings.strRoot = dirs.front();
           })
        ->description("the directory to serve, as tftpd-hpa takes it last: --root DIR")
        ->type_name("")
        ->configurable(false)
        ->group(std::string(kServingGroup));
}

// The flags of both hosts, one for each row of the table a host takes, then
// those that ask the program rather than set anything.
void DeclareFlags(CLI::App& app, HostProgram eHost, Settings& settings) {
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    for (const Setting& row : SettingsTable()) {
        if (!row.IsTakenBy(eHost)) {
            continue;
        }
        CLI::Option* pOption = row.value.declare(app, row, eHost, settings);
        pOption->description(std::string(eHost == HostProgram::Dispens && !row.consoleHelp.empty()
                                             ? row.consoleHelp
                                             : row.help));
        if (!row.typeName.empty()) {
            pOption->type_name(std::string(row.typeName));
        }
        pOption->group(std::string(row.group));
    }

    if (eHost == HostProgram::Kestrind) {
        DeclareTftpdHpaSpellings(app, settings);
    }

    app.add_option("--config", settings.strConfig,
                   "read the settings from this TOML file first (keys: the long\n"
                   "flags' names, as in share/doc/kestrind/kestrind.toml); the\n"
                   "command line wins over the file")
        ->type_name("FILE")
        ->configurable(false)
        ->group(kGeneral);
    app.set_help_flag("-h,--help", "show this help")->configurable(false)->group(kGeneral);
    app.add_flag(eHost == HostProgram::Kestrind ? "-V,--version" : "--version")
        ->description("show the version")
        ->configurable(false)
        ->group(kGeneral);
}

std::string Summary(HostProgram eHost) {
    if (eHost == HostProgram::Kestrind) {
        return "Serves DIR (default: the current directory) over TFTP on UDP port N\n"
               "(default: the \"tftp\" service entry, normally 69) on every IPv6 and IPv4\n"
               "address (or those --address names). DIR is given with --root, or last,\n"
               "as tftpd-hpa takes it.\n"
               "Writes the log of every transfer to standard output. SIGINT or SIGTERM\n"
               "aborts the running transfers and stops the server.\n";
    }
    return "TFTP server console: serves the directory kept in its profile and shows\n"
           "the transfer log, the live transfers and the served directory.\n";
}

}  // namespace

Settings DefaultSettings(HostProgram eHost) {
    Settings settings;
    for (const Setting& row : SettingsTable()) {
        if (row.IsTakenBy(eHost) && row.value.setDefault) {
            row.value.setDefault(eHost, settings);
        }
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
        const Setting* pRow = FindSetting(strKey);
        if (pRow == nullptr) {
            return Concat({strWhere, "unknown key ", strKey,
                           ": the keys are the long flags' names without the dashes (see --help)"});
        }
        // The console passes over the keys only kestrind takes, so that both
        // read one file.
        if (!pRow->IsTakenBy(eHost)) {
            continue;
        }
        // A key that may be repeated on the command line takes a list.
        const std::vector<std::string>& values = items.front().inputs;
        if (values.size() > 1 && !pRow->value.bList) {
            return Concat({strWhere, "key ", strKey, ": give one value"});
        }
        // Each value is checked by the host's own flag, as on the command line.
        Settings scratch = DefaultSettings(eHost);
        const auto pApp = MakeParser(eHost, scratch);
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
            if (eHost == HostProgram::Kestrind && pApp->count("--max-per-client") == 0) {
                parsed.network.nMaxPerClient = PerClientShare(parsed.network.nMaxTransfers);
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
    // range, the access rules) and the lists are written by their rows.
    std::istringstream written(pApp->config_to_str(true, false));
    std::string strText;
    for (std::string strLine; std::getline(written, strLine);) {
        const Setting* pRow = FindSetting(strLine.substr(0, strLine.find('=')));
        if (pRow == nullptr || !pRow->value.fileText) {
            strText += strLine + "\n";
        }
    }
    for (const Setting& row : SettingsTable()) {
        if (!row.IsTakenBy(eHost) || !row.value.fileText) {
            continue;
        }
        if (const std::optional<std::string> value = row.value.fileText(settings)) {
            strText += Concat({row.NameOn(eHost), "=", *value, "\n"});
        }
    }
    return strText;
}

}  // namespace kestrin::host
