#pragma once

// The directory of the running executable, without a trailing separator; "."
// when it cannot be found. Never null. The text lives in a static buffer that
// is rebuilt on every call, so callers copy it at once.
const char* GetAppDirectory();
