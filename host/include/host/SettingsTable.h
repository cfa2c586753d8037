#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/HostSettings.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

// The settings of the hosts, one row each: the flags of both hosts, the keys
// of the configuration file, the file ConfigFileText writes, the defaults of
// each host and what a reload of kestrind does with each are all made from
// the rows, so that a setting is said once.
namespace kestrin::host {

struct Setting;

// Which hosts take a setting: the console takes those it shares with kestrind
// and passes over the others' keys in a file both read.
enum class TakenBy { Both, Kestrind };

// What kestrind does on SIGHUP with a setting's new value.
enum class OnReload {
    // The next requests get it; running transfers keep what they started with.
    Applies,
    // The server keeps the value it started with, and the reload names the
    // setting as one that takes a restart.
    Restart,
};

// What a key of the configuration file takes, as TOML types it: the reader
// refuses a value of another type before the flag's own check reads it, so
// that "16993" in quotes is no port and 8 bare is no user.
enum class FileType : std::uint8_t {
    // A bare number.
    Number,
    // true or false.
    Switch,
    // A string in quotes.
    Text,
    // A bare number of bytes, or a string in quotes with K, M or G ("64M").
    Size,
    // An array of strings in quotes.
    Texts,
};

// A column every row fills: it has no default, so a row that leaves it out
// does not compile.
template <typename T>
class Required {
  public:
    // Implicit both ways, so that a row reads ".onReload = OnReload::Restart"
    // and a reader compares it as the value it holds.
    constexpr Required(T value) : m_value(value) {}
    constexpr operator T() const { return m_value; }

  private:
    T m_value;
};

// How one setting's value is declared, checked, defaulted, compared and
// written; made in SettingsTable.cpp, one maker per kind of value (a number
// within a range, a word, a switch, a list...).
struct SettingValue {
    // Declares the row's flag on app, bound to its field of settings; the
    // caller adds the help, the value's name and the group.
    std::function<CLI::Option*(CLI::App& app, const Setting& row, HostProgram eHost,
                               Settings& settings)>
        declare;
    // The host's default, where it is not the field's own.
    std::function<void(HostProgram eHost, Settings& settings)> setDefault;
    // Whether the field differs between two readings of the settings.
    std::function<bool(const Settings& a, const Settings& b)> differs;
    // Copies the field from one reading to another.
    std::function<void(const Settings& from, Settings& to)> take;
    // The value as ConfigFileText writes it, for a field the parser keeps
    // nowhere it can read back (a list, a range, access rules); nothing
    // where the field has no value to write. Unset: CLI11 writes it.
    std::function<std::optional<std::string>(const Settings& settings)> fileText;
    // Of a switch (a flag that takes no value), whether it is on by the
    // host's default; unset for any other value.
    std::function<bool(HostProgram eHost)> onByDefault;
    // A list: repeatable on the command line, a TOML array in the file.
    bool bList = false;
    // The TOML type of the file's key.
    FileType fileType = FileType::Text;
    // What a value of another type is told to give instead ("a number from
    // 0 to 65535"); unset: what fileType takes.
    std::function<std::string(HostProgram eHost)> wanted;
};

struct Setting {
    // The long flag's name without the dashes, and the file's key; a switch
    // is named for being on ("options", "dual-stack").
    std::string_view key{};
    // A switch's name for off ("no-options", "ipv4-only"); empty for none.
    std::string_view negation{};
    // More names of the flag, as CLI11 lists them ("-m,--map-file"): the
    // spellings of tftpd-hpa's that mean the same; empty for none.
    std::string_view aliases{};
    // The group of --help it is listed in.
    std::string_view group{};
    Required<TakenBy> takenBy;
    Required<OnReload> onReload;
    SettingValue value{};
    // What the flag takes, as --help and the usage line name it ("N",
    // "ADDR"); empty for a switch.
    std::string_view typeName{};
    // The help of kestrind, and the console's where it says otherwise
    // (another default, another range).
    std::string_view help{};
    std::string_view consoleHelp{};

    bool IsTakenBy(HostProgram eHost) const;
    // The name the host's help lists first, and its key in ConfigFileText:
    // of a switch, the one that changes the host's default.
    std::string_view NameOn(HostProgram eHost) const;
    // Whether name is the key or the negation.
    bool IsNamed(std::string_view name) const;
};

// kestrind's budget for the memory of the windows when none is given: an
// eighth of the machine's memory.
std::uint64_t DefaultWindowMemory();

// A flag of tftpd-hpa's (in.tftpd) as kestrind takes it, so that an
// operator's command line carries over: one with a kestrind meaning sets
// what it means; one without is refused, saying what to give instead. They
// are flags of the command line only, not keys of the file.
struct Spelling {
    std::string_view names{};     // as CLI11 lists them: "-c,--create"
    std::string_view typeName{};  // what it takes ("FILE"); empty: nothing
    // What it does in kestrind, for --help; empty for one that is refused.
    std::string_view help{};
    // Of a refused one: why, and what to give instead.
    std::string_view instead{};
    // Of one with a meaning: sets it (value empty for a flag without one).
    void (*apply)(const std::string& strValue, Settings& settings) = nullptr;
};

// tftpd-hpa's flags, those with a kestrind meaning first.
std::span<const Spelling> TftpdHpaSpellings();

// Whether text is an address --address takes: one of this host's form, or
// tftpd-hpa's [ADDR][:PORT] with an IPv6 address in brackets.
bool IsListenAddress(const std::string& text);

// kestrind's limit of live transfers from one client address when none is
// given: a share of the limit of all (of its default where that is none).
std::size_t PerClientShare(std::size_t nMaxTransfers);

// Every setting, in the order of --help.
std::span<const Setting> SettingsTable();

// The row named so, by either name of a switch; nullptr for none.
const Setting* FindSetting(std::string_view name);

// The keys, as kestrind names them, of the settings marked Restart whose
// values differ between the settings kestrind started with and those a
// reload read, in the table's order.
std::vector<std::string_view> ChangesThatTakeARestart(const Settings& started,
                                                      const Settings& next);

// Copies from a reload's settings each one marked Applies.
void TakeReloadable(const Settings& next, Settings& running);

}  // namespace kestrin::host
