// Reads arbitrary text as a session file, as the application does at start for every file in
// its "sessions" folder. Reading may refuse; it must not crash, and a file that reads must
// write and read back to the same record and timeline.
#include "Ambrel/Store/SessionFile.hpp"
#include "Foundation/JSONCoding.hpp"
#include "RecordRoundTrip.hpp"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    nlohmann::json document;
    try {
        document = Foundation::parseJSONText(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const Foundation::DecodeError&) {
        return 0;
    }
    if (const auto file = FuzzSupport::readAndRewrite<Ambrel::Store::SessionFile>(document, Foundation::DateForm::ISO8601))
        Ambrel::Store::lastAgentMessage(file->items);
    return 0;
}
