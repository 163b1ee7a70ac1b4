/*
 * Checks the gate that ties screen requests to the desktop a device is bound to, and the packet
 * that carries screen traffic. The routing test sends requests through validate and sorts what
 * happens into four outcomes, so one table covers passing and each kind of refusal. The packet
 * test encodes and decodes packets with different members set and lists texts that must fail to
 * decode.
 */
#include "AmbrelProtocol/ScreenRoute.hpp"

#include "AmbrelProtocol/GuestDesktopPacket.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/StreamFrame.hpp"
#include "AmbrelProtocol/WireCoding.hpp"
#include "Foundation/JSONCoding.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ScreenRouteTests {

using namespace AmbrelProtocol;
using namespace Foundation;

namespace {

RPCRequest request(RPCMethod method, const char* params)
{
    return {"r1", method, JSONValue::parse(params)};
}

// Keeps malformed parameters apart from the two deliberate refusals, which share an exception type
// and differ in code and sentence.
enum class Outcome { Passes, NotDesktop, BindingChanged, DecodeFails };

// Runs the check and turns its exception into an outcome. Any RPCErrorInfo other than the first
// sentence must equal the binding refusal, so an unexpected error fails here even though
// BindingChanged is returned.
Outcome outcomeOf(const RPCRequest& candidate, const std::optional<std::string>& binding)
{
    try {
        ScreenRoute::validate(candidate, binding);
        return Outcome::Passes;
    } catch (const DecodeError&) {
        return Outcome::DecodeFails;
    } catch (const RPCErrorInfo& error) {
        if (error == RPCErrorInfo{RPCErrorInfo::Code::Invalid, "Not a desktop request."})
            return Outcome::NotDesktop;
        EXPECT_EQ(error,
            (RPCErrorInfo{RPCErrorInfo::Code::Forbidden, "Desktop binding changed. Refresh the screen list."}));
        return Outcome::BindingChanged;
    }
}

} // namespace

TEST(ScreenRoute, LetsThroughOnlyRequestsForTheBoundDesktop)
{
    const auto inputForA = request(RPCMethod::ScreenInput, R"({"desktopID":"A","streamId":1,"events":[]})");
    // With no desktop named and no binding, both sides are empty and count as equal; naming or
    // binding just one of them is a mismatch.
    const auto stopWithout = request(RPCMethod::ScreenStop, R"({"streamId":4})");
    const auto startForA = request(
        RPCMethod::ScreenStart, R"({"desktopID":"A","target":{"display":1},"maxFps":30,"maxSize":1280,"quality":0.5})");
    struct Case {
        const char* name;
        RPCRequest request;
        std::optional<std::string> binding;
        Outcome outcome;
    };
    // Listing passes whatever the binding, even when it names another desktop. The others need an
    // exact match, so "a" does not match "A". Parameters are decoded before the binding is
    // compared: the incomplete start names B while A is bound, yet it must fail as a decoding
    // error.
    const Case cases[] = {
        {"list, any binding", request(RPCMethod::ScreenList, "null"), "A", Outcome::Passes},
        {"list, no binding", request(RPCMethod::ScreenList, R"({"desktopID":"B"})"), std::nullopt, Outcome::Passes},
        {"input for the bound desktop", inputForA, "A", Outcome::Passes},
        {"input for another desktop", inputForA, "B", Outcome::BindingChanged},
        {"input, device unbound", inputForA, std::nullopt, Outcome::BindingChanged},
        {"stop without desktop, unbound", stopWithout, std::nullopt, Outcome::Passes},
        {"stop without desktop, bound", stopWithout, "A", Outcome::BindingChanged},
        {"start for the bound desktop", startForA, "A", Outcome::Passes},
        {"focus, other case", request(RPCMethod::ScreenFocus, R"({"desktopID":"a","windowId":2})"), "A",
            Outcome::BindingChanged},
        {"snapshot", request(RPCMethod::ScreenSnapshot, R"({"target":{"window":2},"maxSize":100})"), std::nullopt,
            Outcome::Passes},
        {"not a screen method", request(RPCMethod::FilesList, R"({"desktopID":"A"})"), "A", Outcome::NotDesktop},
        {"start missing a member", request(RPCMethod::ScreenStart, R"({"desktopID":"B","maxFps":30})"), "A",
            Outcome::DecodeFails},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(outcomeOf(testCase.request, testCase.binding), testCase.outcome);
    }
}

TEST(GuestDesktopPacket, WritesOnlyPresentMembersAndKeepsVideoBytes)
{
    GuestDesktopPacket keyframe;
    keyframe.keyframe = 7;
    EXPECT_EQ(encodeDocument(keyframe, DateForm::SecondsSince2001), nlohmann::json::parse(R"({"keyframe":7})"));
    EXPECT_EQ(decodeJSON<GuestDesktopPacket>("{}"), GuestDesktopPacket{});

    GuestDesktopPacket video;
    // These bytes include zero and values that are not valid UTF-8 on their own, so they survive
    // the trip through JSON text only if the packet encodes them as text.
    video.video = Bytes{0, 1, 2, 0xFF, 0x80};
    const auto read
        = decodeJSON<GuestDesktopPacket>(compactJSONText(encodeDocument(video, DateForm::SecondsSince2001)));
    EXPECT_EQ(read.video, video.video);

    GuestDesktopPacket stopped;
    stopped.stopped = ScreenStreamRef{9, std::nullopt, std::nullopt};
    stopped.reason = "The window closed.";
    EXPECT_EQ(encodeDocument(stopped, DateForm::SecondsSince2001),
        nlohmann::json::parse(R"({"stopped":{"streamId":9},"reason":"The window closed."})"));

    GuestDesktopPacket forwarded;
    forwarded.request = request(RPCMethod::ScreenInput, R"({"streamId":1,"events":[]})");
    forwarded.response = RPCResponse{"r1", JSONValue(true), std::nullopt};
    // Whole-packet equality covers the nested request and response together, including the
    // response's absent error.
    EXPECT_EQ(decodeJSON<GuestDesktopPacket>(encodeDocument(forwarded, DateForm::SecondsSince2001).dump()), forwarded);

    // One text for each way a member can be wrong: a number below or above the 32-bit range,
    // undecodable video, a stream reference without its number, and an unknown method name.
    const char* refused[] = {R"({"keyframe":-1})", R"({"keyframe":4294967296})", R"({"video":"***"})",
        R"({"stopped":{}})", R"({"request":{"id":"x","method":"no.such","params":null}})"};
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_THROW(decodeJSON<GuestDesktopPacket>(text), DecodeError);
    }
    // A null member and an unknown key are both ignored, leaving an empty packet.
    EXPECT_EQ(decodeJSON<GuestDesktopPacket>(R"({"reason":null,"extra":1})"), GuestDesktopPacket{});
}

} // namespace ScreenRouteTests
