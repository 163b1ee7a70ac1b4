/*
 * Turns one text message of the relay into a typed ControlFrame. parse reads the JSON, takes the
 * text under "type" and looks it up in a table of reader functions; the matching reader builds one
 * alternative of the variant from the message's members. Small helpers supply the fallback for a
 * member that is missing or of the wrong type, so a sparse message still gives a frame. The code
 * keeps no state between calls.
 */
#include "AmbrelClient/Relay/Frames/ControlFrame.hpp"

#include "AmbrelClient/Service/ServiceCoding.hpp"
#include "Foundation/JSONValue.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace AmbrelClient {

using Foundation::JSONValue;

namespace {

std::optional<std::string> optionalText(const JSONValue& message, std::string_view key)
{
    const auto member = message[key];
    return member ? member->stringValue() : std::nullopt;
}

std::string textOrEmpty(const JSONValue& message, std::string_view key)
{
    return optionalText(message, key).value_or("");
}

// A relay could otherwise announce a negative or huge limit that a later size computation
// wraps.
std::int64_t envelopeLimit(const JSONValue& message)
{
    const auto member = message["maxEnvelopeBytes"];
    const auto number = member ? member->doubleValue() : std::nullopt;
    if (!number || !std::isfinite(*number))
        return ControlFrame::defaultMaxEnvelopeBytes;
    // The clamp comes before the cast because converting a double that an int64 cannot hold is
    // undefined behaviour. So 4096.9 gives 4096, 0.5 truncates to 0 and becomes 1, and 1e300
    // becomes 8388608.
    const double limit = std::clamp(
        std::trunc(*number), 1.0, static_cast<double>(ControlFrame::largestMaxEnvelopeBytes));
    return static_cast<std::int64_t>(limit);
}

std::optional<ControlFrame> readHello(const JSONValue& message)
{
    return ControlFrame{ControlFrame::Hello{
        textOrEmpty(message, "deviceId"), textOrEmpty(message, "userId"), envelopeLimit(message)}};
}

std::optional<ControlFrame> readPresence(const JSONValue& message)
{
    const auto online = message["online"];
    const auto lastSeenAt = optionalText(message, "lastSeenAt");
    return ControlFrame{ControlFrame::Presence{textOrEmpty(message, "deviceId"), online && online->boolValue() == true,
        lastSeenAt ? Foundation::Date::fromRFC3339(*lastSeenAt) : std::nullopt}};
}

std::optional<ControlFrame> readPairingUpdated(const JSONValue& message)
{
    const auto pairing = message["pairing"];
    if (!pairing)
        return std::nullopt;
    // The pairing has its own coder, which reports an unreadable document by throwing; the catch
    // turns that into an absent frame and so keeps parse free of exceptions.
    try {
        return ControlFrame{ControlFrame::PairingUpdated{serviceDecodeDocument<Pairing>(pairing->document())}};
    } catch (const Foundation::DecodeError&) {
        return std::nullopt; // A pairing the client cannot read is no change it can apply.
    }
}

std::optional<ControlFrame> readPairingRemoved(const JSONValue& message)
{
    return ControlFrame{ControlFrame::PairingRemoved{textOrEmpty(message, "pairingId")}};
}

std::optional<ControlFrame> readDeviceRevoked(const JSONValue& message)
{
    return ControlFrame{ControlFrame::DeviceRevoked{textOrEmpty(message, "deviceId")}};
}

std::optional<ControlFrame> readAck(const JSONValue& message)
{
    return ControlFrame{ControlFrame::Ack{
        textOrEmpty(message, "id"), textOrEmpty(message, "status"), optionalText(message, "reason")}};
}

std::optional<ControlFrame> readError(const JSONValue& message)
{
    return ControlFrame{ControlFrame::Error{textOrEmpty(message, "code"), textOrEmpty(message, "message")}};
}

std::optional<ControlFrame> readPong(const JSONValue&)
{
    return ControlFrame{ControlFrame::Pong{}};
}

using Reader = std::optional<ControlFrame> (*)(const JSONValue& message);

// A new frame type needs a reader, an entry here and a larger array size. The size must equal the
// number of entries: a spare slot would hold an empty name with a null reader, and a message whose
// "type" is "" would match it and call through null.
constexpr std::array<std::pair<std::string_view, Reader>, 8> readers{{
    {"hello", readHello},
    {"presence", readPresence},
    {"pairing.updated", readPairingUpdated},
    {"pairing.removed", readPairingRemoved},
    {"device.revoked", readDeviceRevoked},
    {"ack", readAck},
    {"error", readError},
    {"pong", readPong},
}};

} // namespace

std::optional<ControlFrame> ControlFrame::parse(std::string_view text)
{
    JSONValue message;
    try {
        message = JSONValue::parse(text);
    } catch (const Foundation::DecodeError&) {
        return std::nullopt; // The relay sent something that is not JSON; the frame is ignored.
    }
    const auto type = optionalText(message, "type");
    if (!type)
        return std::nullopt;
    for (const auto& [name, read] : readers) {
        if (*type == name)
            return read(message);
    }
    // A type that the table lacks is still a frame, unlike text that is not JSON, so the caller
    // can tell the two apart.
    return ControlFrame{Unknown{*type}};
}

} // namespace AmbrelClient
