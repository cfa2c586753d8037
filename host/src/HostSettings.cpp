#include "host/HostSettings.h"

#include <toml++/toml.h>
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <regex>
#include <sstream>
#include <variant>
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

std::string_view Trimmed(std::string_view text) {
    const std::size_t nFirst = text.find_first_not_of(" \t\r");
    if (nFirst == std::string_view::npos) {
        return {};
    }
    return text.substr(nFirst, text.find_last_not_of(" \t\r") - nFirst + 1);
}

// A mistake of the configuration file: the line it is on and what to tell,
// after "FILE:LINE: ".
struct FileMistake {
    std::size_t nLine = 0;
    std::string strWhy;
};

// The text of a configuration file by its lines, to tell a value as it is
// written and to find the key of a line toml++ could not read.
class FileLines {
  public:
    explicit FileLines(std::string_view text) {
        for (std::size_t nStart = 0; nStart <= text.size();) {
            const std::size_t nEnd = std::min(text.find('\n', nStart), text.size());
            m_lines.push_back(text.substr(nStart, nEnd - nStart));
            nStart = nEnd + 1;
        }
    }

    // Line n, counted from 1; empty past the end.
    std::string_view Line(std::size_t nLine) const {
        return nLine >= 1 && nLine <= m_lines.size() ? m_lines[nLine - 1] : std::string_view();
    }

    // The lines before line n, as one text.
    std::string Before(std::size_t nLine) const {
        std::string strText;
        for (std::size_t i = 0; i + 1 < nLine && i < m_lines.size(); ++i) {
            strText.append(m_lines[i]).push_back('\n');
        }
        return strText;
    }

    // The value as the file writes it where it stands on one line of plain
    // ASCII (toml++ counts columns in characters); else as toml++ prints it.
    std::string Written(const toml::node& node) const {
        const toml::source_region& at = node.source();
        const std::string_view line = Line(at.begin.line);
        const bool bAscii =
            std::ranges::all_of(line, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (bAscii && at.begin.line == at.end.line && at.begin.column >= 1 &&
            at.end.column > at.begin.column && at.end.column - 1 <= line.size()) {
            return std::string(line.substr(at.begin.column - 1, at.end.column - at.begin.column));
        }
        std::ostringstream printed;
        node.visit([&printed](const auto& value) { printed << value; });
        return printed.str();
    }

  private:
    std::vector<std::string_view> m_lines;
};

// The key a line starts with ("port" of "port = 69" and of "'port' = 69"),
// and what follows it.
struct LineKey {
    std::string_view key;
    bool bQuoted = false;
    // After the key, trimmed: "= 69".
    std::string_view rest;

    bool Assigns() const { return !key.empty() && rest.starts_with('='); }
};

LineKey LeadingKey(std::string_view line) {
    line = Trimmed(line);
    if (const char quote = line.empty() ? '\0' : line.front(); quote == '"' || quote == '\'') {
        const std::size_t nClose = line.find(quote, 1);
        if (nClose == std::string_view::npos || nClose == 1) {
            return {};
        }
        return {line.substr(1, nClose - 1), true, Trimmed(line.substr(nClose + 1))};
    }
    const std::size_t nEnd = std::min(
        line.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-"),
        line.size());
    return {line.substr(0, nEnd), false, Trimmed(line.substr(nEnd))};
}

// The lines before line n as TOML; nothing where they are not a whole TOML
// text (a value over several lines still open).
std::optional<toml::table> ReadBefore(const FileLines& lines, std::size_t nLine) {
    try {
        return toml::parse(lines.Before(nLine));
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
}

// What a line toml++ could not read did wrong, told by its key where it has
// one: a key given twice, a string without quotes or without its closing
// quote, or else what toml++ says.
FileMistake SyntaxMistake(const toml::parse_error& error, const FileLines& lines) {
    FileMistake mistake{error.source().begin.line, {}};
    std::string_view why = error.description();
    // toml++ says "Error while parsing key-value pair: cannot redefine...":
    // the line already names where.
    if (const std::size_t nColon = why.find(": ");
        why.starts_with("Error while parsing") && nColon != std::string_view::npos) {
        why.remove_prefix(nColon + 2);
    }
    const LineKey at = LeadingKey(lines.Line(mistake.nLine));
    const std::optional<toml::table> before = ReadBefore(lines, mistake.nLine);
    if (!at.Assigns()) {
        if (!at.key.empty() && !at.bQuoted) {
            mistake.strWhy = Concat({"key ", at.key, ": not TOML: give key = value"});
            return mistake;
        }
        // Within a value over several lines (an array left open), the key
        // is the nearest above.
        for (std::size_t nAbove = mistake.nLine; !before && nAbove > 1;) {
            if (const LineKey above = LeadingKey(lines.Line(--nAbove)); above.Assigns()) {
                mistake.strWhy = Concat({"key ", above.key, ": not TOML: ", why});
                return mistake;
            }
        }
        mistake.strWhy = Concat({"not TOML: ", why});
        return mistake;
    }
    const std::string strKey = Concat({"key ", at.key, ": "});
    // A key given twice is in the lines before, which read on their own.
    if (const toml::node* pFirst = before ? before->get(at.key) : nullptr) {
        mistake.strWhy =
            Concat({strKey, "given twice (first on line ",
                    std::to_string(pFirst->source().begin.line), "): give each key once"});
        return mistake;
    }
    const std::string_view value = Trimmed(at.rest.substr(1));
    if (const char quote = value.empty() ? '\0' : value.front(); quote == '"' || quote == '\'') {
        if (value.find(quote, 1) == std::string_view::npos) {
            mistake.strWhy = Concat({strKey, value, " has no closing quote: end the string with ",
                                     std::string_view(&quote, 1), " on the same line"});
            return mistake;
        }
    } else if (!value.empty() && value.front() != '[' && value.front() != '{') {
        // Bare, a "#" starts a comment.
        const std::string_view bare = Trimmed(value.substr(0, value.find('#')));
        mistake.strWhy = Concat({strKey, bare, " is not a TOML value: put a string in quotes (\"",
                                 bare, "\"); numbers and true or false stand bare"});
        return mistake;
    }
    mistake.strWhy = Concat({strKey, "not TOML: ", why});
    return mistake;
}

std::string_view TypeName(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string:
            return "a string";
        case toml::node_type::integer:
            return "a number";
        case toml::node_type::floating_point:
            return "a number with a fraction";
        case toml::node_type::boolean:
            return "a boolean";
        case toml::node_type::date:
            return "a date";
        case toml::node_type::time:
            return "a time";
        case toml::node_type::date_time:
            return "a date and time";
        case toml::node_type::array:
            return "an array";
        case toml::node_type::table:
        case toml::node_type::none:
            break;
    }
    return "a table";
}

// What a key of the type takes, where its row does not say.
std::string TypeWanted(FileType eType) {
    switch (eType) {
        case FileType::Number:
            return "a number";
        case FileType::Switch:
            return "true or false";
        case FileType::Text:
            break;
        case FileType::Size:
            return "a number of bytes, or a size in quotes with K, M or G (\"64M\")";
        case FileType::Texts:
            return "an array of strings in quotes ([\"...\", ...])";
    }
    return "a string in quotes";
}

// The value of a key, or one item of a list, as the flag is given it, with
// the line it stands on.
struct FileValue {
    std::size_t nLine = 0;
    std::string strText;
};

// The values of a key whose TOML type the row takes; else the mistake.
std::variant<std::vector<FileValue>, FileMistake> TypedValues(HostProgram eHost, const Setting& row,
                                                              const toml::key& key,
                                                              const toml::node& node,
                                                              const FileLines& lines) {
    const FileType eType = row.value.fileType;
    const auto wrong = [&](const toml::node& given) {
        const std::string strWanted =
            row.value.wanted ? row.value.wanted(eHost) : TypeWanted(eType);
        return FileMistake{given.source().begin.line,
                           Concat({"key ", key.str(), ": ", lines.Written(given), " is ",
                                   TypeName(given), "; give ", strWanted})};
    };
    const std::size_t nLine = key.source().begin.line;
    if (eType == FileType::Texts) {
        const toml::array* pArray = node.as_array();
        if (pArray == nullptr) {
            return wrong(node);
        }
        std::vector<FileValue> values;
        for (const toml::node& item : *pArray) {
            const auto* pText = item.as_string();
            if (pText == nullptr) {
                return wrong(item);
            }
            if (pText->get().empty()) {
                return FileMistake{item.source().begin.line,
                                   Concat({"key ", key.str(), ": \"\" is empty; leave it out"})};
            }
            values.push_back({item.source().begin.line, pText->get()});
        }
        return values;
    }
    if (node.is_array()) {
        return FileMistake{nLine, Concat({"key ", key.str(), ": give one value"})};
    }
    if (const auto* pNumber = node.as_integer();
        pNumber != nullptr && (eType == FileType::Number || eType == FileType::Size)) {
        return std::vector<FileValue>{{nLine, std::to_string(pNumber->get())}};
    }
    if (const auto* pSwitch = node.as_boolean(); pSwitch != nullptr && eType == FileType::Switch) {
        return std::vector<FileValue>{{nLine, pSwitch->get() ? "true" : "false"}};
    }
    if (const auto* pText = node.as_string();
        pText != nullptr && (eType == FileType::Text || eType == FileType::Size)) {
        // The flag's own reading takes an empty value for a missing one.
        if (pText->get().empty()) {
            return FileMistake{nLine, Concat({"key ", key.str(),
                                              ": \"\" is empty; leave the key out for its "
                                              "default"})};
        }
        return std::vector<FileValue>{{nLine, pText->get()}};
    }
    return wrong(node);
}

// Each value checked by the host's own flag, as on the command line; the
// flag's arguments come back to be given before the command line's.
std::variant<std::vector<std::string>, FileMistake> CheckedArguments(
    HostProgram eHost, std::string_view key, const std::vector<FileValue>& values) {
    std::vector<std::string> args;
    for (const FileValue& value : values) {
        Settings scratch = DefaultSettings(eHost);
        const auto pApp = MakeParser(eHost, scratch);
        std::string strArg = Concat({"--", key, "=", value.strText});
        try {
            Parse(*pApp, {strArg});
        } catch (const CLI::ParseError& error) {
            std::string strWhy = error.what();
            if (const std::string strFlag = Concat({"--", key, ": "});
                strWhy.starts_with(strFlag)) {
                strWhy.erase(0, strFlag.size());
            }
            return FileMistake{value.nLine, Concat({"key ", key, ": ", strWhy})};
        }
        args.push_back(std::move(strArg));
    }
    return args;
}

// The keys of a file read as TOML, as arguments, in the file's order; or the
// first mistake of the file.
std::variant<std::vector<std::string>, FileMistake> TomlArguments(HostProgram eHost,
                                                                  std::string_view text) {
    const FileLines lines(text);
    toml::table file;
    try {
        file = toml::parse(text);
    } catch (const toml::parse_error& error) {
        return SyntaxMistake(error, lines);
    }
    // toml++ keeps the keys sorted: the mistake told is the first in the file.
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    for (const auto& [key, node] : file) {
        entries.emplace_back(&key, &node);
    }
    std::ranges::sort(entries, {}, [](const auto& entry) {
        const toml::source_position& at = entry.first->source().begin;
        return std::pair(at.line, at.column);
    });

    std::vector<std::string> args;
    // Of a switch, which of its two names the file gave already, and where.
    std::map<const Setting*, const toml::key*> given;
    for (const auto& [pKey, pNode] : entries) {
        const toml::key& key = *pKey;
        const std::size_t nLine = key.source().begin.line;
        if (const std::string_view line = Trimmed(lines.Line(nLine)); line.starts_with('[')) {
            return FileMistake{
                nLine, Concat({"section ", Trimmed(line.substr(0, line.find('#'))),
                               ": the keys stand at the top of the file, without sections"})};
        }
        const Setting* pRow = FindSetting(key.str());
        if (pRow == nullptr) {
            return FileMistake{
                nLine,
                Concat({"unknown key ", key.str(),
                        ": the keys are the long flags' names without the dashes (see --help)"})};
        }
        if (const auto [pFirst, bNew] = given.emplace(pRow, pKey); !bNew) {
            return FileMistake{
                nLine, Concat({"key ", key.str(), ": sets what ", pFirst->second->str(),
                               " on line ", std::to_string(pFirst->second->source().begin.line),
                               " sets: give one of the two"})};
        }
        // The console passes over the keys only kestrind takes, so that both
        // read one file.
        if (!pRow->IsTakenBy(eHost)) {
            continue;
        }
        auto values = TypedValues(eHost, *pRow, key, *pNode, lines);
        if (auto* pMistake = std::get_if<FileMistake>(&values)) {
            return std::move(*pMistake);
        }
        auto checked = CheckedArguments(eHost, key.str(), std::get<std::vector<FileValue>>(values));
        if (auto* pMistake = std::get_if<FileMistake>(&checked)) {
            return std::move(*pMistake);
        }
        for (std::string& strArg : std::get<std::vector<std::string>>(checked)) {
            args.push_back(std::move(strArg));
        }
    }
    return args;
}

// The keys of the file as arguments, to go before the command line's, so
// that a flag given on both wins from the command line. The file is strict
// TOML, each key of the type its setting takes, and each value is checked
// by the host's own flag; a mistake is returned as the line to tell, naming
// the file, the line and the key.
std::optional<std::string> ReadConfigFile(HostProgram eHost, const std::string& strPath,
                                          std::vector<std::string>& args) {
    std::ifstream file(strPath);
    if (!file) {
        return "cannot read the configuration file " + strPath + ": " + std::strerror(errno);
    }
    std::string strText;
    for (std::string strLine; std::getline(file, strLine);) {
        strText.append(strLine).push_back('\n');
    }
    if (file.bad()) {
        return "cannot read the configuration file " + strPath + ": " + std::strerror(errno);
    }
    auto read = TomlArguments(eHost, strText);
    if (const auto* pMistake = std::get_if<FileMistake>(&read)) {
        return Concat({strPath, ":", std::to_string(pMistake->nLine), ": ", pMistake->strWhy});
    }
    auto& fileArgs = std::get<std::vector<std::string>>(read);
    args.insert(args.end(), fileArgs.begin(), fileArgs.end());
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
           std::to_string(NLOHMANN_JSON_VERSION_PATCH) + ", libsystemd " LIBSYSTEMD_VERSION +
           ", toml++ " + std::to_string(TOML_LIB_MAJOR) + "." + std::to_string(TOML_LIB_MINOR) +
           "." + std::to_string(TOML_LIB_PATCH);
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
        const std::size_t nEquals = strLine.find('=');
        const Setting* pRow = FindSetting(strLine.substr(0, nEquals));
        // An empty value is a setting that has none (the port's service
        // entry, no upload limit, no user), which the file leaves out.
        if ((pRow != nullptr && pRow->value.fileText) ||
            std::string_view(strLine).substr(nEquals + 1) == "\"\"") {
            continue;
        }
        // CLI11 leaves bare a text that looks like a number or a switch
        // ("9100", "1000"), which the file's reader takes for one.
        if (pRow != nullptr && pRow->value.fileType == FileType::Text &&
            nEquals != std::string::npos && nEquals + 1 < strLine.size() &&
            strLine[nEquals + 1] != '"' && strLine[nEquals + 1] != '\'') {
            strLine =
                Concat({strLine.substr(0, nEquals + 1), "\"", strLine.substr(nEquals + 1), "\""});
        }
        strText += strLine + "\n";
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
