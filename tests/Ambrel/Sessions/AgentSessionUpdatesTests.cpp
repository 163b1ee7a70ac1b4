/*
 * Checks how a session turns ACP updates into timeline items, revisions, outputs and record
 * fields. The table test feeds JSON updates one at a time through agentSessionUpdate, then
 * compares the drained outputs and the final items, both flattened to short strings by the
 * describe overloads. Every case gets its own harness and session, so revisions count from 1 again
 * in each row. The replay flag and current turn are set before the first update, and session state
 * is read on the session's strand. A second test covers message ids and the shortening of a long
 * reply.
 */
#include "Ambrel/Sessions/AgentSession.hpp"

#include "SessionTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace AgentSessionUpdatesTests {

using namespace SessionTestSupport;
using Ambrel::Sessions::AgentSessionTestAccess;
using AmbrelProtocol::TimelineBody;
using AmbrelProtocol::TimelineItem;
using AmbrelProtocol::TimelineOp;

namespace {

// Revisions below are counted from the one the loaded empty file starts at.
constexpr std::int64_t base = AgentSession::revisionMargin;

std::string kindOf(const TimelineBody& body)
{
    // Indexed by the variant's position, so the names must keep the order of the alternatives in
    // TimelineBody. An alternative inserted in the middle shifts every later name, and one added
    // at the end needs a name here too.
    static const char* const names[] = {
        "user", "agent", "thought", "tool", "plan", "approval", "question", "files", "turnEnd", "notice"};
    return names[body.value.index()];
}

// "agent:text", "tool:title|state|subject|output|diff paths", "plan:text=state,...".
std::string describe(const TimelineItem& item)
{
    const auto& body = item.body.value;
    if (const auto* agent = std::get_if<TimelineBody::Agent>(&body))
        return "agent:" + agent->text;
    if (const auto* thought = std::get_if<TimelineBody::Thought>(&body))
        return "thought:" + thought->text;
    if (const auto* tool = std::get_if<TimelineBody::Tool>(&body)) {
        // An absent subject or output shows as "-" and an empty one as nothing, so a row can tell
        // them apart. Every diff path is followed by ";", so a tool without diffs ends in "|", as
        // in "tool:Tool call|pending|-|-|".
        std::string text = "tool:" + tool->item.title + "|" + AmbrelProtocol::toWire(tool->item.state) + "|"
            + tool->item.subject.value_or("-") + "|" + tool->item.output.value_or("-") + "|";
        for (const auto& diff : tool->item.diffs)
            text += diff.path + ";";
        return text;
    }
    if (const auto* plan = std::get_if<TimelineBody::Plan>(&body)) {
        std::string text = "plan:";
        for (const auto& step : plan->steps)
            text += step.text + "=" + AmbrelProtocol::toWire(step.state) + ",";
        return text;
    }
    return kindOf(item.body);
}

// "upsert agent 1", "append 2 text" or "changed".
std::string describe(const SessionOutput& output)
{
    if (std::holds_alternative<SessionOutput::Changed>(output.value))
        return "changed";
    const auto* ops = std::get_if<SessionOutput::Ops>(&output.value);
    // Only an output with exactly one operation gets a description. Two operations batched
    // together read "other" and fail the row that expected them separately.
    if (!ops || ops->ops.size() != 1)
        return "other";
    const TimelineOp& op = ops->ops.front();
    // An upsert shows its kind and revision but not its text; the item's content is checked
    // through the final items instead. Subtracting base makes the first change of a fresh session
    // read 1.
    if (const auto* upsert = std::get_if<TimelineOp::Upsert>(&op.value))
        return "upsert " + kindOf(upsert->item.body) + " " + std::to_string(upsert->item.rev - base);
    // std::get throws on an operation that is neither an upsert nor an append, so a further kind
    // of operation needs its own branch before this line.
    const auto& append = std::get<TimelineOp::AppendText>(op.value);
    return "append " + std::to_string(append.rev - base) + " " + append.text;
}

// The text is pasted into the JSON without escaping, so a quote, backslash or newline in it must
// already be escaped by the caller.
std::string chunk(const char* kind, const char* text)
{
    return std::string(R"({"sessionUpdate":")") + kind + R"(","content":{"type":"text","text":")" + text + "\"}}";
}

std::string message(const char* text) { return chunk("agent_message_chunk", text); }

struct Update {
    std::string json;
    // A row that gives only the JSON, such as {message("a")}, is addressed to this id. The row
    // with "acp-2" overrides it and expects neither outputs nor items.
    std::string sessionId = acpSessionId;
};

// Rows fill these fields by position, so a row that sets gateway or replaying must also write {}
// for check. The outputs are those of all the updates joined in order, while the items are the end
// state only.
struct Case {
    const char* name;
    std::vector<Update> updates;
    std::vector<std::string> outputs;
    std::vector<std::string> items;
    std::function<void(const AgentSession&)> check = {};
    bool gateway = false;
    bool replaying = false;
};

// One character more than the title keeps: 61 letters in, 60 letters and an ellipsis out.
const std::string title61(61, 't');

TEST(AgentSessionUpdates, MapUpdateSequencesIntoItemsOperationsAndRevisions)
{
    // Expected as "tool:Run|running|ls|-|": in_progress reads as running, the command in rawInput
    // becomes the subject, and there is no output or diff.
    const std::string toolCall = R"({"sessionUpdate":"tool_call","toolCallId":"t1","title":"Run","kind":"execute",)"
                                 R"("status":"in_progress","rawInput":{"command":"ls"}})";
    // The first rows pin down when text joins an existing item. A thought between two messages
    // leaves the reply open, so "b" is appended to it as revision 3 and the items are "agent:ab"
    // and "thought:t". A message does end a thought, and a tool call ends a message, so later text
    // there starts a new item. A tool call arriving after its own update replaces that item in
    // place: it takes revision 4 but stays second in the list.
    const Case cases[] = {
        {"three message chunks", {{message("a")}, {message("b")}, {message("c")}},
            {"upsert agent 1", "append 2 b", "append 3 c"}, {"agent:abc"},
            [](const AgentSession& session) { EXPECT_EQ(session.record().lastMessage, "abc"); }},
        {"message, thought, message",
            {{message("a")}, {chunk("agent_thought_chunk", "t")}, {message("b")}},
            {"upsert agent 1", "upsert thought 2", "append 3 b"}, {"agent:ab", "thought:t"}},
        {"thought, message, thought",
            {{chunk("agent_thought_chunk", "t")}, {message("a")}, {chunk("agent_thought_chunk", "u")}},
            {"upsert thought 1", "upsert agent 2", "upsert thought 3"}, {"thought:t", "agent:a", "thought:u"}},
        {"message, tool call, message", {{message("a")}, {toolCall}, {message("b")}},
            {"upsert agent 1", "upsert tool 2", "upsert agent 3"},
            {"agent:a", "tool:Run|running|ls|-|", "agent:b"}},
        {"an update before its tool call",
            {{message("a")},
                {R"({"sessionUpdate":"tool_call_update","toolCallId":"t1","status":"pending"})"},
                {message("b")}, {toolCall}},
            {"upsert agent 1", "upsert tool 2", "upsert agent 3", "upsert tool 4"},
            {"agent:a", "tool:Run|running|ls|-|", "agent:b"}},
        {"an update without a title is titled after its tool call",
            {{R"({"sessionUpdate":"tool_call_update","toolCallId":"t1"})"}},
            {"upsert tool 1"}, {"tool:Tool call|pending|-|-|"}},
        {"two diffs of one file",
            {{R"({"sessionUpdate":"tool_call","toolCallId":"t1","title":"Edit","kind":"edit","content":[)"
              R"({"type":"diff","path":"/p/b.txt","oldText":"x\n","newText":"y\n"},)"
              R"({"type":"diff","path":"/p/a.txt","oldText":"x\n","newText":"y\n"},)"
              R"({"type":"diff","path":"/p/a.txt","oldText":"x\n","newText":"z\n"},)"
              R"({"type":"content","content":{"type":"text","text":"done"}},)"
              R"({"type":"content","content":{"type":"resource_link","name":"n","uri":"u"}}]})"}},
            {"upsert tool 1"}, {"tool:Edit|pending|-|done\n[n](u)|b.txt;a.txt;"},
            [](const AgentSession& session) {
                // Must be an ASSERT: it leaves the check when the key is missing, before at()
                // would throw on it.
                ASSERT_EQ(session.acpDiffs().count("a.txt"), 1u);
                // Both diffs of a.txt share one entry and the later one wins, so the patch adds
                // "z" rather than "y". With b.txt that makes two entries for three diffs.
                EXPECT_NE(session.acpDiffs().at("a.txt").patch.find("+z"), std::string::npos);
                EXPECT_EQ(session.acpDiffs().size(), 2u);
            }},
        {"a replaced plan",
            {{R"({"sessionUpdate":"plan","entries":[{"content":"a","status":"completed"},)"
              R"({"content":"b","status":"in_progress"},{"content":"c","status":"blocked"}]})"},
                {R"({"sessionUpdate":"plan","entries":[{"content":"a","status":"completed"}]})"}},
            {"upsert plan 1", "upsert plan 2"}, {"plan:a=completed,"},
            [](const AgentSession& session) {
                // The id is built from the current turn set before the updates, so the second plan
                // of the turn replaces the first item and keeps its creation time.
                EXPECT_EQ(session.items().front().id, "plan-turn-1");
                // Created at the first clock reading of the first plan update.
                EXPECT_EQ(session.items().front().createdAt.secondsSince1970, 1'700'000'001);
            }},
        {"mode", {{R"({"sessionUpdate":"current_mode_update","currentModeId":"plan"})"}}, {"changed"}, {},
            [](const AgentSession& session) {
                // A mode update changes both the record's modeId and the value of the "mode"
                // setting, and leaves the "speed" setting alone.
                EXPECT_EQ(session.record().modeId, "plan");
                EXPECT_EQ(session.record().settings->at(0).value, "fast");
                EXPECT_EQ(session.record().settings->at(1).value, "plan");
            }},
        {"a 61-character title", {{R"({"sessionUpdate":"session_info_update","title":")" + title61 + "\"}"},
                                     {R"({"sessionUpdate":"session_info_update","title":""})"}},
            {"changed"}, {},
            [](const AgentSession& session) { EXPECT_EQ(session.record().title, std::string(60, 't').append("\u2026")); }},
        {"usage with a fractional used", {{R"({"sessionUpdate":"usage_update","used":1234.9,"size":200000})"}},
            {"changed"}, {},
            [](const AgentSession& session) {
                // The context is optional, so it must be known to exist before it is read. The
                // fractional 1234.9 is cut to 1234, not rounded to 1235.
                ASSERT_TRUE(session.record().context);
                EXPECT_EQ(session.record().context->used, 1234);
                EXPECT_EQ(session.record().context->size, 200000);
            }},
        {"usage of size 0 or without used",
            {{R"({"sessionUpdate":"usage_update","used":5,"size":0})"},
                {R"({"sessionUpdate":"usage_update","size":100})"},
                {R"({"sessionUpdate":"usage_update","used":"5","size":100})"}},
            {}, {}, [](const AgentSession& session) { EXPECT_FALSE(session.record().context); }},
        {"a gateway's disabled-tools note", {{message("Info: Disabled tools: shell")}}, {}, {}, {}, true},
        {"a local session shows the same note", {{message("Info: Disabled tools: shell")}},
            {"upsert agent 1"}, {"agent:Info: Disabled tools: shell"}},
        {"another session id", {{message("a"), "acp-2"}}, {}, {}},
        {"while replaying", {{message("a")}}, {}, {}, {}, false, true},
        {"commands change silently",
            {{R"({"sessionUpdate":"available_commands_update","availableCommands":[{"name":"help"}]})"},
                {R"({"sessionUpdate":"user_message_chunk","content":{"type":"text","text":"x"}})"},
                {chunk("agent_message_chunk", "") + ""}},
            {"upsert agent 1"}, {"agent:"},
            [](const AgentSession& session) { EXPECT_EQ(session.commands().size(), 1u); }},
    };
    for (const Case& testCase : cases) {
        // All rows share one test, so the trace is what names the failing row.
        SCOPED_TRACE(testCase.name);
        SessionHarness harness;
        auto file = emptyFile();
        if (testCase.gateway)
            file.record.clientGatewayId = "gateway";
        // Settings and gateway id have to be in the file before make receives it. The mode row
        // relies on this order, with "speed" at 0 and "mode" at 1.
        file.record.settings = std::vector<AmbrelProtocol::SessionSetting>{
            {"speed", "Speed", "speed", "fast", {}}, {"mode", "Mode", "mode", "code", {}}};
        auto session = harness.make(file);
        auto agent = harness.fakeAgent(session);
        harness.onStrand(*session, [&] {
            AgentSessionTestAccess::setReplaying(*session, testCase.replaying);
            AgentSessionTestAccess::setCurrentTurn(*session, "turn-1");
        });
        for (const Update& update : testCase.updates) {
            ACP::SessionNotification notification{
                update.sessionId, ACP::SessionUpdate::read(Foundation::JSONValue::parse(update.json))};
            harness.run(session->agentSessionUpdate(*agent, std::move(notification)));
        }
        std::vector<std::string> outputs;
        for (const auto& output : harness.drain())
            outputs.push_back(describe(output));
        // EXPECT rather than ASSERT, so a mismatch here still lets the items be compared and the
        // remaining rows run.
        EXPECT_EQ(outputs, testCase.outputs);
        std::vector<std::string> items;
        harness.onStrand(*session, [&] {
            for (const auto& item : session->items())
                items.push_back(describe(item));
            if (testCase.check)
                testCase.check(*session);
        });
        EXPECT_EQ(items, testCase.items);
    }
}

// Two chunks with different message ids and nothing between them go to the same reply item. The
// record therefore holds one entry, keyed by the item's id, whose value moves from "m1" to "m2".
TEST(AgentSessionUpdates, MessageIdentifiersAndLastMessageFollowTheOpenReply)
{
    SessionHarness harness;
    auto session = harness.make();
    auto agent = harness.fakeAgent(session);
    const std::string longText(500, 'x');
    for (const char* messageId : {"m1", "m2"}) {
        auto update = ACP::SessionUpdate::read(Foundation::JSONValue::parse(
            R"({"sessionUpdate":"agent_message_chunk","messageId":")" + std::string(messageId)
            + R"(","content":{"type":"text","text":")" + longText + "\"}}"));
        harness.run(session->agentSessionUpdate(*agent, {acpSessionId, std::move(update)}));
    }
    harness.onStrand(*session, [&] {
        const auto& record = session->record();
        ASSERT_TRUE(record.agentMessageIds);
        // Guards the begin() calls below, which may not be dereferenced on an empty map.
        ASSERT_EQ(record.agentMessageIds->size(), 1u);
        EXPECT_EQ(record.agentMessageIds->begin()->first, session->items().front().id);
        EXPECT_EQ(record.agentMessageIds->begin()->second, "m2");
        // The reply is 1000 letters long after both chunks, and lastMessage keeps the first 120
        // and adds an ellipsis.
        EXPECT_EQ(record.lastMessage, std::string(120, 'x') + "\u2026");
    });
}

} // namespace

} // namespace AgentSessionUpdatesTests
