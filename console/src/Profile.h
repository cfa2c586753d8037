#pragma once

#include <QSettings>
#include <memory>

namespace dispens {

// The per-user profile, an INI file named after the program. Each reader or
// writer opens it for as long as it needs it and lets it go: what is
// written reaches the file when the object goes.
std::unique_ptr<QSettings> OpenProfile();

}  // namespace dispens
