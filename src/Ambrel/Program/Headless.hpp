#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Ambrel::Program {

// Whether the program runs without windows: when asked with "--headless", or when there is no
// display to show them on (neither WAYLAND_DISPLAY nor DISPLAY set to a name).
bool runsHeadless(const std::vector<std::string>& arguments, const std::optional<std::string>& waylandDisplay,
    const std::optional<std::string>& x11Display);

// Whether the windows would go to an X display alone, which must be probed first: Qt ends the
// process on a display it cannot open.
bool namesOnlyX11Display(const std::optional<std::string>& waylandDisplay, const std::optional<std::string>& x11Display);

} // namespace Ambrel::Program
