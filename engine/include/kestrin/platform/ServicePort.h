#pragma once

#include "kestrin/Export.h"

namespace platform {

// The port of the services database's "tftp"/"udp" entry, in host order, or
// -ENOENT when the database has no such entry (another negative errno if the
// lookup itself fails). Safe to call from any thread.
KESTRIN_EXPORT int TftpServicePort();

}  // namespace platform
