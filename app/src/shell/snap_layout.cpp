/*
 * Reads each of the four reported bounds as a 32-bit integer, keeps none of them and answers
 * success.
 */
#include "shell/snap_layout.h"

namespace ov::shell {

commands::Reply snap_update_bounds_fallback(const commands::Args& args) {
    args.int32("x");
    args.int32("y");
    args.int32("width");
    args.int32("height");
    return commands::Reply::success();
}

commands::Reply snap_detach_bounds_fallback() { return commands::Reply::success(); }

}  // namespace ov::shell
