// Reads arbitrary JSON as project sync requests and results, as a Mac receives them; whatever
// reads must write and read back equal, and every path it carries goes through validation.
#include "AmbrelProtocol/ProjectSyncRequest.hpp"
#include "AmbrelProtocol/ProjectSyncResult.hpp"
#include "AmbrelProtocol/ProjectSyncRules.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/JSONCoding.hpp"
#include "RecordRoundTrip.hpp"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

using namespace AmbrelProtocol;
using namespace Foundation;
using FuzzSupport::readAndRewrite;

void validatePath(const std::string& path)
{
    for (const bool manual : {false, true}) {
        try {
            ProjectSyncRules::validate(path, manual);
        } catch (const RPCErrorInfo&) {
            continue;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    nlohmann::json document;
    try {
        document = parseJSONText(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const DecodeError&) {
        return 0;
    }
    if (const auto request = readAndRewrite<ProjectSyncRequest>(document); request && request->path)
        validatePath(*request->path);
    if (const auto result = readAndRewrite<ProjectSyncResult>(document); result && result->manifest) {
        for (const auto& [path, state] : *result->manifest)
            validatePath(path);
    }
    return 0;
}
