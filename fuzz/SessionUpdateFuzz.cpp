// Reads arbitrary JSON as a session update and as a permission request, the two readers that
// take an agent's own messages. Reading may refuse; it must not crash, and what reads must
// write and read back to the same record.
#include "ACP/PermissionRequest.hpp"
#include "ACP/SessionUpdate.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/JSONValue.hpp"
#include "Foundation/JSONValueCoding.hpp"

#include <cstdlib>
#include <string_view>

namespace {

template <typename Record>
void checkRoundTrip(const Record& record)
{
    if (!(Foundation::JSONValue::from(record).template decode<Record>() == record))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using Foundation::DecodeError;
    using Foundation::JSONValue;
    JSONValue value;
    try {
        value = JSONValue::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const DecodeError&) {
        return 0;
    }
    try {
        const ACP::SessionUpdate update = ACP::SessionUpdate::read(value);
        if (const auto* call = std::get_if<ACP::SessionUpdate::ToolCall>(&update.value))
            checkRoundTrip(call->fields);
    } catch (const DecodeError&) {
        // Refusing an update is a valid outcome.
    }
    try {
        checkRoundTrip(value.decode<ACP::RequestPermissionRequest>());
    } catch (const DecodeError&) {
        // So is refusing a request.
    }
    return 0;
}
