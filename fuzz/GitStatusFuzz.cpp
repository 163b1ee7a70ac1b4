// Reads arbitrary bytes as the output of git's porcelain status and checks the map's shape.
#include "Ambrel/Support/ProjectFiles.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view output(reinterpret_cast<const char*>(data), size);
    for (const auto& [path, code] : Ambrel::Support::parseGitStatus(output)) {
        if (path.empty() || code.empty() || code.size() > 2 || path.find('\0') != std::string::npos)
            std::abort();
    }
    return 0;
}
