/*
 * Builds the table of rows from which two host programs declare, default, compare, print and
 * reload their settings. Small builders such as Number, Switch and Word return a SettingValue, a
 * set of functions bound to a field; OfField fills the common ones and the builder adds the flag's
 * declaration. CLI11 runs a flag's check first and then writes into the Settings object the row
 * was declared on, so that object must outlive the parse. At a reload ChangesThatTakeARestart
 * names the changed rows that have to wait, and TakeReloadable copies those that apply at once.
 */
#include "host/SettingsTable.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

#include "host/MetricsEndpoint.h"
#include "host/WriteControls.h"
#include "kestrin/platform/SocketAddress.h"

namespace kestrin::host {

namespace {

// The upper bound of the workers row; Number refuses a higher count as the flag is read.
constexpr int kMaxWorkers = 1024;
// Kestrind's default for max-transfers, and the total PerClientShare divides when it is given 0.
// Changing it moves the default of max-per-client too, as that is worked out from it.
constexpr std::size_t kDefaultMaxTransfers = 4096;

// The help's groups, in the order kestrind's manual (docs/kestrind.md) tells them.
constexpr std::string_view kServing = "Serving";
constexpr std::string_view kOptions = "TFTP options";
constexpr std::string_view kNetwork = "Network";
constexpr std::string_view kUploads = "Uploads";
constexpr std::string_view kNames = "Names";
constexpr std::string_view kPrivileges = "Privileges";
constexpr std::string_view kLogging = "Logging";
constexpr std::string_view kService = "Service";

// A field of the settings, named by the members that lead to it:
// Field<&Settings::policy, &ServerPolicy::bOptions> is settings.policy.bOptions
// (a fold of .* over the members, left to right).
template <auto... kPath>
struct Member {
    // clang-format off
    static auto& Of(Settings& settings) { return (settings .* ... .* kPath); }
    // The const form serves the comparisons and the source side of a copy, where a Settings is
    // held by const reference.
    static const auto& Of(const Settings& settings) { return (settings .* ... .* kPath); }
    // clang-format on
};

// An empty object whose type carries the whole path. Handing it to Number, Switch and the other
// builders lets them deduce M, and the lambdas they make need not capture which field they work
// on.
template <auto... kPath>
constexpr Member<kPath...> Field{};

// Of gives a reference, const or not; the plain value type is wanted for the optional defaults in
// OnHosts and for the parse and name functions that Word takes.
template <typename M>
using FieldType = std::remove_cvref_t<decltype(M::Of(std::declval<Settings&>()))>;

// A host's default for a field, where it is not the field's own.
template <typename T>
struct OnHosts {
    // Empty means that the host has no default of its own, and setDefault then leaves the field as
    // it finds it. A default of 0 or false is therefore something else than none.
    std::optional<T> kestrind{};
    std::optional<T> console{};

    const std::optional<T>& On(HostProgram eHost) const {
        // Compares against Kestrind alone, so whatever other host is asked for gets the console's
        // default.
        return eHost == HostProgram::Kestrind ? kestrind : console;
    }
};

std::string LongName(std::string_view name) {
    return "--" + std::string(name);
}

// The row's flag and the other names it has.
std::string FlagNames(const Setting& row) {
    // CLI11 splits the names at the commas: the blksize-max row gives
    // --blksize-max,-B,--blocksize. The aliases carry their own dashes, while the key has none
    // until LongName adds them.
    return row.aliases.empty() ? LongName(row.key)
                               : LongName(row.key) + "," + std::string(row.aliases);
}

// The one check of every kind of value: read gives the text CLI11 is to
// convert into the field, or nothing for a value the flag does not take,
// told as "'VALUE' is not " and what was wanted.
CLI::Validator Reading(std::function<std::optional<std::string>(const std::string&)> read,
                       std::string strWanted) {
    // CLI11 takes the returned string as the error, an empty one meaning that the value passed.
    // Both captures are moved into the lambda, so the validator owns what it needs after the
    // builder has returned.
    return {[read = std::move(read), strWanted = std::move(strWanted)](std::string& text) {
                const std::optional<std::string> stored = read(text);
                if (!stored) {
                    return "'" + text + "' is not " + strWanted;
                }
                // The text is changed in place, and under transform this is what CLI11 converts:
                // ReadNumber's 10 for a given 010. Under check CLI11 keeps the user's own text.
                text = *stored;
                return std::string();
            },
            std::string()};
}

// A text value of a given form, taken as it is written.
struct Form {
    // Null in kAnyText, where no check is wanted; Text tests for that before it calls Checked.
    bool (*accepts)(const std::string& text);
    // Completes the sentence that Reading begins, so it starts with an article and has no full
    // stop.
    std::string_view wanted;
};

CLI::Validator Checked(const Form& form) {
    // Adapts a yes-or-no test to Reading: the text itself for yes, nothing for no. The pointer in
    // form.accepts must not be null, as it is called without a test.
    return Reading(
        [accepts = form.accepts](const std::string& text) {
            return accepts(text) ? std::optional<std::string>(text) : std::nullopt;
        },
        std::string(form.wanted));
}

// "LOW:HIGH", 1 <= LOW <= HIGH <= 65535.
std::optional<std::pair<std::uint16_t, std::uint16_t>> ParsePortRange(std::string_view text) {
    // The first colon splits, and a second one ends up in the high part, where from_chars stops on
    // it and the range is refused: 1:2:3 fails, while 50000:50100 gives that pair.
    const auto nColon = text.find(':');
    if (nColon == std::string_view::npos) {
        return std::nullopt;
    }
    unsigned nLow = 0;
    unsigned nHigh = 0;
    const char* pEnd = text.data() + text.size();
    // Where from_chars stopped tells a whole number from one with characters trailing it, so the
    // stop is compared with the end of the half below. It takes no leading space or plus sign, and
    // no minus sign for an unsigned.
    const auto low = std::from_chars(text.data(), text.data() + nColon, nLow);
    const auto high = std::from_chars(text.data() + nColon + 1, pEnd, nHigh);
    // The range is tested on the unsigned values, before the casts to 16 bits; 70000 would
    // otherwise wrap to 4464. LOW needs no upper test of its own, since it may not pass HIGH. An
    // empty half, or a number too big for unsigned, comes back with an error code. LOW equal to
    // HIGH is a range of one port.
    if (low.ec != std::errc() || low.ptr != text.data() + nColon || high.ec != std::errc() ||
        high.ptr != pEnd || nColon == 0 || nLow < 1 || nLow > nHigh || nHigh > 65535) {
        return std::nullopt;
    }
    return std::make_pair(static_cast<std::uint16_t>(nLow), static_cast<std::uint16_t>(nHigh));
}

// A null test rather than one that accepts everything: Text then attaches no validator at all.
const Form kAnyText{nullptr, {}};
// The test is SocketAddress::Parse itself, so the form cannot drift from the parser.
// kListenAddress below borrows this wording and so has to stand after it.
const Form kAddress{
    [](const std::string& text) { return platform::SocketAddress::Parse(text).has_value(); },
    "an IPv4 or IPv6 address of this host's form (ADDR%IFNAME for a link-local one, with an "
    "interface this host has)"};
const Form kMetricsAddress{
    [](const std::string& text) { return ParseMetricsEndpoint(text).has_value(); },
    "an address to serve metrics on: give PORT, ADDR:PORT or [IPV6]:PORT"};
const Form kPrefix{[](const std::string& text) {
                       // A throwaway list takes the prefix, so the check and the list that Rules
                       // fills share one parser, and what is refused here does not reach the
                       // settings.
                       AccessList probe;
                       return probe.Add(AccessList::Action::Deny, text);
                   },
                   "a prefix: give an address, or one with /BITS and no host bits set "
                   "(192.0.2.0/24, 2001:db8::/32)"};
// Runs the parser that PortRange calls again to store the values; the two have to stay the same,
// because the second call does not look for a failure.
const Form kPortRange{[](const std::string& text) { return ParsePortRange(text).has_value(); },
                      "a port range: give LOW:HIGH, from 1 to 65535, LOW not above HIGH"};

// A TOML array of strings; nothing for none.
std::optional<std::string> TomlArray(const std::vector<std::string>& values) {
    if (values.empty()) {
        return std::nullopt;
    }
    std::string strText = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The separator goes in front of the values after the first, so a and b give ["a", "b"]
        // with no comma at the end.
        strText += (i == 0 ? "\"" : ", \"") + values[i] + "\"";
    }
    return strText + "]";
}

// What every kind does alike with a field that compares and copies as a
// value: the host's default, the comparison, the copy.
template <typename M>
SettingValue OfField(M /*field*/, OnHosts<FieldType<M>> defaults) {
    // The field argument is unnamed, as its type alone matters. The calling builder adds declare,
    // and fileType or fileText where it needs them. PortRange, Rules and RemapFile cover two
    // fields or compare in their own way, so they fill a SettingValue by hand.
    SettingValue value;
    value.setDefault = [defaults](HostProgram eHost, Settings& settings) {
        // A host without a default leaves the field untouched. The defaults are captured by value,
        // since the table keeps this function long after the builder's argument is gone.
        if (const auto& given = defaults.On(eHost)) {
            M::Of(settings) = *given;
        }
    };
    // M is a type, so neither this lambda nor the next captures anything. The field's type has to
    // support != and assignment.
    value.differs = [](const Settings& a, const Settings& b) { return M::Of(a) != M::Of(b); };
    value.take = [](const Settings& from, Settings& to) { M::Of(to) = M::Of(from); };
    return value;
}

// A decimal number, rewritten to its plain form: CLI11 itself would read
// "010" as octal and "0x45" as hex, which a port or a block size never is.
std::optional<std::string> ReadNumber(const std::string& text, long long nMin, long long nMax) {
    // Signed and wide, so that a negative number is read as one and then refused by nMin, instead
    // of wrapping into a large value.
    long long nValue = 0;
    const char* pEnd = text.data() + text.size();
    const auto [pStop, ec] = std::from_chars(text.data(), pEnd, nValue);
    // The number must fill the whole text: 69x stops before the end, and a number beyond long long
    // comes back with an error code. nMin and nMax themselves are accepted.
    if (text.empty() || ec != std::errc() || pStop != pEnd || nValue < nMin || nValue > nMax) {
        return std::nullopt;
    }
    // Leading zeros are gone here: 010 comes back as 10, and CLI11 then reads ten and not eight.
    return std::to_string(nValue);
}

struct Bounds {
    // Both ends belong to the range. They have to fit the field as well, since CLI11 converts the
    // text into the field's own type after this check.
    long long nMin = 0;
    long long nMax = 0;
    // The console's lowest, where it is not nMin.
    std::optional<long long> nConsoleMin{};
    // The value that stands for none (the port's service entry), which the
    // file leaves out.
    std::optional<long long> nNone{};

    long long MinOn(HostProgram eHost) const {
        // For the port row, with nMin 0 and nConsoleMin 1, kestrind takes 0 and the console starts
        // at 1; a row without nConsoleMin has the same lowest value on both.
        return eHost == HostProgram::Kestrind ? nMin : nConsoleMin.value_or(nMin);
    }
    // What the host takes, as its flag and the file tell it.
    std::string WantedOn(HostProgram eHost) const {
        // Built from the bounds that are checked, so the message follows them: the port row says 0
        // to 65535 on kestrind and 1 to 65535 on the console.
        return "a number from " + std::to_string(MinOn(eHost)) + " to " + std::to_string(nMax);
    }
};

// Adds to OfField what a number needs. The bounds are captured by value, because the row is
// declared later and for either host; the lowest value is settled at that point, when the host is
// known.
template <typename M>
SettingValue Number(M field, Bounds bounds, OnHosts<FieldType<M>> defaults = {}) {
    SettingValue value = OfField(field, defaults);
    value.fileType = FileType::Number;
    value.wanted = [bounds](HostProgram eHost) { return bounds.WantedOn(eHost); };
    value.declare = [bounds](CLI::App& app, const Setting& row, HostProgram eHost,
                             Settings& settings) {
        const long long nMin = bounds.MinOn(eHost);
        const long long nMax = bounds.nMax;
        // A reference into the caller's Settings, held by the option and by its default function.
        // The object must stay where it is while the CLI11 app is in use.
        auto& number = M::Of(settings);
        CLI::Option* pOption =
            app.add_option(FlagNames(row), number)
                ->transform(Reading(
                    [nMin, nMax](const std::string& text) { return ReadNumber(text, nMin, nMax); },
                    bounds.WantedOn(eHost)));
        // A row with a value for none replaces the default text. It is worked out from the field
        // as it stands when CLI11 asks: a port of -1 gives no text, and 69 gives 69.
        if (bounds.nNone) {
            pOption->default_function([&number, nNone = *bounds.nNone] {
                // cmp_equal compares by value across signed and unsigned types, so -1 would not
                // match the largest value of an unsigned field.
                return std::cmp_equal(number, nNone) ? std::string() : std::to_string(number);
            });
        }
        return pOption;
    };
    return value;
}

// A flag that takes no value. With a negation it is a pair, one flag and its
// negation on both hosts so that one configuration file serves both; each
// host names first the one that changes its default, and the file says
// whether that one is in effect.
template <typename M>
SettingValue Switch(M field, OnHosts<bool> defaults = {}) {
    // setDefault, which comes from OfField, writes a default where the host has one. onByDefault
    // has to answer in the other case too, as NameOn depends on it.
    SettingValue value = OfField(field, defaults);
    value.fileType = FileType::Switch;
    value.onByDefault = [defaults](HostProgram eHost) {
        // A fresh Settings supplies the value the field starts with. A row that gives no default
        // for a host, such as dual-stack on the console, is answered from there.
        return defaults.On(eHost).value_or(M::Of(Settings()));
    };
    value.declare = [](CLI::App& app, const Setting& row, HostProgram eHost, Settings& settings) {
        bool& bOn = M::Of(settings);
        // Without a negation there is one name, so neither the order of names nor the sense of the
        // text depends on the host.
        if (row.negation.empty()) {
            return app.add_flag(LongName(row.key), bOn)->default_function([&bOn] {
                return std::string(bOn ? "true" : "false");
            });
        }
        // NameOn gives the negation where the switch is on by default, so this is false for
        // options on kestrind and true for it on the console.
        const bool bFirstIsOn = row.NameOn(eHost) == row.key;
        // CLI11 reads the braces as the value a name stands for, so both names write the one bool:
        // --options stores true and --no-options false, in whichever order they are declared.
        const std::string strOn = LongName(row.key) + "{true}";
        const std::string strOff = LongName(row.negation) + "{false}";
        // The text must be told in the sense of the first name, not of the field. On kestrind with
        // options on, bOn is true and bFirstIsOn false, which gives false for no-options; with
        // options off the two are equal and it gives true.
        return app.add_flag(bFirstIsOn ? strOn + "," + strOff : strOff + "," + strOn, bOn)
            ->default_function(
                [&bOn, bFirstIsOn] { return std::string(bOn == bFirstIsOn ? "true" : "false"); });
    };
    return value;
}

// A text, of a form where one is given.
template <typename M>
SettingValue Text(M field, const Form& form = kAnyText) {
    // The empty braces are an OnHosts without defaults, so setDefault changes nothing for a text
    // row on either host.
    SettingValue value = OfField(field, {});
    // The form is copied into the lambda: a function pointer and a view of a string literal, which
    // lasts as long as the program.
    value.declare = [form](CLI::App& app, const Setting& row, HostProgram, Settings& settings) {
        CLI::Option* pOption = app.add_option(FlagNames(row), M::Of(settings));
        if (form.accepts != nullptr) {
            // Attached with check and not transform, so the field receives the text exactly as
            // given.
            pOption->check(Checked(form));
        }
        return pOption;
    };
    return value;
}

// Texts of a form, the flag repeated or a TOML array.
template <typename M>
SettingValue List(M field, const Form& form) {
    // The comparison and copy from OfField work on the whole vector: a reload replaces the list,
    // and the same values in another order count as a change.
    SettingValue value = OfField(field, {});
    value.bList = true;
    value.fileType = FileType::Texts;
    value.fileText = [](const Settings& settings) { return TomlArray(M::Of(settings)); };
    value.declare = [form](CLI::App& app, const Setting& row, HostProgram, Settings& settings) {
        // TakeAll keeps the values of a repeated flag together, in the order given. The check runs
        // on each of them before the vector is written.
        return app.add_option(FlagNames(row), M::Of(settings))
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->check(Checked(form));
    };
    return value;
}

// One of a few words, kept as the enumeration it names.
template <typename M>
SettingValue Word(M field, std::optional<FieldType<M>> (*parse)(std::string_view),
                  std::string_view (*name)(FieldType<M>), std::string_view wanted,
                  OnHosts<FieldType<M>> defaults = {}) {
    // parse and name have to mirror each other: one reads the flag's word, the other tells the
    // current value. A word missing from one of them could be taken and not told, or told and not
    // taken.
    SettingValue value = OfField(field, defaults);
    value.declare = [parse, name, wanted](CLI::App& app, const Setting& row, HostProgram,
                                          Settings& settings) {
        auto& word = M::Of(settings);
        // CLI11 converts an enumeration from its number and knows nothing of its names, so the
        // transform hands over the number in place of the word.
        return app.add_option(FlagNames(row), word)
            ->transform(Reading(
                [parse](const std::string& text) -> std::optional<std::string> {
                    // For --writes create the result is the number of WriteMode::Create in digits.
                    // A word that parse does not know gives nothing, and Reading then words the
                    // refusal.
                    if (const auto parsed = parse(text)) {
                        return std::to_string(static_cast<int>(*parsed));
                    }
                    return std::nullopt;
                },
                std::string(wanted)))
            ->default_function([&word, name] { return std::string(name(word)); });
    };
    return value;
}

// A size in bytes, or with K, M or G; 0, for none, is left out of the file.
template <typename M>
SettingValue Size(M field, OnHosts<FieldType<M>> defaults = {}) {
    SettingValue value = OfField(field, defaults);
    value.fileType = FileType::Size;
    value.declare = [defaults](CLI::App& app, const Setting& row, HostProgram eHost,
                               Settings& settings) {
        auto& size = M::Of(settings);
        // 0 is "no limit": the file leaves it out where that is the host's
        // default, and says it where the default is a limit.
        const bool bZeroIsDefault = !defaults.On(eHost) || *defaults.On(eHost) == 0;
        return app.add_option(FlagNames(row), size)
            ->transform(Reading(
                [](const std::string& text) -> std::optional<std::string> {
                    if (const auto parsed = ParseSize(text)) {
                        // Plain digits, as CLI11 is to convert the text into the field and
                        // ParseSize has already dealt with the K, M or G.
                        return std::to_string(*parsed);
                    }
                    return std::nullopt;
                },
                "a size: give a number of bytes, or with K, M or G"))
            ->default_function([&size, bZeroIsDefault] {
                // max-upload has no default, so its 0 gives no text. memory-max has a limit as its
                // default on kestrind, so a 0 there is told as 0; left out, it would come back
                // from the file as the default limit.
                return size == 0 && bZeroIsDefault ? std::string() : std::to_string(size);
            });
    };
    return value;
}

// The transfer ports' range, two fields of the network policy.
SettingValue PortRange() {
    // Filled by hand, as the two ends belong to one flag: they are compared, copied and printed
    // together, so a reload cannot leave an old end beside a new one.
    SettingValue value;
    value.wanted = [](HostProgram) { return std::string("a range in quotes: \"LOW:HIGH\""); };
    value.differs = [](const Settings& a, const Settings& b) {
        return a.network.nPortLow != b.network.nPortLow ||
               a.network.nPortHigh != b.network.nPortHigh;
    };
    value.take = [](const Settings& from, Settings& to) {
        to.network.nPortLow = from.network.nPortLow;
        to.network.nPortHigh = from.network.nPortHigh;
    };
    value.fileText = [](const Settings& settings) -> std::optional<std::string> {
        // ParsePortRange refuses a LOW of 0, so 0 can mark that no range was given.
        if (settings.network.nPortLow == 0) {
            return std::nullopt;
        }
        // Written in the form the flag reads, within TOML quotes: 50000 and 50100 give
        // "50000:50100".
        return "\"" + std::to_string(settings.network.nPortLow) + ":" +
               std::to_string(settings.network.nPortHigh) + "\"";
    };
    value.declare = [](CLI::App& app, const Setting& row, HostProgram, Settings& settings) {
        NetworkPolicy& network = settings.network;
        return app
            .add_option_function<std::string>(FlagNames(row),
                                              [&network](const std::string& text) {
                                                  // CLI11 validates before it calls back, so the check
                                                  // below has run on this text and the optional holds
                                                  // a value; it is used without a test. The callback
                                                  // depends on that check staying attached.
                                                  const auto range = ParsePortRange(text);
                                                  network.nPortLow = range->first;
                                                  network.nPortHigh = range->second;
                                              })
            ->check(Checked(kPortRange));
    };
    return value;
}

// The access rules of one action. The rule flags fill one list, so each
// compares and takes the whole list, and they reload alike.
SettingValue Rules(AccessList::Action eAction) {
    // allow, allow-read and deny share network.access, so their rows must carry the same onReload.
    // Were one to apply at once and another to wait for a restart, the first would copy the
    // other's changed rules along with its own.
    SettingValue value;
    value.bList = true;
    value.fileType = FileType::Texts;
    value.differs = [](const Settings& a, const Settings& b) {
        // The rules are compared in pairs, by action and text and in list order, so one added,
        // dropped or moved counts as a change.
        return !std::ranges::equal(a.network.access.Rules(), b.network.access.Rules(),
                                   [](const AccessList::Rule& x, const AccessList::Rule& y) {
                                       return x.eAction == y.eAction && x.strText == y.strText;
                                   });
    };
    value.take = [](const Settings& from, Settings& to) {
        // The whole list replaces the old one. As the rule rows are taken one after the other, the
        // copy is repeated with the same result.
        to.network.access = from.network.access;
    };
    value.fileText = [eAction](const Settings& settings) {
        std::vector<std::string> prefixes;
        // The list mixes the actions, so a row picks out the prefixes of its own; without this
        // filter a deny rule would be printed under allow as well. An action without rules gives
        // no text.
        for (const AccessList::Rule& rule : settings.network.access.Rules()) {
            if (rule.eAction == eAction) {
                prefixes.push_back(rule.strText);
            }
        }
        return TomlArray(prefixes);
    };
    value.declare = [eAction](CLI::App& app, const Setting& row, HostProgram, Settings& settings) {
        // The callback holds the list by reference, so the rules of the three flags gather in the
        // one Settings being filled.
        AccessList& access = settings.network.access;
        return app
            .add_option_function<std::vector<std::string>>(
                FlagNames(row),
                [&access, eAction](const std::vector<std::string>& prefixes) {
                    for (const std::string& strPrefix : prefixes) {
                        // The result of Add is not looked at, since the check has already put the
                        // same text through an AccessList.
                        access.Add(eAction, strPrefix);
                    }
                })
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->check(Checked(kPrefix));
    };
    return value;
}

// tftpd-hpa's listen address, "[ADDR][:PORT]" with an IPv6 address in
// brackets ("[2001:db8::1]:69", ":69", "192.0.2.1"): the address (empty
// for none) and the port, if given. A plain address of this host's form is
// not one: it is taken as it is.
struct ListenAddress {
    std::string strAddress;
    std::optional<int> oPort;
};

std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
    ListenAddress listen;
    // What is left to read. Once the address has been cut off, this is empty or starts with the
    // colon before the port.
    std::string_view rest = text;
    if (rest.starts_with('[')) {
        const auto nClose = rest.find(']');
        if (nClose == std::string_view::npos) {
            return std::nullopt;
        }
        // The brackets are dropped: in [2001:db8::1]:69 the closing one is at 12, so 11 characters
        // are taken from 1 on, and :69 is left over.
        listen.strAddress = std::string(rest.substr(1, nClose - 1));
        rest.remove_prefix(nClose + 1);
        // After the closing bracket comes the end or a port; [::1]69 is refused.
        if (!rest.empty() && !rest.starts_with(':')) {
            return std::nullopt;
        }
    } else {
        // Without brackets there must be exactly one colon. None means a plain address, which
        // TakeListenAddress has tried before; two mean an IPv6 address without brackets, where a
        // port could not be told from the last group.
        const auto nColon = rest.find(':');
        if (nColon == std::string_view::npos ||
            rest.find(':', nColon + 1) != std::string_view::npos) {
            return std::nullopt;
        }
        listen.strAddress = std::string(rest.substr(0, nColon));
        rest.remove_prefix(nColon);
    }
    // An empty address is let through unparsed. Any other has to satisfy SocketAddress::Parse, so
    // a bad address fails here even when its port is good.
    if (!listen.strAddress.empty() && !platform::SocketAddress::Parse(listen.strAddress)) {
        return std::nullopt;
    }
    if (!rest.empty()) {
        // Skips the colon and reads the rest as a port. A colon with nothing after it leaves an
        // empty text, which ReadNumber refuses.
        const std::optional<std::string> port = ReadNumber(std::string(rest.substr(1)), 0, 65535);
        if (!port) {
            return std::nullopt;
        }
        // ReadNumber has given plain digits of at most 65535, so stoi neither throws nor
        // overflows.
        listen.oPort = std::stoi(*port);
    }
    return listen;
}

// An address to serve on, or tftpd-hpa's [ADDR][:PORT], into the settings.
void TakeListenAddress(const std::string& strText, Settings& settings) {
    if (platform::SocketAddress::Parse(strText)) {
        settings.network.vecAddresses.push_back(strText);
        return;
    }
    const std::optional<ListenAddress> listen = ParseListenAddress(strText);
    if (!listen) {
        return;  // the check has refused it already
    }
    // For :69 there is no address to add, and vecAddresses stays as it is.
    if (!listen->strAddress.empty()) {
        settings.network.vecAddresses.push_back(listen->strAddress);
    }
    // There is one port for the whole list of addresses: when several texts carry one, the last
    // read wins, and a text without a port leaves nPort alone.
    if (listen->oPort) {
        settings.nPort = *listen->oPort;
    }
}

// The wanted text stays the plain address's: tftpd-hpa's form is taken as
// well, for a command line that carries over.
const Form kListenAddress{[](const std::string& text) {
                              // Takes the same two forms as TakeListenAddress. A form added here
                              // has to be added there too, or a text would pass the check and then
                              // set nothing.
                              return platform::SocketAddress::Parse(text).has_value() ||
                                     ParseListenAddress(text).has_value();
                          },
                          kAddress.wanted};

// The addresses to serve on, the flag repeated or a TOML array; an address
// written as tftpd-hpa's -a writes it sets the port too.
SettingValue Addresses() {
    // Comparing and copying cover the addresses alone. A port that came with an address is held in
    // nPort, so it is the port row that notices its change.
    SettingValue value = OfField(Field<&Settings::network, &NetworkPolicy::vecAddresses>, {});
    value.bList = true;
    value.fileType = FileType::Texts;
    value.fileText = [](const Settings& settings) {
        return TomlArray(settings.network.vecAddresses);
    };
    value.declare = [](CLI::App& app, const Setting& row, HostProgram, Settings& settings) {
        return app
            .add_option_function<std::vector<std::string>>(
                FlagNames(row),
                [&settings](const std::vector<std::string>& texts) {
                    // The texts are appended one by one, which keeps their order. A callback is
                    // needed because a text may set nPort as well, while CLI11 by itself would
                    // fill just the vector.
                    for (const std::string& strText : texts) {
                        TakeListenAddress(strText, settings);
                    }
                })
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->check(Checked(kListenAddress));
    };
    return value;
}

// The rules of a remap file, or the line that tells what is wrong with it.
std::variant<std::shared_ptr<const RemapRules>, std::string> ReadRemapFile(
    const std::string& strPath) {
    std::ifstream file(strPath);
    std::string strText;
    if (file) {
        // istreambuf_iterator gives the characters unformatted, blanks and line ends included;
        // reading with >> would skip them and lose the lines a mistake is reported on.
        strText.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    // A file that could not be opened has failbit set without eofbit and ends here. An empty file
    // opens well and goes on, as an empty text, to the parser.
    if (!file && !file.eof()) {
        return "cannot read the remap rules " + strPath + ": " + std::strerror(errno);
    }
    auto parsed = RemapRules::Parse(strText);
    // Parse gives either the rules or a Mistake. The message takes the form FILE:LINE: and then
    // the mistake's own words, as in remap.rules:3: for one on the third line.
    if (const auto* pMistake = std::get_if<RemapRules::Mistake>(&parsed)) {
        return strPath + ":" + std::to_string(pMistake->nLine) + ": " + pMistake->strWhat;
    }
    // Const and shared, so that copies of the settings can hold the same compiled rules without
    // compiling or copying them again, and none can change them under another.
    return std::make_shared<const RemapRules>(std::get<RemapRules>(std::move(parsed)));
}

// The remap rules file: read, and its rules compiled, as the flag is read,
// so that a bad file stops the start, or the reload, on its line. Two
// readings differ when the file's name or its text does.
SettingValue RemapFile() {
    SettingValue value;
    const auto text = [](const Settings& settings) {
        // Without rules the text counts as empty, so the comparison below need not treat a null
        // pointer on either side.
        return settings.policy.pRemap ? settings.policy.pRemap->Text() : std::string();
    };
    value.differs = [text](const Settings& a, const Settings& b) {
        return a.strRemap != b.strRemap || text(a) != text(b);
    };
    value.take = [](const Settings& from, Settings& to) {
        // Name and rules go over together, so that strRemap keeps naming the file pRemap came
        // from. The pointer is shared: the former rules last until their last holder lets go of
        // them.
        to.strRemap = from.strRemap;
        to.policy.pRemap = from.policy.pRemap;
    };
    value.fileText = [](const Settings& settings) -> std::optional<std::string> {
        if (settings.strRemap.empty()) {
            return std::nullopt;
        }
        return "\"" + settings.strRemap + "\"";
    };
    value.declare = [](CLI::App& app, const Setting& row, HostProgram, Settings& settings) {
        return app.add_option_function<std::string>(
            FlagNames(row), [&settings, strFlag = LongName(row.key)](const std::string& strPath) {
                // The file is read while the flag is being parsed. The settings are written after
                // the read has succeeded, so a bad file leaves both fields as they were.
                auto read = ReadRemapFile(strPath);
                if (auto* pWhy = std::get_if<std::string>(&read)) {
                    // CLI11 treats this as it does a value its own validators refuse, and puts the
                    // flag's name in front of the message.
                    throw CLI::ValidationError(strFlag, *pWhy);
                }
                settings.strRemap = strPath;
                settings.policy.pRemap = std::get<std::shared_ptr<const RemapRules>>(read);
            });
    };
    return value;
}

// A file mode mask in octal ("022"); -1, for none, is left out of the file.
SettingValue Umask() {
    // Comparing and copying go by the number; the text is octal both on the flag and in the file,
    // so fileText and the transform below have to agree on the base.
    SettingValue value = OfField(Field<&Settings::nUmask>, {});
    value.fileText = [](const Settings& settings) -> std::optional<std::string> {
        if (settings.nUmask < 0) {
            return std::nullopt;
        }
        std::array<char, 16> text{};  // room for any unsigned in octal
        // Pads to three octal digits, so 18 is written 022. The quotes around it matter, as a TOML
        // number may not start with a zero.
        std::snprintf(text.data(), text.size(), "%03o", static_cast<unsigned>(settings.nUmask));
        return "\"" + std::string(text.data()) + "\"";
    };
    value.declare = [](CLI::App& app, const Setting& row, HostProgram, Settings& settings) {
        return app.add_option(FlagNames(row), settings.nUmask)
            ->transform(Reading(
                [](const std::string& text) -> std::optional<std::string> {
                    unsigned nMask = 0;
                    const char* pEnd = text.data() + text.size();
                    // Base 8 makes 022 the number 18. A digit 8 or 9 stops the reading before the
                    // end, so 089 is refused, and 0777 is the highest mask accepted.
                    const auto [pStop, ec] = std::from_chars(text.data(), pEnd, nMask, 8);
                    if (text.empty() || ec != std::errc() || pStop != pEnd || nMask > 0777) {
                        return std::nullopt;
                    }
                    // The octal reading is done, so the mask goes on to CLI11 in decimal: 18 for
                    // 022.
                    return std::to_string(nMask);
                },
                "a umask: give octal digits, 000 to 777 (022: uploads readable by all)"));
    };
    return value;
}

// The words are matched exactly, in lower case. Others give nothing, which Word turns into the
// refusal.
std::optional<ServerPolicy::RootPerClient> ParseRootPerClient(std::string_view text) {
    using enum ServerPolicy::RootPerClient;
    if (text == "off") {
        return Off;
    }
    if (text == "ip") {
        return Address;
    }
    if (text == "mac") {
        return HardwareAddress;
    }
    return std::nullopt;
}

std::string_view RootPerClientName(ServerPolicy::RootPerClient eWay) {
    using enum ServerPolicy::RootPerClient;
    // The reverse of ParseRootPerClient. Whatever is neither Address nor HardwareAddress is told
    // as off, so a new way needs a word here as well as there.
    return eWay == Address ? "ip" : eWay == HardwareAddress ? "mac" : "off";
}

// The options the engine grants, for the refused options' check.
bool IsNegotiatedOption(const std::string& text) {
    // The names are asked for and not listed here, so the test follows NegotiatedOptionNames when
    // that changes.
    const std::vector<std::string> names = NegotiatedOptionNames();
    return std::ranges::any_of(names, [&text](const std::string& strName) {
        // The lengths have to agree too, so blk does not pass for blksize. Letter case is ignored,
        // and BLKSIZE passes.
        return std::ranges::equal(strName, text, [](char a, char b) {
            // tolower is defined for unsigned char values and EOF, so a char that may be negative
            // has to be cast first.
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
        });
    });
}

// The names in this message are written by hand, while the test asks NegotiatedOptionNames; when
// those options change, the message has to be changed with them.
const Form kOption{[](const std::string& text) { return IsNegotiatedOption(text); },
                   "an option kestrind grants: give blksize, timeout, tsize or windowsize "
                   "(it grants no other)"};

// Forms a pair with LogFormatName below; the log-format row hands both to Word, which reads with
// this one and tells the value with the other.
std::optional<LogFormat> ParseLogFormat(std::string_view text) {
    if (text == "blocks") {
        return LogFormat::Blocks;
    }
    if (text == "json") {
        return LogFormat::Json;
    }
    return std::nullopt;
}

std::string_view LogFormatName(LogFormat eFormat) {
    // Json has its own word and anything else is told as blocks, so a third format would need a
    // word here and in ParseLogFormat.
    return eFormat == LogFormat::Json ? "json" : "blocks";
}

}  // namespace

// Gives kestrind's default for memory-max. With 4194304 pages of 4096 bytes, which is 16 GiB, the
// result is 2 GiB.
std::uint64_t DefaultWindowMemory() {
    // An eighth of the machine: a boot storm's windows fit many times over,
    // and abandoned requests cannot take the host down with them.
    const long nPages = ::sysconf(_SC_PHYS_PAGES);
    const long nPageSize = ::sysconf(_SC_PAGESIZE);
    // 2 to the power 30 bytes, one GiB, where the size of the machine's memory cannot be learnt.
    constexpr std::uint64_t kWithoutAnswer = std::uint64_t{1} << 30;
    // sysconf gives -1 when it cannot tell, and the cast would turn that into a huge number, so
    // both values must be positive first. The casts come before the product, so it is worked out
    // in 64 bits even where long has 32.
    return nPages > 0 && nPageSize > 0
               ? static_cast<std::uint64_t>(nPages) * static_cast<std::uint64_t>(nPageSize) / 8
               : kWithoutAnswer;
}

// Lets callers outside judge a text by the same rule as the address flag.
bool IsListenAddress(const std::string& text) {
    return kListenAddress.accepts(text);
}

std::size_t PerClientShare(std::size_t nMaxTransfers) {
    // One address, spoofed or broken, must not hold every slot; a share
    // still lets a host load many devices behind one NAT address at once.
    constexpr std::size_t kLeast = 8;
    // 0 stands for no limit and leaves no total to divide, so the default total is used: 4096 / 8
    // is 512.
    const std::size_t nOf = nMaxTransfers != 0 ? nMaxTransfers : kDefaultMaxTransfers;
    // Below 64 transfers an eighth is less than 8 and the floor takes over: 40 gives 8 and not 5,
    // while 800 gives 100.
    return std::max(kLeast, nOf / 8);
}

// Gives the one table both hosts work from. A row joins a flag's names, help and reload rule to a
// SettingValue, so a new setting needs its field in Settings, one row here and, where no builder
// fits, a new builder.
std::span<const Setting> SettingsTable() {
    using Action = AccessList::Action;
    // Built on the first call and kept to the end of the program, so DefaultWindowMemory is asked
    // once for these rows. The designated initializers must follow the order in which Setting
    // declares its members, or the table does not compile. A host that a row gives no default
    // keeps the field's own initial value. For a switch with a negation, help describes the name
    // that NameOn puts first on kestrind, and consoleHelp the one it puts first on the console.
    static const std::vector<Setting> rows = {
        {.key = "root",
         .group = kServing,
         .takenBy = TakenBy::Kestrind,
         .onReload = OnReload::Applies,
         .value = Text(Field<&Settings::strRoot>),
         .typeName = "DIR",
         .help = "directory to serve (default: the current one)"},
        {.key = "port",
         .group = kServing,
         .takenBy = TakenBy::Both,
         .onReload = OnReload::Restart,
         .value = Number(Field<&Settings::nPort>,
                         {.nMin = 0, .nMax = 65535, .nConsoleMin = 1, .nNone = -1}),
         .typeName = "N",
         .help = "UDP port, 0 for any free port (default: the \"tftp\" service\n"
                 "entry, normally 69)",
         .consoleHelp = "UDP port (default: the \"tftp\" service entry, normally 69);\n"
                        "ports below 1024 need root or CAP_NET_BIND_SERVICE"},
        {.key = "workers",
         .group = kServing,
         .takenBy = TakenBy::Kestrind,
         .onReload = OnReload::Restart,
         .value = Number(Field<&Settings::nWorkers>, {.nMin = 1, .nMax = kMaxWorkers}),
         .typeName = "N",
         .help = "serve with N processes sharing the port (default 1);\n"
                 "give the number of cores for many clients at once"},

        // Options are on in kestrind unless asked off: every client of the
        // field asks for them, and network-boot firmware crawls without
        // them. The console serves the classic way.
        {.key = "options",
         .negation = "no-options",
         .group = kOptions,
         .takenBy = TakenBy::Both,
         .onReload = OnReload::Applies,
         .value = Switch(Field<&Settings::policy, &ServerPolicy::bOptions>,
                         {.kestrind = true, .console = false}),
         .help = "answer no TFTP options (blksize, timeout, tsize,\n"
                 "windowsize): 512-byte blocks in lock-step, the classic\n"
                 "timer and endings, for a device that mishandles an OACK;\n"
                 "--options: negotiate them (the default)",
         .consoleHelp = "negotiate TFTP options (blksize, timeout, tsize, windowsize)\n"
                        "with the clients that ask, as kestrind does by default;\n"
                        "--no-options: answer none (the default)"},
        {.key = "blksize-max",
         .aliases = "-B,--blocksize",
         .group = kOptions,
         .takenBy = TakenBy::Both,
         .onReload = OnReload::Applies,
         .value = Number(Field<&Settings::policy, &ServerPolicy::nBlksizeMax>,
                         {.nMin = 8, .nMax = 65464}),
         .typeName = "N",
         .help = "largest block size granted, 8-65464 (default 65464;\n"
                 "never more than fits the path's MTU)"},
        {.key = "windowsize-max",
         .group = kOptions,
         .takenBy = TakenBy::Both,
         .onReload = OnReload::Applies,
         .value = Number(Field<&Settings::policy, &ServerPolicy::nWindowsizeMax>,
                         {.nMin = 1, .nMax = 65535}),
         .typeName = "N",
         .help = "largest window granted, 1-65535 (default 16)"},
        {.key = "refuse",
         .aliases = "-r",
         .group = kOptions,
         .takenBy = TakenBy::Kestrind,
         .onReload = OnReload::Applies,
         .value = List(Field<&Settings::policy, &ServerPolicy::vecRefusedOptions>, kOption),
         .typeName = "OPTION",
         .help = "leave OPTION (blksize, timeout, tsize, windowsize) out of\n"
                 "every OACK, as if not asked, for a client it breaks;\n"
                 "repeat for more"},
        {.key = "rto-min",
         .group = kOptions,
         .takenBy = TakenBy::Kestrind,
         .onReload = OnReload::Applies,
         .value = Number(Field<&Settings::policy, &ServerPolicy::nRtoMinMs>,
                         {.nMin = 1, .nMax = 600000}),
         .typeName = "MS",
         .help = "shortest retransmission timeout, ms (default 250)"},
        {.key = "rto-max",
         .group = kOptions,
         .takenBy = TakenBy::Kestrind,
         .onReload = OnReload::Applies,
         .value = Number(Field<&Settings::policy, &ServerPolicy::nRtoMaxMs>,
                         {.nMin = 1, .nMax = 600000}),
         .typeName = "MS",
         .help = "longest retransmission timeout, ms (default 5000)"},
        {.key = "unanswered-sends",
         .group = kOptions,
         .takenBy = TakenBy::Kestrind,
         .onReload = OnReload::Applies,
         .value = Number(Field<&Settings::policy, &ServerPolicy::nUnansweredSendsMax>,
                         {.nMin = 0, .nMax = 1000}, {.kestrind = 4}),
         .typeName = "N",
         .help = "sends of a transfer's first packet (OACK, DATA 1 or\n"
                 "ACK 0) to a client that has answered nothing yet, the\n"
                 "first counted (default 4; 0: as many as the timer's\n"
                 "patience allows): a forged source address is sent no more"},
        {.key = "unanswered-give-up",
         .group = kOptions,
         .takenBy = TakenBy::Kestrind,
         .onReload = OnReload::Applies,
         .value = Number(Field<&Settings::policy, &ServerPolicy::nUnansweredGiveUpMs>,
                         {.nMin = 0, .nMax = 600000}, {.kestrind = 25000}),
         .typeName = "MS",
         .help = "how long a transfer waits for a client that has\n"
                 "answered nothing yet, ms (default 25000; 0: the timer's\n"
                 "patience)"},
        // On a fast link a loss should cost a few round trips, not the
        // floor meant for a link not yet measured; the console keeps its
        // engine's timer as it was.
        {.key = "rto-link-floor",
         .group = kOptions,
         .takenBy = TakenBy::Kestrind,
         .onReload = OnReload::Applies,
         .value = Number(Field<&Settings::policy, &ServerPolicy::nRtoLinkFloorMs>,
                         {.nMin = 0, .nMax = 600000}, {.kestrind = 50}),
         .typeName = "MS",
         .help = "once a transfer has measured its round trip, its timeout\n"
                 "may go below --rto-min, down to twice the round trip and\n"
                 "never below MS (default 50; 0: never below --rto-min)"},
        {.key = "rto-remember",
         .group = kOptions,
         .takenBy = TakenBy::Kestrind,
         .onReload = OnReload::Applies,
         .value = Number(Field<&Settings::policy, &ServerPolicy::nRoundTripMemoryS>,
                         {.nMin = 0, .nMax = 86400}, {.kestrind = 600}),
         .typeName = "SECONDS",
         .help = "a transfer's timer starts from the round trip the last\n"
                 "transfer to the same client (or else its /24 or /64)\n"
                 "measured, if it ended within SECONDS, its first wait\n"
                 "never below --rto-min (default 600; 0: from 1 s each time)"},
        {.key = "resend-lost",
         .negation = "resend-window",
         .group = kOptions,
         .takenBy = TakenBy::Kestrind,
         .onReload = OnReload::Applies,
         .value =
             Switch(Field<&Settings::policy, &ServerPolicy::bResendLostOnly>, {.kestrind = true}),
         .help = "on a download's timeout send its window again and pass a\n"
                 "repeated ACK over; --resend-lost: a timeout resends the\n"
                 "first block not acknowledged and a repeated ACK the\n"
                 "blocks after it at once (the default)"},

        {.key = "address",
         .group = kNetwork,
         .takenBy = TakenBy::Both,
         .onReload = OnReload::Restart,
         .value = Addresses(),
         .typeName = "ADDR",
         .help = "serve on this address only (IPv4 or IPv6, ADDR%IFNAME\n"
                 "for a link-local one); repeat for more (default: all)"},
        // Provisioning networks are often IPv6 or both, and devices drop a
        // reply from another address than the one they asked; the console
        // serves IPv4 from any address, as it always has.
        {.key = "dual-stack",
         .negation = "ipv4-only",
         .group = kNetwork,
         .takenBy = TakenBy::Both,
         .onReload = OnReload::Restart,
         .value = Switch(Field<&Settings::network, &NetworkPolicy::bDualStack>, {.kestrind = true}),
         .help = "serve IPv4 alone on every IPv4 address; --dual-stack:\n"
                 "IPv6 and IPv4 on one socket (the default, where the host\n"
                 "has IPv6)",
         .consoleHelp = "serve IPv6 and IPv4 on one socket; --ipv4-only: IPv4 alone\n"
                        "(the default)"},
        {.key = "reply-from-arrival",
         .negation = "reply-from-any",
         .group = kNetwork,
         .takenBy = TakenBy::Both,
         .onReload = OnReload::Restart,
         .value = Switch(Field<&Settings::network, &NetworkPolicy::bReplyFromArrival>,
                         {.kestrind = true}),
         .help = "let routing pick each reply's source address; the\n"
                 "default answers from the address the request was sent to",
         .consoleHelp = "answer from the address each request was sent to;\n"
                        "--reply-from-any: let routing pick (the default)"},
        {.key = "port-range",
         .aliases = "-R",
         .group = kNetwork,
         .takenBy = TakenBy::Both,
         .onReload = OnReload::Applies,
         .value = PortRange(),
         .typeName = "LOW:HIGH",
         .help = "take transfer ports from LOW to HIGH only, for a\n"
                 "firewall; when all are in use a request gets ERROR 0"},
        {.key = "single-port",
         .group = kNetwork,
         .takenBy = TakenBy::Both,
         .onReload = OnReload::Restart,
         .value = Switch(Field<&Settings::network, &NetworkPolicy::bSinglePort>),
         .help = "run every transfer on the service port, told apart by\n"
                 "the client's address and port, for NAT or a container\n"
                 "that publishes one port (not RFC 1350 behaviour). The\n"
                 "port is known to all: a forged request and a blind ACK 0\n"
                 "make the server send to the forged address, so a\n"
                 "download's window opens only as its blocks are ACKed"},
        {.key = "allow",
         .group = kNetwork,
         .takenBy = TakenBy::Both,
         .onReload = OnReload::Applies,
         .value = Rules(Action::Allow),
         .typeName = "PREFIX",
         .help = "serve clients in this prefix (192.0.2.0/24,\n"
                 "2001:db8::/32); once any is given, clients no rule holds\n"
                 "are refused"},
        {.key = "allow-read",
         .group = kNetwork,
         .takenBy = TakenBy::Both,
         .onReload = OnReload::Applies,
         .value = Rules(Action::AllowRead),
         .typeName = "PREFIX",
         .help = "serve downloads, but no uploads, to clients in this prefix"},
        {.key = "deny",
         .group = kNetwork,
         .takenBy = TakenBy::Both,
         .onReload = OnReload::Applies,
         .value = Rules(Action::Deny),
         .typeName = "PREFIX",
         .help = "refuse clients in this prefix (ERROR 2); of the rules that\n"
                 "hold a client, the most specific prefix decides"},
        {.key = "max-transfers",
         .group = kNetwork,
         .takenBy = TakenBy::Both,
         .onReload = OnReload::Applies,
         .value = Number(Field<&Settings::network, &NetworkPolicy::nMaxTransfers>,
                         {.nMin = 0, .nMax = 1000000}, {.kestrind = kDefaultMaxTransfers}),
         .typeName = "N",
         .help = "live transfers at most, 0 for no limit (default 4096, or\n"
                 "what the open-file limit holds); beyond it ERROR 0",
         .consoleHelp = "live transfers at most (default 0: no limit); beyond it\n"
                        "ERROR 0"},
        {.key = "max-per-client",
         .group = kNetwork,
         .takenBy = TakenBy::Both,
         .onReload = OnReload::Applies,
         .value = Number(Field<&Settings::network, &NetworkPolicy::nMaxPerClient>,
                         {.nMin = 0, .nMax = 1000000},
                         {.kestrind = PerClientShare(kDefaultMaxTransfers)}),
         .typeName = "N",
         .help = "live transfers at most from one client address (default:\n"
                 "an eighth of --max-transfers, at least 8; 0: no limit);\n"
                 "with --workers, in each worker",
         .consoleHelp = "live transfers at most from one client address\n"
                        "(default 0: no limit)"},
        {.key = "answer-strangers",
         .group = kNetwork,
         .takenBy = TakenBy::Both,
         .onReload = OnReload::Applies,
         .value = Switch(Field<&Settings::network, &NetworkPolicy::bAnswerStrangers>),
         .help = "answer a datagram from another address or port on a\n"
                 "transfer's port with ERROR 5 (a few a second at most), as\n"
                 "RFC 1350 asks; by default they are ignored"},

        // Uploads are off in kestrind until the operator says what they may
        // do; the console takes them, as the engine does.
        {.key = "writes",
         .group = kUploads,
         .takenBy = TakenBy::Both,
         .onReload = OnReload::Applies,
         .value = Word(Field<&Settings::policy, &ServerPolicy::eWrites>, &ParseWriteMode,
                       &WriteModeName, "a write mode: give off, create or replace",
                       {.kestrind = ServerPolicy::WriteMode::Off,
                        .console = ServerPolicy::WriteMode::Replace}),
         .typeName = "MODE",
         .help = "what uploads may do: off (the default: every upload gets\n"
                 "ERROR 2), create (new files only; an existing name gets\n"
                 "ERROR 6) or replace (new files and existing ones)",
         .consoleHelp = "what uploads may do: off (every upload gets ERROR 2),\n"
                        "create (new files only; an existing name gets ERROR 6)\n"
                        "or replace (the default)"},
        {.key = "memory-max",
         .group = kOptions,
         .takenBy = TakenBy::Kestrind,
         .onReload = OnReload::Applies,
         .value = Size(Field<&Settings::policy, &ServerPolicy::nWindowMemoryMax>,
                       {.kestrind = DefaultWindowMemory()}),
         .typeName = "SIZE",
         .help = "the most memory the windows of all running downloads\n"
                 "may take, in bytes or with K, M or G; past it a download\n"
                 "gets a smaller window, and a request with room for not\n"
                 "one block gets ERROR 0 \"Server busy\" (default: an\n"
                 "eighth of this machine's memory; 0: no limit); with\n"
                 "--workers, shared among them"},
        // Large windows are bound by copying the file into them; the
        // console keeps reading, as its engine always has.
        {.key = "map-files",
         .negation = "no-map-files",
         .group = kOptions,
         .takenBy = TakenBy::Kestrind,
         .onReload = OnReload::Applies,
         .value =
             Switch(Field<&Settings::policy, &ServerPolicy::bSendFromMapping>, {.kestrind = true}),
         .help = "read every block into the window's memory; --map-files:\n"
                 "an octet download of 256 KiB or more that negotiated a\n"
                 "block size or a window sends its blocks from a read-only\n"
                 "mapping of the file, which takes no window memory (the\n"
                 "default)"},
        {.key = "max-upload",
         .group = kUploads,
         .takenBy = TakenBy::Both,
         .onReload = OnReload::Applies,
         .value = Size(Field<&Settings::policy, &ServerPolicy::nMaxUpload>),
         .typeName = "SIZE",
         .help = "largest upload, in bytes or with K, M or G; a larger\n"
                 "one ends with ERROR 3 and the old file stays"},
        {.key = "umask",
         .aliases = "-U",
         .group = kUploads,
         .takenBy = TakenBy::Kestrind,
         .onReload = OnReload::Restart,
         .value = Umask(),
         .typeName = "MASK",
         .help = "create new uploads with mode 0666 less MASK, in octal\n"
                 "(default: less the umask kestrind starts with)"},

        {.key = "ignore-case",
         .group = kNames,
         .takenBy = TakenBy::Both,
         .onReload = OnReload::Applies,
         .value = Switch(Field<&Settings::policy, &ServerPolicy::bIgnoreCase>),
         .help = "a name that matches no entry exactly matches one that\n"
                 "differs from it only in ASCII letter case, each component\n"
                 "(\\Boot\\BCD finds boot/bcd); an exact match wins, and a name\n"
                 "that several entries match only so is refused and logged"},
        {.key = "remap",
         .aliases = "-m,--map-file",
         .group = kNames,
         .takenBy = TakenBy::Both,
         .onReload = OnReload::Applies,
         .value = RemapFile(),
         .typeName = "FILE",
         .help = "rewrite each requested name by the rules in FILE, in\n"
                 "tftpd-hpa's remap format (regular expressions), before it is\n"
                 "looked up; a reload reads FILE again"},
        {.key = "root-per-client",
         .group = kNames,
         .takenBy = TakenBy::Kestrind,
         .onReload = OnReload::Applies,
         .value = Word(Field<&Settings::policy, &ServerPolicy::eRootPerClient>, &ParseRootPerClient,
                       &RootPerClientName, "a way to name a client's folder: give off, ip or mac"),
         .typeName = "WAY",
         .help = "serve each client from its own folder beneath DIR where it\n"
                 "exists: ip names it after the client's address\n"
                 "(192.0.2.7), mac after its hardware address as the\n"
                 "neighbour table holds it (52-54-00-12-34-56); off (the\n"
                 "default): every client from DIR"},

        {.key = "user",
         .aliases = "-u",
         .group = kPrivileges,
         .takenBy = TakenBy::Kestrind,
         .onReload = OnReload::Restart,
         .value = Text(Field<&Settings::strUser>),
         .typeName = "NAME",
         .help = "once the port is bound and the root open, serve as this\n"
                 "user (and its group, unless --group is given)"},
        {.key = "group",
         .group = kPrivileges,
         .takenBy = TakenBy::Kestrind,
         .onReload = OnReload::Restart,
         .value = Text(Field<&Settings::strGroup>),
         .typeName = "NAME",
         .help = "serve as this group"},

        {.key = "log-format",
         .group = kLogging,
         .takenBy = TakenBy::Kestrind,
         .onReload = OnReload::Restart,
         .value = Word(Field<&Settings::eLogFormat>, &ParseLogFormat, &LogFormatName,
                       "a log format: give blocks or json"),
         .typeName = "FORMAT",
         .help = "blocks (the default): a request and a done block per\n"
                 "transfer; json: one JSON object per line at each\n"
                 "transfer's start and end and per refusal, to the journal\n"
                 "when standard output is the journal's"},

        {.key = "metrics",
         .group = kService,
         .takenBy = TakenBy::Kestrind,
         .onReload = OnReload::Restart,
         .value = Text(Field<&Settings::strMetrics>, kMetricsAddress),
         .typeName = "[ADDR:]PORT",
         .help = "serve Prometheus metrics over HTTP on /metrics at\n"
                 "[ADDR:]PORT (ADDR: 127.0.0.1 unless given; default: off)"},
        {.key = "systemd",
         .negation = "no-systemd",
         .group = kService,
         .takenBy = TakenBy::Kestrind,
         .onReload = OnReload::Restart,
         .value = Switch(Field<&Settings::bServiceManager>),
         .help = "bind the port and send no notifications even when systemd\n"
                 "passes a socket or a notify socket; --systemd: take them\n"
                 "(the default)"},
    };
    // The vector is const and static, so the span, and pointers or views into the rows, stay valid
    // after the return.
    return rows;
}

// Tells tftpd-hpa's flags in this host's terms. An entry carries either an apply function, which
// does nothing where kestrind behaves that way already, or an instead text that says what to do in
// its place.
std::span<const Spelling> TftpdHpaSpellings() {
    static const std::vector<Spelling> spellings = {
        {.names = "-l,--listen",
         .help = "tftpd-hpa's listen mode: kestrind always listens itself",
         .apply = [](const std::string&, Settings&) {}},
        {.names = "-L,--foreground",
         .help = "tftpd-hpa's: kestrind always stays in the foreground",
         .apply = [](const std::string&, Settings&) {}},
        {.names = "-s,--secure",
         .help = "tftpd-hpa's chroot: kestrind always holds every name\n"
                 "within DIR, kernel-enforced, without one",
         .apply = [](const std::string&, Settings&) {}},
        {.names = "-c,--create",
         .help = "--writes create",
         .apply =
             [](const std::string&, Settings& settings) {
                 // Sets the field directly, as this spelling takes no value that a check could
                 // refuse.
                 settings.policy.eWrites = ServerPolicy::WriteMode::Create;
             }},
        {.names = "-a",
         .typeName = "[ADDR][:PORT]",
         .help = "--address ADDR --port PORT (an IPv6 address in brackets)",
         .apply = TakeListenAddress},
        {.names = "-4,--ipv4",
         .help = "--ipv4-only",
         .apply = [](const std::string&,
                     Settings& settings) { settings.network.bDualStack = false; }},
        {.names = "-6,--ipv6",
         .help = "IPv6 alone: --address :: --ipv4-only, unless an address\n"
                 "is given",
         .apply =
             [](const std::string&, Settings& settings) {
                 // The wildcard goes in when the list is empty at this point; an address already
                 // there is kept and not widened to the whole host.
                 if (settings.network.vecAddresses.empty()) {
                     settings.network.vecAddresses.emplace_back("::");
                 }
                 // Switched off whether or not the wildcard was added, as :: with dual stack on
                 // would bring IPv4 in as well.
                 settings.network.bDualStack = false;
             }},
        {.names = "-p,--permissive",
         .help = "tftpd-hpa's: kestrind checks no permission beyond the\n"
                 "system's own",
         .apply = [](const std::string&, Settings&) {}},
        {.names = "-v,--verbose",
         .help = "tftpd-hpa's: kestrind logs every transfer and refusal\n"
                 "already",
         .apply = [](const std::string&, Settings&) {}},
        {.names = "--verbosity",
         .typeName = "N",
         .help = "tftpd-hpa's: as -v",
         .apply = [](const std::string&, Settings&) {}},
        {.names = "-P,--pidfile",
         .typeName = "FILE",
         .instead = "kestrind writes no pid file: run it under a service manager (its "
                    "systemd unit), which keeps its process, or keep $! of the shell"},
        {.names = "-t,--timeout",
         .typeName = "SECONDS",
         .instead = "kestrind is not started by inetd and serves until it is stopped, so it has "
                    "no idle time-out: leave it out"},
        {.names = "-T,--retransmit",
         .typeName = "USEC",
         .instead = "kestrind's retransmission timer adapts to each client: give its bounds "
                    "with --rto-min and --rto-max, in milliseconds"},
    };
    return spellings;
}

bool Setting::IsTakenBy(HostProgram eHost) const {
    // Kestrind takes the rows whatever takenBy says; the console takes those marked Both.
    return takenBy == TakenBy::Both || eHost == HostProgram::Kestrind;
}

std::string_view Setting::NameOn(HostProgram eHost) const {
    // The name that changes the host's default: for options it is no-options on kestrind, where
    // they are on, and options on the console. onByDefault is tested before the call because
    // Switch alone sets it, and other kinds of row go by their key.
    return !negation.empty() && value.onByDefault && value.onByDefault(eHost) ? negation : key;
}

bool Setting::IsNamed(std::string_view name) const {
    // The test for an empty negation keeps an empty name from matching the rows that have none.
    // Aliases such as -B are not looked at, and the name is expected without its dashes.
    return name == key || (!negation.empty() && name == negation);
}

const Setting* FindSetting(std::string_view name) {
    const auto rows = SettingsTable();
    const auto found =
        std::ranges::find_if(rows, [name](const Setting& row) { return row.IsNamed(name); });
    // Null when no row has the name. Otherwise the pointer leads into the static table and so
    // outlives the local span.
    return found == rows.end() ? nullptr : &*found;
}

// The names come in table order and without dashes, and are those kestrind puts first: a change of
// bDualStack is told as ipv4-only. An empty result means that no row marked Restart differs.
std::vector<std::string_view> ChangesThatTakeARestart(const Settings& started,
                                                      const Settings& next) {
    std::vector<std::string_view> changed;
    for (const Setting& row : SettingsTable()) {
        // Rows that apply at once are passed over here even when they differ, as TakeReloadable
        // deals with them.
        if (row.onReload == OnReload::Restart && row.value.differs(started, next)) {
            changed.push_back(row.NameOn(HostProgram::Kestrind));
        }
    }
    return changed;
}

// Leaves the fields of the Restart rows in running as they are. No field is written by rows of
// both kinds, so this copy does not wipe out a difference that ChangesThatTakeARestart tells of.
void TakeReloadable(const Settings& next, Settings& running) {
    for (const Setting& row : SettingsTable()) {
        if (row.onReload == OnReload::Applies) {
            // Copied without asking differs first, since taking an equal value changes nothing.
            // For remap this brings over the rules already compiled while next was being read, so
            // no file is opened here.
            row.value.take(next, running);
        }
    }
}

}  // namespace kestrin::host
