// Reads arbitrary bytes as git's numstat, name-status and NUL-separated name-status output
// and checks the shapes of what the parsers give.
#include "Ambrel/Store/TurnDiff.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

// Hands the same input to four parsers in turn and aborts when a checked result breaks its shape;
// the map from the name-status pass also goes into the parse of each numstat line.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view output(reinterpret_cast<const char*>(data), size);
    const Ambrel::Store::ChangeMap changes = Ambrel::Store::parseNameStatus(output);
    for (const auto& [path, change] : changes) {
        if (path.empty() || path.find('\t') != std::string::npos || path.find('\n') != std::string::npos)
            std::abort();
    }
    std::size_t start = 0;
    // The bound is inclusive so that an empty line is tried too: "a\n" gives "a" at 0 and "" at 2,
    // then start becomes 3 and the loop ends.
    while (start <= output.size()) {
        const std::size_t end = std::min(output.find('\n', start), output.size());
        const std::string_view line = output.substr(start, end - start);
        if (const auto stat = Ambrel::Store::parseNumstatLine(line, changes)) {
            if (stat->path.size() > line.size() + 1)
                std::abort();
        }
        start = end + 1;
    }
    (void)Ambrel::Store::renamedPath(output);
    for (const auto& [status, path] : Ambrel::Store::parseNulPairs(output)) {
        if (status.empty() || path.empty() || path.find('\0') != std::string::npos)
            std::abort();
    }
    return 0;
}
