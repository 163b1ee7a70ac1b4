// Reads arbitrary text as host.json, as the host store does at start. Reading may refuse; it
// must not crash, and a configuration that reads must write and read back to the same value.
#include "Ambrel/Host/HostConfig.hpp"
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
    if (const auto config = FuzzSupport::readAndRewrite<Ambrel::Host::HostConfig>(document, Foundation::DateForm::ISO8601)) {
        for (const auto& project : config->localProjects())
            (void)config->policy(project.id).access(project.id);
    }
    return 0;
}
