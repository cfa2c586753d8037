/*
 * Gives a user-scope INI settings object, which the caller owns through the unique_ptr.
 */
#include "Profile.h"

namespace dispens {

std::unique_ptr<QSettings> OpenProfile() {
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QStringLiteral("dispens"));
}

}  // namespace dispens
