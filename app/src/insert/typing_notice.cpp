// The process-wide typing notice slot.

#include "insert/typing_notice.h"

namespace ov::insert {

TypingNotice& typing_notice() {
    static TypingNotice notice;
    return notice;
}

}  // namespace ov::insert
