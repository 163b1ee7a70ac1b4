#include "AmbrelProtocol/AppMessage.hpp"

#include "Foundation/JSONCoding.hpp"

namespace AmbrelProtocol {

using Foundation::readRequired;
using Foundation::writeRequired;

namespace {
template <typename Payload>
void writeTagged(nlohmann::json& json, const char* tag, const Payload& payload)
{
    json = nlohmann::json::object();
    json["t"] = tag;
    writeRequired(json, tag, payload);
}

struct MessageWriter {
    nlohmann::json& json;
    void operator()(const RPCRequest& request) const { writeTagged(json, "req", request); }
    void operator()(const RPCResponse& response) const { writeTagged(json, "res", response); }
    void operator()(const HostEvent& event) const { writeTagged(json, "evt", event); }
};
} // namespace

void to_json(nlohmann::json& json, const AppMessage& message)
{
    std::visit(MessageWriter{json}, message.value);
}

void from_json(const nlohmann::json& json, AppMessage& message)
{
    const auto tag = readRequired<std::string>(json, "t");
    if (tag == "req") {
        message.value = readRequired<RPCRequest>(json, "req");
        return;
    }
    if (tag == "res") {
        message.value = readRequired<RPCResponse>(json, "res");
        return;
    }
    message.value = readRequired<HostEvent>(json, "evt");
}

} // namespace AmbrelProtocol
