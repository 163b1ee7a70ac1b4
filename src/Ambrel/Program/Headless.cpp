/*
 * Decides from the arguments and display names passed in whether windows can be shown, without
 * reading the environment itself.
 */
#include "Ambrel/Program/Headless.hpp"

#include <algorithm>

namespace Ambrel::Program {

namespace {

// A variable set to an empty string counts as unset.
bool namesDisplay(const std::optional<std::string>& display) { return display && !display->empty(); }

} // namespace

bool runsHeadless(const std::vector<std::string>& arguments, const std::optional<std::string>& waylandDisplay,
    const std::optional<std::string>& x11Display)
{
    // The argument must match as a whole, and it wins over a usable display.
    if (std::ranges::find(arguments, "--headless") != arguments.end())
        return true;
    return !namesDisplay(waylandDisplay) && !namesDisplay(x11Display);
}

bool namesOnlyX11Display(const std::optional<std::string>& waylandDisplay, const std::optional<std::string>& x11Display)
{
    return !namesDisplay(waylandDisplay) && namesDisplay(x11Display);
}

} // namespace Ambrel::Program
