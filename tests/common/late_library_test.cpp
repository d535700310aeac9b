// Opening a library when it is first needed: the functions resolve with their own types, and a
// missing library or function is an error that names it, never a crash at the first call.
#include "common/late_library.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace ov {
namespace {

struct MathApi {
    decltype(&::cos) cos = nullptr;
    decltype(&::sqrt) sqrt = nullptr;
};

TEST(LateLibrary, ResolvesEveryFunctionOrNamesWhatIsMissing) {
    struct Case {
        const char* name;
        const char* soname;
        const char* second_function;  // the name looked up for MathApi::sqrt
        std::string error;            // empty: loads
    };
    const Case cases[] = {
        {"loads", "libm.so.6", "sqrt", ""},
        {"function_missing", "libm.so.6", "ov_no_such_function",
         "library_missing: libm.so.6 has no ov_no_such_function"},
        {"library_missing", "libov-no-such-library.so.0", "sqrt", "library_missing: libov-no-such-library.so.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto api = load_late_library<MathApi>(c.soname, [&](LateSymbols& s, MathApi& a) {
            s.get(a.cos, "cos");
            s.get(a.sqrt, c.second_function);
        });
        if (c.error.empty()) {
            ASSERT_TRUE(api.ok()) << api.error().text();
            EXPECT_DOUBLE_EQ(api->cos(0.0), 1.0);
            EXPECT_DOUBLE_EQ(api->sqrt(16.0), 4.0);
        } else {
            ASSERT_FALSE(api.ok());
            // The loader's own reason follows the name for a missing library.
            EXPECT_EQ(api.error().text().substr(0, c.error.size()), c.error);
        }
    }
}

}  // namespace
}  // namespace ov
