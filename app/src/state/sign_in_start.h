#pragma once
// Start at sign-in, as seen by the settings: whether it is on, and turning it on or off. The
// desktop backend installs the real implementation; until then it reads as off.

#include <memory>
#include <optional>
#include <string>

namespace ov::state {

class SignInStart {
public:
    virtual ~SignInStart() = default;
    virtual bool enabled() = 0;
    // Turns it on or off; returns an error text ("startup_failed: ...") or none.
    virtual std::optional<std::string> set(bool on) = 0;
};

// Replaces the process-wide implementation (nullptr restores the default, which reads as off).
void install_sign_in_start(std::shared_ptr<SignInStart> impl);

bool start_with_windows_enabled();
std::optional<std::string> set_start_with_windows(bool on);

}  // namespace ov::state
