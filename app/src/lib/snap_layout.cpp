/*
 * Reads four bounds arguments, discards their values and reports success; the detach counterpart
 * succeeds without doing anything.
 */
#include "lib/snap_layout.h"

namespace ov::shell {

commands::Outcome snap_update_bounds_fallback(const commands::Args& args) {
  args.int32("x");
  args.int32("y");
  args.int32("width");
  args.int32("height");
  return commands::Outcome::success();
}

commands::Outcome snap_detach_bounds_fallback() { return commands::Outcome::success(); }

}  // namespace ov::shell
