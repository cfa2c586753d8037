#pragma once

#include <uv.h>

// The one libuv loop every socket and timer of the engine runs on.
namespace platform {

uv_loop_t* Loop();

}  // namespace platform
