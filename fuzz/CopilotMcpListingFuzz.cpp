// Reads arbitrary bytes as the output of Copilot's MCP listing: never throws, and the servers
// to disable are sorted and never include the application's own.
#include "Ambrel/Agents/LaunchSpecification.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto names =
        Ambrel::Agents::copilotServersToDisable(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!names)
        return 0;
    if (!std::is_sorted(names->begin(), names->end()) || std::count(names->begin(), names->end(), "ambrel") != 0)
        std::abort();
    return 0;
}
