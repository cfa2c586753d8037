/*
 * Carries the operator's serving settings between the engine's policies, the ServingSettings value
 * and the INI profile. Of and ApplyTo are the two directions between policies and value,
 * LoadServingSettings and SaveServingSettings those between profile and value, so a new setting
 * needs a line in all four. Loading and saving both measure against DefaultServingSettings, which
 * gets its values from the host's defaults through Of.
 */
#include "ServingSettings.h"

#include <QSettings>
#include <QString>
#include <QVariant>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "host/HostSettings.h"
#include "host/WriteControls.h"

namespace dispens {
namespace {

using kestrin::AccessList;

// QSettings takes the part before the slash as the group, which an INI file writes as a section.
const QString kSection = QStringLiteral("Serving/");

// The highest limit of live transfers the flags take.
constexpr qulonglong kMaxLimit = 1000000;

QString Key(const char* pszName) {
    return kSection + QLatin1String(pszName);
}

// A stored number within [nMin, nMax], else the default.
template <typename Number>
Number ReadNumber(const QSettings& profile, const char* pszName, Number nDefault, qulonglong nMin,
                  qulonglong nMax) {
    // A missing key or a text that is no number leaves bOk false. The range is tested on the
    // 64-bit value before the cast: a stored 70000 for a 16-bit setting gives the default, where
    // the cast alone would make it 4464.
    bool bOk = false;
    const qulonglong nValue = profile.value(Key(pszName)).toULongLong(&bOk);
    return bOk && nValue >= nMin && nValue <= nMax ? static_cast<Number>(nValue) : nDefault;
}

// Takes the two exact words only. QVariant::toBool would read a misspelt "flase" as true; here it
// gives the default.
bool ReadBool(const QSettings& profile, const char* pszName, bool bDefault) {
    const QString text = profile.value(Key(pszName)).toString();
    if (text == QLatin1String("true")) {
        return true;
    }
    if (text == QLatin1String("false")) {
        return false;
    }
    return bDefault;
}

// Only the prefixes a rule takes; none stored, or none that reads: the
// default list.
QStringList ReadPrefixes(const QSettings& profile, const char* pszName,
                         const QStringList& defaults) {
    if (!profile.contains(Key(pszName))) {
        return defaults;
    }
    QStringList prefixes;
    // A list of one entry comes back from an INI file as a plain string, which toStringList turns
    // into a list again.
    for (const QString& text : profile.value(Key(pszName)).toStringList()) {
        if (IsPrefix(text.trimmed())) {
            prefixes << text.trimmed();
        }
    }
    return prefixes;
}

// The comparison uses the setting's own type, while stored is the form the file gets, such as the
// word for a write mode.
template <typename Value>
void Write(QSettings& profile, const char* pszName, const Value& value, const Value& defaultValue,
           const QVariant& stored) {
    if (value == defaultValue) {
        // An operator who goes back to the default needs the old key gone, or the next load would
        // bring the old value back.
        profile.remove(Key(pszName));
    } else {
        profile.setValue(Key(pszName), stored);
    }
}

// Writes the same two words that ReadBool takes.
QVariant Bool(bool bValue) {
    return bValue ? QStringLiteral("true") : QStringLiteral("false");
}

// The word --writes takes.
QVariant WritesWord(kestrin::ServerPolicy::WriteMode eMode) {
    const std::string_view word = kestrin::host::WriteModeName(eMode);
    // The length goes along because a string_view need not end in a null character.
    return QString::fromLatin1(word.data(), static_cast<qsizetype>(word.size()));
}

}  // namespace

// The engine's own parser decides, on a list that is thrown away, so this check and ApplyTo agree
// on what a prefix is.
bool IsPrefix(const QString& text) {
    AccessList probe;
    return probe.Add(AccessList::Action::Deny, text.toStdString());
}

ServingSettings ServingSettings::Of(const kestrin::ServerPolicy& policy,
                                    const kestrin::NetworkPolicy& network) {
    ServingSettings settings;
    settings.bOptions = policy.bOptions;
    settings.nBlksizeMax = policy.nBlksizeMax;
    settings.nWindowsizeMax = policy.nWindowsizeMax;
    settings.eWrites = policy.eWrites;
    settings.nMaxUpload = policy.nMaxUpload;
    settings.bDualStack = network.bDualStack;
    settings.bReplyFromArrival = network.bReplyFromArrival;
    // One sequence of rules becomes three lists, so the order between different actions is lost:
    // allow A, deny B, allow C comes back from ApplyTo as allow A, allow C, deny B.
    for (const AccessList::Rule& rule : network.access.Rules()) {
        const QString text = QString::fromStdString(rule.strText);
        switch (rule.eAction) {
            case AccessList::Action::Allow:
                settings.allow << text;
                break;
            case AccessList::Action::AllowRead:
                settings.allowRead << text;
                break;
            case AccessList::Action::Deny:
                settings.deny << text;
                break;
        }
    }
    settings.nMaxTransfers = network.nMaxTransfers;
    settings.nMaxPerClient = network.nMaxPerClient;
    return settings;
}

void ServingSettings::ApplyTo(kestrin::ServerPolicy& policy,
                              kestrin::NetworkPolicy& network) const {
    policy.bOptions = bOptions;
    policy.nBlksizeMax = nBlksizeMax;
    policy.nWindowsizeMax = nWindowsizeMax;
    policy.eWrites = eWrites;
    policy.nMaxUpload = nMaxUpload;
    network.bDualStack = bDualStack;
    network.bReplyFromArrival = bReplyFromArrival;
    // Starting from an empty list is what makes a rule the operator deleted go away; adding to the
    // old list would keep it.
    network.access = AccessList();
    const std::pair<AccessList::Action, const QStringList*> rules[] = {
        {AccessList::Action::Allow, &allow},
        {AccessList::Action::AllowRead, &allowRead},
        {AccessList::Action::Deny, &deny}};
    for (const auto& [eAction, pPrefixes] : rules) {
        for (const QString& text : *pPrefixes) {
            network.access.Add(eAction, text.toStdString());
        }
    }
    network.nMaxTransfers = nMaxTransfers;
    network.nMaxPerClient = nMaxPerClient;
}

ServingSettings DefaultServingSettings() {
    using kestrin::host::HostProgram;
    // The defaults are asked of the host code and not repeated here, so a default changed there
    // holds for loading and saving alike.
    const kestrin::host::Settings defaults = kestrin::host::DefaultSettings(HostProgram::Dispens);
    return ServingSettings::Of(defaults.policy, defaults.network);
}

ServingSettings LoadServingSettings(const QSettings& profile) {
    const ServingSettings defaults = DefaultServingSettings();
    ServingSettings settings = defaults;
    settings.bOptions = ReadBool(profile, "Options", defaults.bOptions);
    settings.nBlksizeMax = ReadNumber(profile, "BlksizeMax", defaults.nBlksizeMax, 8, 65464);
    settings.nWindowsizeMax =
        ReadNumber(profile, "WindowsizeMax", defaults.nWindowsizeMax, 1, 65535);
    const std::string strWrites = profile.value(Key("Writes")).toString().toStdString();
    // A word that ParseWriteMode does not take gives the default mode.
    settings.eWrites = kestrin::host::ParseWriteMode(strWrites).value_or(defaults.eWrites);
    // The lower bound is 0 because 0 is a real choice, no limit; bOk is what tells a stored 0 from
    // a missing key.
    settings.nMaxUpload = ReadNumber(profile, "MaxUpload", defaults.nMaxUpload, 0,
                                     std::numeric_limits<qulonglong>::max());
    settings.bDualStack = ReadBool(profile, "DualStack", defaults.bDualStack);
    settings.bReplyFromArrival = ReadBool(profile, "ReplyFromArrival", defaults.bReplyFromArrival);
    settings.allow = ReadPrefixes(profile, "Allow", defaults.allow);
    settings.allowRead = ReadPrefixes(profile, "AllowRead", defaults.allowRead);
    settings.deny = ReadPrefixes(profile, "Deny", defaults.deny);
    // The upper bound also keeps the value within the int that the dialog's spin boxes work with.
    settings.nMaxTransfers =
        ReadNumber(profile, "MaxTransfers", defaults.nMaxTransfers, 0, kMaxLimit);
    settings.nMaxPerClient =
        ReadNumber(profile, "MaxPerClient", defaults.nMaxPerClient, 0, kMaxLimit);
    return settings;
}

// The key names must match those in LoadServingSettings letter for letter, or a setting is stored
// and never found again.
void SaveServingSettings(QSettings& profile, const ServingSettings& settings) {
    const ServingSettings defaults = DefaultServingSettings();
    Write(profile, "Options", settings.bOptions, defaults.bOptions, Bool(settings.bOptions));
    // Widened to uint, a type that QVariant has a constructor for.
    Write(profile, "BlksizeMax", settings.nBlksizeMax, defaults.nBlksizeMax,
          QVariant(static_cast<uint>(settings.nBlksizeMax)));
    Write(profile, "WindowsizeMax", settings.nWindowsizeMax, defaults.nWindowsizeMax,
          QVariant(static_cast<uint>(settings.nWindowsizeMax)));
    Write(profile, "Writes", settings.eWrites, defaults.eWrites, WritesWord(settings.eWrites));
    Write(profile, "MaxUpload", settings.nMaxUpload, defaults.nMaxUpload,
          QVariant(static_cast<qulonglong>(settings.nMaxUpload)));
    Write(profile, "DualStack", settings.bDualStack, defaults.bDualStack,
          Bool(settings.bDualStack));
    Write(profile, "ReplyFromArrival", settings.bReplyFromArrival, defaults.bReplyFromArrival,
          Bool(settings.bReplyFromArrival));
    // Lists are compared in order, so the default prefixes in another order count as a change and
    // are written.
    Write(profile, "Allow", settings.allow, defaults.allow, QVariant(settings.allow));
    Write(profile, "AllowRead", settings.allowRead, defaults.allowRead,
          QVariant(settings.allowRead));
    Write(profile, "Deny", settings.deny, defaults.deny, QVariant(settings.deny));
    Write(profile, "MaxTransfers", settings.nMaxTransfers, defaults.nMaxTransfers,
          QVariant(static_cast<qulonglong>(settings.nMaxTransfers)));
    Write(profile, "MaxPerClient", settings.nMaxPerClient, defaults.nMaxPerClient,
          QVariant(static_cast<qulonglong>(settings.nMaxPerClient)));
}

}  // namespace dispens
