#pragma once

#include "AmbrelClient/Service/Pairing.hpp"
#include "Foundation/Date.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace AmbrelClient {

// A text message of the relay WebSocket: what the relay itself says about the connection,
// devices, pairings and errors. The client only receives them.
struct ControlFrame {
    // The envelope limit when "hello" gives no usable one.
    static constexpr std::int64_t defaultMaxEnvelopeBytes = 4194304;
    // The relay socket's message limit, above which no announced envelope limit is taken.
    static constexpr std::int64_t largestMaxEnvelopeBytes = 8388608;

    // The relay's greeting on a new connection.
    struct Hello {
        std::string deviceId;
        std::string userId;
        // Always within 1 … largestMaxEnvelopeBytes.
        std::int64_t maxEnvelopeBytes = defaultMaxEnvelopeBytes;
        bool operator==(const Hello&) const = default;
    };
    // A device went online or offline.
    struct Presence {
        std::string deviceId;
        bool online = false;
        std::optional<Foundation::Date> lastSeenAt;
        bool operator==(const Presence&) const = default;
    };
    // A pairing was created or changed.
    struct PairingUpdated {
        Pairing pairing;
        bool operator==(const PairingUpdated&) const = default;
    };
    struct PairingRemoved {
        std::string pairingId;
        bool operator==(const PairingRemoved&) const = default;
    };
    struct DeviceRevoked {
        std::string deviceId;
        bool operator==(const DeviceRevoked&) const = default;
    };
    struct Ack {
        std::string id;
        std::string status;
        std::optional<std::string> reason;
        bool operator==(const Ack&) const = default;
    };
    struct Error {
        std::string code;
        std::string message;
        bool operator==(const Error&) const = default;
    };
    struct Pong {
        bool operator==(const Pong&) const = default;
    };
    // A frame type this client does not know, with its "type" as received.
    struct Unknown {
        std::string type;
        bool operator==(const Unknown&) const = default;
    };

    std::variant<Hello, Presence, PairingUpdated, PairingRemoved, DeviceRevoked, Ack, Error, Pong, Unknown> value;

    // Reads one text message leniently: a member that is missing or of another JSON type
    // (null included) takes its fallback ("" for text, false for "online", absent for
    // "lastSeenAt" and "reason", defaultMaxEnvelopeBytes for the limit). The limit drops its
    // fraction and is clamped into 1 … largestMaxEnvelopeBytes. Absent when the text is not
    // JSON, has no "type" text, or is a "pairing.updated" whose "pairing" does not read as a
    // Pairing with the service's coders. Never throws.
    static std::optional<ControlFrame> parse(std::string_view text);

    bool operator==(const ControlFrame&) const = default;
};

} // namespace AmbrelClient
