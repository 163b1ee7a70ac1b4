/*
 * Checks the JSON form of host events and of the tagged messages that carry them. An event is one
 * flat object whose key e names its kind, while a message puts its payload under a key that
 * belongs to its tag t. Both readers have a fallback: an unknown e is read as a closed tunnel and
 * an unknown t as an event, provided the fields for that are present. The event helpers use the
 * same date form for writing and reading.
 */
#include "AmbrelProtocol/AppMessage.hpp"

#include "Foundation/JSONCoding.hpp"

#include <gtest/gtest.h>

namespace HostEventTests {

using namespace AmbrelProtocol;
using namespace Foundation;

namespace {
nlohmann::json wireJSON(const HostEvent& event)
{
    return encodeDocument(event, DateForm::MillisecondsSince1970);
}

HostEvent eventFrom(std::string_view text)
{
    return decodeJSON<HostEvent>(text, DateForm::MillisecondsSince1970);
}
} // namespace

TEST(HostEventCoding, WritesFlatObjects)
{
    // An empty reason is still written for a stopped screen, whereas a closed tunnel without a
    // reason omits the key.
    EXPECT_EQ(wireJSON(HostEvent{HostEvent::ScreenStopped{7, ""}}),
        (nlohmann::json{{"e", "screenStopped"}, {"streamId", 7}, {"reason", ""}}));
    EXPECT_EQ(wireJSON(HostEvent{HostEvent::TunnelClosed{3, std::nullopt}}),
        (nlohmann::json{{"e", "tunnelClosed"}, {"tunnelId", 3}}));
    EXPECT_EQ(wireJSON(HostEvent{HostEvent::SessionRemoved{"s-1"}}),
        (nlohmann::json{{"e", "sessionRemoved"}, {"sessionId", "s-1"}}));
    const TimelineOp append{TimelineOp::AppendText{"item-1", 4, "more"}};
    const auto timeline = wireJSON(HostEvent{HostEvent::Timeline{"s-1", {append}}});
    EXPECT_EQ(timeline.size(), 3u);
    EXPECT_EQ(timeline.at("e"), "timeline");
    EXPECT_EQ(timeline.at("sessionId"), "s-1");
    // The expected operation comes from the same encoder used for a single operation, so this
    // shows that the event puts it into the array unchanged.
    EXPECT_EQ(timeline.at("ops"), nlohmann::json::array({encodeDocument(append, DateForm::MillisecondsSince1970)}));
    const auto decoded = std::get<HostEvent::Timeline>(eventFrom(timeline.dump()).value);
    EXPECT_EQ(decoded.ops, std::vector<TimelineOp>{append});
}

TEST(HostEventCoding, ReadsFallbacksExactly)
{
    const auto stopped = std::get<HostEvent::ScreenStopped>(eventFrom(R"({"e":"screenStopped","streamId":7})").value);
    EXPECT_EQ(stopped.streamId, 7u);
    EXPECT_EQ(stopped.reason, "");
    // A stopped screen has no separate state for an absent reason: a missing key and null both
    // read as empty text.
    EXPECT_EQ(std::get<HostEvent::ScreenStopped>(eventFrom(R"({"e":"screenStopped","streamId":7,"reason":null})").value).reason, "");

    // No kind called displayChanged is known to the reader, yet the tunnelId is enough to read it
    // as a closed tunnel.
    const auto unknown = std::get<HostEvent::TunnelClosed>(eventFrom(R"({"e":"displayChanged","tunnelId":5})").value);
    EXPECT_EQ(unknown.tunnelId, 5u);
    EXPECT_FALSE(unknown.reason);
    EXPECT_EQ(std::get<HostEvent::TunnelClosed>(eventFrom(R"({"e":"tunnelClosed","tunnelId":1,"reason":"Gone."})").value).reason,
        "Gone.");

    // The fallback needs e to be present and to be text. "Session" with a capital is not the known
    // kind, so it takes the fallback and fails there on the negative tunnelId. Known kinds are not
    // rescued when one of their own fields is missing or out of range.
    for (const char* text : {R"({"e":"displayChanged"})", R"({"e":"Session","tunnelId":-1})", R"({"tunnelId":5})",
             R"({"e":5,"tunnelId":5})", R"({"e":"tunnelClosed","tunnelId":4294967296})",
             R"({"e":"tunnelClosed","tunnelId":1.5})", R"({"e":"screenStopped","streamId":-1})",
             R"({"e":"timeline","sessionId":"s"})", R"({"e":"session"})", R"({"e":"sessionRemoved"})"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(eventFrom(text), DecodeError);
    }
    // This is the largest unsigned 32-bit value, one below the number refused above, and it must
    // arrive unchanged through the fallback too.
    EXPECT_EQ(std::get<HostEvent::TunnelClosed>(eventFrom(R"({"e":"x","tunnelId":4294967295})").value).tunnelId,
        4294967295u);
}

TEST(HostEventCoding, ProxyEventCarriesAnyPayload)
{
    // The payload key is required but may hold null: null is a payload of its own, while a missing
    // key is an error.
    const auto withNull = std::get<HostEvent::ProxyEvent>(eventFrom(R"({"e":"proxy","origin":"o","payload":null})").value);
    EXPECT_EQ(withNull.origin, "o");
    EXPECT_TRUE(withNull.payload.isNull());
    EXPECT_FALSE(withNull.notification);
    EXPECT_THROW(eventFrom(R"({"e":"proxy","origin":"o"})"), DecodeError);

    const HostEvent inner{HostEvent::SessionRemoved{"s-1"}};
    // The inner event is first turned into a generic JSON value, so the proxy event can carry it
    // without having to know its kind.
    const HostEvent::ProxyEvent forwarded{"o", JSONValue::fromDocument(wireJSON(inner)), std::nullopt};
    const auto json = wireJSON(HostEvent{forwarded});
    EXPECT_EQ(json, (nlohmann::json{{"e", "proxy"}, {"origin", "o"}, {"payload", {{"e", "sessionRemoved"}, {"sessionId", "s-1"}}}}));
    const auto read = std::get<HostEvent::ProxyEvent>(eventFrom(json.dump()).value);
    EXPECT_EQ(read.payload, forwarded.payload);
}

TEST(AppMessageCoding, TagsPayloadsAndFallsBackToEvent)
{
    // Empty params are written as an empty object, while the two unset parts of the response below
    // are left out altogether.
    const AppMessage request{RPCRequest{"r", RPCMethod::UsageGet, JSONValue::object({})}};
    EXPECT_EQ(encodeDocument(request, DateForm::MillisecondsSince1970),
        (nlohmann::json{{"t", "req"}, {"req", {{"id", "r"}, {"method", "usage.get"}, {"params", nlohmann::json::object()}}}}));
    const AppMessage response{RPCResponse{"r", std::nullopt, std::nullopt}};
    EXPECT_EQ(encodeDocument(response, DateForm::MillisecondsSince1970),
        (nlohmann::json{{"t", "res"}, {"res", {{"id", "r"}}}}));

    const auto fallback = decodeJSON<AppMessage>(R"({"t":"ping","evt":{"e":"sessionRemoved","sessionId":"s"}})");
    EXPECT_EQ(std::get<HostEvent::SessionRemoved>(std::get<HostEvent>(fallback.value).value).sessionId, "s");
    // A known tag never falls back: req with only an evt payload fails. A missing tag fails as
    // well, even beside a complete event.
    for (const char* text : {R"({"t":"ping"})", R"({"t":"req","evt":{"e":"sessionRemoved","sessionId":"s"}})",
             R"({"evt":{"e":"sessionRemoved","sessionId":"s"}})", R"({"t":"res","res":{}})"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(decodeJSON<AppMessage>(text), DecodeError);
    }
}

} // namespace HostEventTests
