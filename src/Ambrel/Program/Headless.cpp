#include "Ambrel/Program/Headless.hpp"

#include <algorithm>

namespace Ambrel::Program {

bool runsHeadless(const std::vector<std::string>& arguments, const std::optional<std::string>& waylandDisplay,
    const std::optional<std::string>& x11Display)
{
    if (std::ranges::find(arguments, "--headless") != arguments.end())
        return true;
    const auto names = [](const std::optional<std::string>& display) { return display && !display->empty(); };
    return !names(waylandDisplay) && !names(x11Display);
}

} // namespace Ambrel::Program
