#pragma once

#include <QStringList>
#include <cstddef>
#include <cstdint>

#include <kestrin/NetworkPolicy.h>
#include <kestrin/ServerPolicy.h>

class QSettings;

namespace dispens {

// The engine's switches an operator changes in the console's window and the
// profile keeps: kestrind's flags but those that only a command line gives
// for one run (the addresses, the transfer port range, one port for every
// transfer, answers to strangers, the resend bounds). Start from
// DefaultServingSettings(), not from a default-constructed value.
struct ServingSettings {
    bool bOptions = false;
    std::uint16_t nBlksizeMax = 0;
    std::uint16_t nWindowsizeMax = 0;
    kestrin::ServerPolicy::WriteMode eWrites = kestrin::ServerPolicy::WriteMode::Off;
    std::uint64_t nMaxUpload = 0;  // 0: no limit
    bool bDualStack = false;
    bool bReplyFromArrival = false;
    // Prefixes as the operator wrote them, each one AccessList::Add takes.
    QStringList allow;
    QStringList allowRead;
    QStringList deny;
    std::size_t nMaxTransfers = 0;  // 0: no limit
    std::size_t nMaxPerClient = 0;

    // The switches of these policies.
    static ServingSettings Of(const kestrin::ServerPolicy& policy,
                              const kestrin::NetworkPolicy& network);
    // Sets the switches in the policies and leaves the rest of them as it
    // is; the access list is replaced by these rules.
    void ApplyTo(kestrin::ServerPolicy& policy, kestrin::NetworkPolicy& network) const;
    // The engine reads these when it opens the service port only: a change
    // takes a new listener.
    bool NeedsNewListener(const ServingSettings& other) const {
        return bDualStack != other.bDualStack || bReplyFromArrival != other.bReplyFromArrival;
    }

    friend bool operator==(const ServingSettings&, const ServingSettings&) = default;
};

// The console's own defaults: what a profile that never changed a setting
// serves with.
ServingSettings DefaultServingSettings();

// The profile's [Serving] section over the defaults: a key that is missing,
// or whose value is not one the setting takes, keeps its default.
ServingSettings LoadServingSettings(const QSettings& profile);
// Writes the settings that differ from the defaults and removes the others,
// so that a profile keeps only what the operator changed.
void SaveServingSettings(QSettings& profile, const ServingSettings& settings);

// Whether the text is a prefix an access rule takes (192.0.2.0/24,
// 2001:db8::/32, or one address).
bool IsPrefix(const QString& text);

}  // namespace dispens
