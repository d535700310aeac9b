#pragma once
// The snap-layout facility. There is no system snap-layouts flyout here, so it always takes its
// fallback form: the bounds the page reports are validated and nothing else happens.
#include "commands/call.h"
#include "commands/args.h"

namespace ov::shell {

// update_snap_bounds: "x", "y", "width", "height", 32-bit signed integers; answers null.
commands::Reply snap_update_bounds_fallback(const commands::Args& args);
// detach_snap_bounds: answers null.
commands::Reply snap_detach_bounds_fallback();

}  // namespace ov::shell
