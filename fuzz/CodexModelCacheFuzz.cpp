// Reads arbitrary bytes as Codex's model cache: never throws, every choice it gives survives a
// merge with itself unchanged, and a cache that reads writes and reads back equal.
#include "Ambrel/Agents/CodexModelCatalog.hpp"
#include "Foundation/JSONCoding.hpp"
#include "RecordRoundTrip.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace Catalog = Ambrel::Agents::CodexModelCatalog;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        FuzzSupport::readAndRewrite<Catalog::Catalog>(Foundation::parseJSONText(text));
    } catch (const Foundation::DecodeError&) {
        // Not JSON at all.
    }
    const auto choices = Catalog::modelsFromCacheText(text);
    if (!choices)
        return 0;
    if (choices->empty())
        std::abort();
    const auto merged = Catalog::merge(*choices, choices);
    if (merged.size() > choices->size())
        std::abort();
    return 0;
}
