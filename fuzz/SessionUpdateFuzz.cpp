// Reads arbitrary JSON as a session update, as a permission request and as the other records an
// agent sends, the readers that take an agent's own messages. Reading may refuse; it must not
// crash, and what reads must write and read back to the same record.
#include "ACP/ConfigOption.hpp"
#include "ACP/ContentBlock.hpp"
#include "ACP/InitializeMessages.hpp"
#include "ACP/PermissionRequest.hpp"
#include "ACP/PromptMessages.hpp"
#include "ACP/SessionSetupMessages.hpp"
#include "ACP/SessionUpdate.hpp"
#include "ACP/ToolCallFields.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/JSONValue.hpp"
#include "Foundation/JSONValueCoding.hpp"
#include "RecordRoundTrip.hpp"

#include <cstdlib>
#include <string_view>

namespace {

template <typename Record>
void checkRoundTrip(const Record& record)
{
    if (!(Foundation::JSONValue::from(record).template decode<Record>() == record))
        std::abort();
}

// The agent's answers to our requests and the records inside its messages.
void readAgentRecords(const nlohmann::json& document)
{
    using FuzzSupport::readAndRewrite;
    readAndRewrite<ACP::InitializeResponse>(document);
    readAndRewrite<ACP::NewSessionResponse>(document);
    readAndRewrite<ACP::LoadSessionResponse>(document);
    readAndRewrite<ACP::ForkSessionResponse>(document);
    readAndRewrite<ACP::PromptResponse>(document);
    readAndRewrite<ACP::SetConfigOptionResponse>(document);
    readAndRewrite<ACP::ConfigOption>(document);
    readAndRewrite<ACP::ContentBlock>(document);
    readAndRewrite<ACP::ToolCallFields>(document);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using Foundation::DecodeError;
    using Foundation::JSONValue;
    nlohmann::json document;
    try {
        document = Foundation::parseJSONText(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const DecodeError&) {
        return 0;
    }
    const JSONValue value = JSONValue::fromDocument(document);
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
    readAgentRecords(document);
    return 0;
}
