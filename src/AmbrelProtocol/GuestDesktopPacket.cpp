#include "AmbrelProtocol/GuestDesktopPacket.hpp"

#include "Foundation/JSONCoding.hpp"

namespace AmbrelProtocol {

using Foundation::readOptional;
using Foundation::writeOptional;

void to_json(nlohmann::json& json, const GuestDesktopPacket& packet)
{
    json = nlohmann::json::object();
    writeOptional(json, "request", packet.request);
    writeOptional(json, "response", packet.response);
    writeOptional(json, "video", packet.video);
    writeOptional(json, "stopped", packet.stopped);
    writeOptional(json, "reason", packet.reason);
    writeOptional(json, "keyframe", packet.keyframe);
}

void from_json(const nlohmann::json& json, GuestDesktopPacket& packet)
{
    readOptional(json, "request", packet.request);
    readOptional(json, "response", packet.response);
    readOptional(json, "video", packet.video);
    readOptional(json, "stopped", packet.stopped);
    readOptional(json, "reason", packet.reason);
    readOptional(json, "keyframe", packet.keyframe);
}

} // namespace AmbrelProtocol
