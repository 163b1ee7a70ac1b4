/*
 * Checks the parameters of session requests: how they are read and written, and the rules applied
 * to them afterwards. Reading errors are compared by their complete sentence, so a change of
 * wording fails here. Later tests build the parameter values directly and call their own checks,
 * some of which depend on whether the request came straight or through a gateway. The remaining
 * tests cover syncing by revision, message rewinds and group names.
 */
#include "AmbrelProtocol/SessionRequests.hpp"

#include "AmbrelProtocol/RequestParams.hpp"
#include "Foundation/UnicodeText.hpp"
#include "RequestRefusal.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace SessionRequestsTests {

using namespace AmbrelProtocol;
using namespace Foundation;
using RequestRefusal::expectRefusal;
using RequestRefusal::reading;

namespace {

// Builds a prompt that has only text, with no attachments, so that its emptiness depends on the
// text alone.
PromptInput textPrompt(std::string text)
{
    return {std::move(text), {}, {}, std::nullopt};
}

// Sets just the identifier and revision, the two values that syncing looks at; everything else
// keeps its default.
TimelineItem itemAt(std::string id, std::int64_t rev)
{
    TimelineItem item;
    item.id = std::move(id);
    item.rev = rev;
    return item;
}

} // namespace

TEST(SessionRequestCoding, RefusesMissingNullAndMistypedKeys)
{
    struct Case {
        const char* why;
        std::function<void()> read;
        const char* message;
    };
    // Each message joins a fixed prefix, the key path and the reason. Nested keys are joined by a
    // dot, as in prompt.images, while a wrong top-level value has no path at all.
    const Case cases[] = {
        {"no afterRev", reading<SessionSyncParams>(R"({"sessionId":"s1"})"),
            R"(Invalid parameters: afterRev: No value associated with key "afterRev".)"},
        {"fractional afterRev", reading<SessionSyncParams>(R"({"sessionId":"s1","afterRev":1.5})"),
            "Invalid parameters: afterRev: Number 1.5 is not representable as an integer."},
        {"afterRev as text", reading<SessionSyncParams>(R"({"sessionId":"s1","afterRev":"1"})"),
            "Invalid parameters: afterRev: Expected a number but found a string."},
        {"null session", reading<SessionRef>(R"({"sessionId":null})"),
            "Invalid parameters: sessionId: Expected a value but found null instead."},
        {"no restoreCode", reading<SessionRewindParams>(R"({"sessionId":"s1","itemId":"u1"})"),
            R"(Invalid parameters: restoreCode: No value associated with key "restoreCode".)"},
        {"restoreCode as number", reading<SessionRewindParams>(R"({"sessionId":"s1","itemId":"u1","restoreCode":0})"),
            "Invalid parameters: restoreCode: Expected a Boolean but found a number."},
        {"no optionIds", reading<DecisionRespondParams>(R"({"sessionId":"s1","decisionId":"d1","text":"x"})"),
            R"(Invalid parameters: optionIds: No value associated with key "optionIds".)"},
        {"optionIds as one string", reading<DecisionRespondParams>(R"({"sessionId":"s1","decisionId":"d1","optionIds":"a"})"),
            "Invalid parameters: optionIds: Expected an array but found a string."},
        {"prompt without images", reading<SessionPromptParams>(R"({"sessionId":"s1","prompt":{"text":"hi","references":[]}})"),
            R"(Invalid parameters: prompt.images: No value associated with key "images".)"},
        {"not an object", reading<SessionCreateParams>("[]"),
            "Invalid parameters: Expected an object but found an array."},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.why);
        expectRefusal(test.read, RPCErrorInfo::Code::Invalid, test.message);
    }
}

TEST(SessionRequestCoding, WritesOnlyThePresentKeys)
{
    // A false Boolean is a real value and is written; only the empty optionals disappear.
    EXPECT_EQ(wire(SessionRewindParams{"s1", "u1", false, std::nullopt, std::nullopt}),
        JSONValue::parse(R"({"sessionId":"s1","itemId":"u1","restoreCode":false})"));
    EXPECT_EQ(wire(SessionRewindResult{"old", std::nullopt}), JSONValue::parse(R"({"text":"old"})"));
    EXPECT_EQ(wire(SessionGroupParams{"s1", std::nullopt}), JSONValue::parse(R"({"sessionId":"s1"})"));
    const auto create = readParams<SessionCreateParams>(JSONValue::parse(R"({"projectId":"p1","agentId":"a","modeId":null})"));
    EXPECT_EQ(wire(create), JSONValue::parse(R"({"projectId":"p1","agentId":"a"})"));
    const auto respond = readParams<DecisionRespondParams>(
        JSONValue::parse(R"({"sessionId":"s1","decisionId":"d1","optionIds":[],"text":" Because. "})"));
    // An empty list of options is accepted although a missing one is refused, which lets a reply
    // consist of text alone. The reply text is trimmed on use.
    EXPECT_TRUE(respond.optionIds.empty());
    EXPECT_EQ(respond.replyText(), "Because.");
}

TEST(SessionSync, SendsItemsChangedAfterTheRevisionAndTheWholeOrder)
{
    const std::vector<TimelineItem> timeline{itemAt("a", 3), itemAt("b", 7), itemAt("c", 5)};
    // Only revisions strictly above 4 are sent, so b at 7 and c at 5 go out in timeline order. The
    // order still lists a, which lets a receiver place the changed items and notice removed ones.
    const auto after4 = SessionSyncResult::changedAfter({}, timeline, 4);
    EXPECT_EQ(after4.items, (std::vector{timeline[1], timeline[2]}));
    EXPECT_EQ(after4.order, (std::vector<std::string>{"a", "b", "c"}));
    // Asking after 7 returns nothing because the highest revision is exactly 7.
    EXPECT_TRUE(SessionSyncResult::changedAfter({}, timeline, 7).items.empty());
    EXPECT_EQ(SessionSyncResult::changedAfter({}, timeline, -2).items, timeline);
}

TEST(SessionPrompt, RefusesEmptyMessagesAndForwardedControlCommands)
{
    // Prompt and route are captured by value, since the returned lambda runs after this call has
    // ended.
    const auto validating = [](PromptInput prompt, RequestRoute route) {
        return [prompt, route] { SessionPromptParams{"s1", prompt, std::nullopt}.validate(route); };
    };
    expectRefusal(validating(textPrompt(" \n"), RequestRoute::Direct), RPCErrorInfo::Code::Invalid, "Message can't be empty");
    // Leading spaces are skipped before the slash is looked for, so indenting a command does not
    // get it past the gateway rule.
    expectRefusal(validating(textPrompt("  /model opus"), RequestRoute::ThroughGateway), RPCErrorInfo::Code::Forbidden,
        "Model CLI control commands are disabled for VM sessions.");
    EXPECT_NO_THROW(validating(textPrompt("/model opus"), RequestRoute::Direct)());
    // A slash later in the text does not make it a command.
    EXPECT_NO_THROW(validating(textPrompt("a /path"), RequestRoute::ThroughGateway)());
}

TEST(SessionRewind, RefusesForwardedCommandsAndEmptyReplacements)
{
    SessionRewindParams params{"s1", "u1", false, textPrompt("/clear"), std::nullopt};
    // The lambda reads params by reference when it is called, so each check sees the replacement
    // set just before it.
    expectRefusal([&] { params.refuseControlCommand(RequestRoute::ThroughGateway); }, RPCErrorInfo::Code::Forbidden,
        "Model CLI control commands are disabled for remote sessions.");
    EXPECT_NO_THROW(params.refuseControlCommand(RequestRoute::Direct));
    params.replacement = textPrompt("\t");
    expectRefusal([&] { params.refuseEmptyReplacement(); }, RPCErrorInfo::Code::Invalid, "Message can't be empty.");
    // No replacement is allowed, while a blank one is refused: leaving it out and sending nothing
    // are different requests.
    params.replacement.reset();
    EXPECT_NO_THROW(params.refuseEmptyReplacement());
}

TEST(SessionRewind, AReplacementKeepsTheAttachmentsOfTheKeptInput)
{
    const PromptInput replacement{"edited", {{"image/png", "AA==", std::nullopt}}, {}, std::nullopt};
    const PromptInput kept{"original", {}, {{"A", std::nullopt, "a"}, {"B", std::nullopt, "b"}}, std::nullopt};
    // The new text is kept, but attachments come from the kept input: the replacement's own image
    // is dropped and references A and B return.
    EXPECT_EQ(rewindReplacementMessage(replacement, kept, true), (PromptInput{"edited", {}, kept.references, std::nullopt}));
    EXPECT_EQ(rewindReplacementMessage(replacement, std::nullopt, false), replacement);
    // The last argument says that the message had attachments. With no kept input to take them
    // from, the rewind is refused instead of losing them silently; when it is false, the
    // replacement passes unchanged.
    expectRefusal([&] { rewindReplacementMessage(replacement, std::nullopt, true); }, RPCErrorInfo::Code::Unavailable,
        "This older message has attachments that cannot be restored. Reattach them in a new message instead.");
}

TEST(GroupCreate, TrimsAndCutsTheNameToFortyCharacters)
{
    EXPECT_EQ((GroupCreateParams{"  Work \n", std::nullopt}.groupName()), "Work");
    EXPECT_EQ((GroupCreateParams{std::string(50, 'x'), std::nullopt}.groupName()), std::string(40, 'x'));
    std::string flags;
    // Makes 41 flags, one above the limit. Counting code points would keep only 20 of them, and
    // counting bytes could split one.
    for (int index = 0; index < 41; ++index)
        flags += "\U0001F1EB\U0001F1F7"; // one character of two code points
    EXPECT_EQ(UnicodeText::characterCount(GroupCreateParams{flags, std::nullopt}.groupName()), 40u);
    expectRefusal([] { GroupCreateParams{" \t\n", std::nullopt}.groupName(); }, RPCErrorInfo::Code::Invalid,
        "Group name can't be empty");
}

TEST(CommandInfo, IsIdentifiedByItsNameButComparedWhole)
{
    const CommandInfo first{"review", std::string("one")};
    const CommandInfo second{"review", std::string("two")};
    // The identifier comes from the name, so two commands that differ only in their second member
    // share it and are still unequal.
    EXPECT_EQ(first.id(), second.id());
    EXPECT_NE(first, second);
}

} // namespace SessionRequestsTests
