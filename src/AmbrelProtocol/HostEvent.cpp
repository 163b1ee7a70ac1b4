#include "AmbrelProtocol/HostEvent.hpp"

#include "Foundation/JSONValueCoding.hpp"

namespace AmbrelProtocol {

using Foundation::readOptional;
using Foundation::readOptionalOr;
using Foundation::readPresentValue;
using Foundation::readRequired;
using Foundation::writeOptional;
using Foundation::writeRequired;

namespace {
struct EventWriter {
    nlohmann::json& json;

    void operator()(const HostEvent::ProxyEvent& event) const
    {
        json["e"] = "proxy";
        writeRequired(json, "origin", event.origin);
        writeRequired(json, "payload", event.payload);
        writeOptional(json, "notification", event.notification);
    }
    void operator()(const HostEvent::HostChanged& event) const
    {
        json["e"] = "host";
        writeRequired(json, "host", event.host);
    }
    void operator()(const HostEvent::SessionChanged& event) const
    {
        json["e"] = "session";
        writeRequired(json, "session", event.session);
    }
    void operator()(const HostEvent::SessionRemoved& event) const
    {
        json["e"] = "sessionRemoved";
        writeRequired(json, "sessionId", event.sessionId);
    }
    void operator()(const HostEvent::Timeline& event) const
    {
        json["e"] = "timeline";
        writeRequired(json, "sessionId", event.sessionId);
        writeRequired(json, "ops", event.ops);
    }
    void operator()(const HostEvent::ScreenStopped& event) const
    {
        json["e"] = "screenStopped";
        writeRequired(json, "streamId", event.streamId);
        writeRequired(json, "reason", event.reason);
    }
    void operator()(const HostEvent::TunnelClosed& event) const
    {
        json["e"] = "tunnelClosed";
        writeRequired(json, "tunnelId", event.tunnelId);
        writeOptional(json, "reason", event.reason);
    }
    void operator()(const HostEvent::Usage& event) const
    {
        json["e"] = "usage";
        writeRequired(json, "usage", event.usage);
    }
};
} // namespace

void to_json(nlohmann::json& json, const HostEvent& event)
{
    json = nlohmann::json::object();
    std::visit(EventWriter{json}, event.value);
}

void from_json(const nlohmann::json& json, HostEvent& event)
{
    const auto name = readRequired<std::string>(json, "e");
    if (name == "proxy") {
        // The payload may hold null: it is the forwarded value itself.
        event.value = HostEvent::ProxyEvent{readRequired<std::string>(json, "origin"), readPresentValue(json, "payload"),
            readOptional<ProxyNotification>(json, "notification")};
    } else if (name == "host") {
        event.value = HostEvent::HostChanged{readRequired<HostInfo>(json, "host")};
    } else if (name == "session") {
        event.value = HostEvent::SessionChanged{readRequired<SessionSummary>(json, "session")};
    } else if (name == "sessionRemoved") {
        event.value = HostEvent::SessionRemoved{readRequired<std::string>(json, "sessionId")};
    } else if (name == "timeline") {
        event.value = HostEvent::Timeline{
            readRequired<std::string>(json, "sessionId"), readRequired<std::vector<TimelineOp>>(json, "ops")};
    } else if (name == "usage") {
        event.value = HostEvent::Usage{readRequired<UsageReport>(json, "usage")};
    } else if (name == "screenStopped") {
        event.value = HostEvent::ScreenStopped{
            readRequired<std::uint32_t>(json, "streamId"), readOptionalOr<std::string>(json, "reason", "")};
    } else {
        // Every other name, "tunnelClosed" included, reads as a closed tunnel.
        event.value = HostEvent::TunnelClosed{
            readRequired<std::uint32_t>(json, "tunnelId"), readOptional<std::string>(json, "reason")};
    }
}

} // namespace AmbrelProtocol
