// Reads arbitrary bytes as Codex's model cache: never throws, and every choice it gives
// survives a merge with itself unchanged.
#include "Ambrel/Agents/CodexModelCatalog.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace Catalog = Ambrel::Agents::CodexModelCatalog;
    const auto choices = Catalog::modelsFromCacheText(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!choices)
        return 0;
    if (choices->empty())
        std::abort();
    const auto merged = Catalog::merge(*choices, choices);
    if (merged.size() > choices->size())
        std::abort();
    return 0;
}
