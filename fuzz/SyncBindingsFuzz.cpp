// Reads arbitrary text as the synchronizer's bindings.json, as it does on its first load.
// Reading may refuse; it must not crash, and bindings that read must write and read back to
// the same list, in the compact form the synchronizer saves too.
#include "Ambrel/Sync/Bindings/ProjectSyncBinding.hpp"
#include "Foundation/JSONCoding.hpp"
#include "RecordRoundTrip.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using Bindings = std::vector<Ambrel::Sync::Bindings::ProjectSyncBinding>;
    nlohmann::json document;
    try {
        document = Foundation::parseJSONText(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const Foundation::DecodeError&) {
        return 0;
    }
    const auto bindings = FuzzSupport::readAndRewrite<Bindings>(document, Foundation::DateForm::ISO8601);
    if (!bindings)
        return 0;
    for (const auto& binding : *bindings)
        (void)binding.isTaskWorkspace();
    const std::string saved = Foundation::encodeValueText(*bindings, Foundation::DateForm::ISO8601);
    if (Foundation::decodeJSON<Bindings>(saved, Foundation::DateForm::ISO8601) != *bindings)
        std::abort();
    return 0;
}
