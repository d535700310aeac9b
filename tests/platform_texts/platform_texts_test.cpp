// The native platform texts: each has a text worded for this desktop, and the ones callers
// join to other text keep the edges those callers rely on.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/texts/texts.h"

namespace ov::platform::texts {
namespace {

struct Case {
    PlatformText id;
    std::string_view starts_with;  // what the text must begin with ("" for anything)
    std::string_view ends_with;    // what the text must end with ("" for anything)
};

// Suffixes are appended to a line without a space; log prefixes get the error appended.
constexpr Case kCases[] = {
    {PlatformText::started_at_sign_in, " ", ""},
    {PlatformText::start_at_sign_in_setting, "", ""},
    {PlatformText::credential_store, "", ""},
    {PlatformText::credential_store_error, "", ""},
    {PlatformText::task_manager, "", ""},
    {PlatformText::os_name, "", ""},
    {PlatformText::sign_in_start_refresh_failed, "startup: ", ": "},
    {PlatformText::sign_in_start_change_failed, "setup: ", ": "},
};

TEST(PlatformTexts, EachNamesThisDesktopsFacilitiesWithTheEdgesCallersNeed) {
    for (const Case& c : kCases) {
        const std::string text(platform_text(c.id));
        SCOPED_TRACE(text);
        EXPECT_FALSE(text.empty());
        EXPECT_TRUE(text.starts_with(c.starts_with));
        EXPECT_TRUE(text.ends_with(c.ends_with));
        for (std::string_view other : {"Windows", "Credential Manager", "Task Manager", "Run entry", "registry"})
            EXPECT_EQ(text.find(other), std::string::npos) << "names " << other;
    }
}

TEST(PlatformTexts, AValueOutsideTheTableGivesNoText) {
    EXPECT_TRUE(platform_text(static_cast<PlatformText>(1000)).empty());
}

}  // namespace
}  // namespace ov::platform::texts
