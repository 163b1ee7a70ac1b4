/*
 * Checks how a session sets its mode, model and options on a scripted agent, and how remembered
 * values are replayed into a new conversation. Each test scripts the agent's answers and errors,
 * makes a change or starts the session, then compares the requests sent with the session record
 * and the stored memory. The options offered when a conversation opens decide the route: with a
 * model option a change goes through it, without options the mode and model have requests of their
 * own. Gateway sessions neither replay nor store remembered values.
 */
#include "Ambrel/Sessions/AgentSession.hpp"

#include "AgentStartHarness.hpp"
#include "Ambrel/Store/AgentSettingsMemory.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace AgentSessionSettingsTests {

using namespace SessionTestSupport;
using nlohmann::json;

namespace {

// Remembered settings

const json effortAndModel = {{"sessionId", "s-1"},
    {"configOptions",
        {{{"id", "effort"}, {"name", "Effort"}, {"currentValue", "medium"},
             {"options", {{{"value", "low"}, {"name", "Low"}}, {{"value", "medium"}, {"name", "Medium"}},
                             {{"value", "high"}, {"name", "High"}}}}},
            {{"id", "model"}, {"name", "Model"}, {"category", "model"}, {"currentValue", "a"},
                {"options", {{{"value", "a"}, {"name", "A"}}, {{"value", "b"}, {"name", "B"}}}}},
            {{"id", "thinking"}, {"name", "Thinking"}, {"category", "thought_level"}, {"currentValue", "default"},
                {"options", {{{"value", "default"}, {"name", "Default"}}, {{"value", "medium"}, {"name", "Medium"}}}}}}}};

struct MemoryCase {
    const char* name;
    // Keyed by agent id, then by option id.
    json memory;
    bool gateway = false;
    // Errors for the scripted agent to give, each matched by its method and by the params it
    // lists.
    json errors = json::array();
    // "option=value" of each session/set_config_option.
    std::vector<std::string> sent;
};

// The expected lists follow the order in which the agent offers its options. thinking=medium is
// sent in every case without being remembered, since that option starts at "default" and offers
// "medium".
TEST(AgentSessionSettings, RememberedSettingsAreReplayedIntoANewConversation)
{
    // The second row sends neither value: medium is already current, and "gone" is not among the
    // offered a and b. In the fourth the agent refuses effort=high, yet model=b still follows. The
    // gateway row has a matching memory that goes unused.
    const MemoryCase cases[] = {
        {"one remembered option", {{"claude", {{"effort", "high"}}}}, false, json::array(),
            {"effort=high", "thinking=medium"}},
        {"current or no longer offered values", {{"claude", {{"effort", "medium"}, {"model", "gone"}}}}, false,
            json::array(), {"thinking=medium"}},
        {"another agent's memory", {{"codex", {{"effort", "high"}}}}, false, json::array(), {"thinking=medium"}},
        {"one failing option", {{"claude", {{"effort", "high"}, {"model", "b"}}}}, false,
            json::array({{{"method", "session/set_config_option"}, {"params", {{"configId", "effort"}}},
                {"code", -32603}, {"message", "no"}}}),
            {"effort=high", "model=b", "thinking=medium"}},
        {"a gateway session", {{"claude", {{"effort", "high"}}}}, true, json::array(), {"thinking=medium"}},
    };
    for (const MemoryCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        AgentStartHarness harness;
        harness.defaults.set("AgentSettingsMemory", testCase.memory);
        // The empty answer to a change carries no list of options, so it cannot alter what the
        // session compares the next value with.
        harness.setup["results"] = {{"session/new", effortAndModel}, {"session/set_config_option", json::object()}};
        harness.setup["errors"] = testCase.errors;
        auto session = testCase.gateway ? harness.gateway(newFile()) : harness.local(newFile());
        const StartOutcome outcome = harness.start(session);
        ASSERT_TRUE(outcome.agent) << outcome.error();
        std::vector<std::string> sent;
        for (const json& request : harness.requests())
            if (request["method"] == "session/set_config_option")
                sent.push_back(request["params"]["configId"].get<std::string>() + "="
                    + request["params"]["value"].get<std::string>());
        // Compares order as well as content.
        EXPECT_EQ(sent, testCase.sent);
        harness.stop(outcome.agent);
    }
}

// A resumed conversation keeps the settings it has: no change is sent, not even the thinking level
// that a new one gets. The options in the resume answer are still recorded, all three of them.
TEST(AgentSessionSettings, RememberedSettingsAreNotReplayedIntoAResumedConversation)
{
    AgentStartHarness harness;
    harness.defaults.set("AgentSettingsMemory", json{{"claude", {{"effort", "high"}}}});
    harness.setup["results"] = {{"session/resume", effortAndModel}};
    auto session = harness.local();
    const StartOutcome outcome = harness.start(session);
    ASSERT_TRUE(outcome.agent) << outcome.error();
    EXPECT_EQ(harness.methods(), std::vector<std::string>{"session/resume"});
    harness.onStrand(*session, [&] { EXPECT_EQ(session->record().settings->size(), 3u); });
    harness.stop(outcome.agent);
}

// Changes

TEST(AgentSessionSettings, GatewaySessionsChangeOnlyTheirModelAndEffort)
{
    // The refused changes come first, while no agent runs, so the empty launch list shows that
    // they are turned down without starting one. The first allowed change then starts it.
    AgentStartHarness harness;
    harness.setup["results"] = {{"session/new", effortAndModel}, {"session/set_config_option", json::object()}};
    auto session = harness.gateway(newFile());
    EXPECT_EQ(harness.call(session, session->setMode("plan")), "Tool permission modes cannot be changed in VM sessions.");
    EXPECT_TRUE(harness.launches().empty());
    EXPECT_EQ(harness.call(session, session->setConfigOption("sandbox", "off")), "VM tool permissions are fixed by Proxy.");
    EXPECT_TRUE(harness.launches().empty());

    EXPECT_EQ(harness.call(session, session->setConfigOption("reasoning_effort", "high")), "");
    EXPECT_EQ(harness.call(session, session->setModel("b")), "");
    std::vector<std::string> sent;
    for (const json& request : harness.requests())
        if (request["method"] == "session/set_config_option")
            sent.push_back(request["params"]["configId"].get<std::string>() + "="
                + request["params"]["value"].get<std::string>());
    // thinking=medium belongs to the opening of the new conversation. reasoning_effort goes out
    // under the name it was given, though the agent offers the option as effort.
    EXPECT_EQ(sent, (std::vector<std::string>{"thinking=medium", "reasoning_effort=high", "model=b"}));
    harness.onStrand(*session, [&] { EXPECT_EQ(session->record().modelId, "a"); });
    // The two accepted changes were made in a gateway session and must not become defaults for
    // local ones.
    EXPECT_TRUE(Ambrel::Store::loadAgentSettingsMemory(harness.defaults).empty());
    harness.stop(session->agent());
}

// The agent offers an option in the model category, so setModel becomes a change of that option
// and is remembered under its id.
TEST(AgentSessionSettings, ModelChangesGoThroughTheModelSettingWhenOneExists)
{
    AgentStartHarness harness;
    harness.setup["results"] = {{"session/new", effortAndModel}, {"session/set_config_option", json::object()}};
    auto session = harness.local(newFile());
    EXPECT_EQ(harness.call(session, session->setModel("b")), "");
    EXPECT_EQ(harness.methods().back(), "session/set_config_option");
    EXPECT_EQ(harness.requests().back()["params"]["configId"], "model");
    harness.onStrand(*session, [&] {
        // Index 1 is the model option. The agent answered with an empty object, so the requested
        // value itself is recorded. modelId keeps the "a" of the opening, because it is not the
        // field this route updates.
        EXPECT_EQ(session->record().settings->at(1).value, "b");
        EXPECT_EQ(session->record().modelId, "a");
    });
    EXPECT_EQ(Ambrel::Store::loadAgentSettingsMemory(harness.defaults)["claude"]["model"], "b");
    harness.stop(session->agent());
}

// The conversation opens without options, so the mode and the model each use a request of their
// own and update modeId and modelId directly.
TEST(AgentSessionSettings, ModeAndModelChangesWithoutSettingsUseTheirOwnRequests)
{
    AgentStartHarness harness;
    harness.setup["results"] = {{"session/set_mode", json::object()}, {"session/set_model", json::object()}};
    // Matched on the mode id, so "plan" succeeds and "bad" fails with the same method.
    harness.setup["errors"] = json::array({{{"method", "session/set_mode"}, {"params", {{"modeId", "bad"}}},
        {"code", -32602}, {"message", "Unknown mode"}}});
    auto session = harness.local();
    EXPECT_EQ(harness.call(session, session->setModel("m2")), "");
    EXPECT_EQ(harness.call(session, session->setMode("plan")), "");
    EXPECT_EQ(harness.call(session, session->setMode("bad")), "Unknown mode");
    EXPECT_EQ(harness.methods(),
        (std::vector<std::string>{"session/resume", "session/set_model", "session/set_mode", "session/set_mode"}));
    harness.onStrand(*session, [&] {
        EXPECT_EQ(session->record().modelId, "m2");
        // The refused "bad" was sent, as the second set_mode shows, but left the mode of the last
        // success in place.
        EXPECT_EQ(session->record().modeId, "plan");
    });
    harness.stop(session->agent());
}

TEST(AgentSessionSettings, ARefusedChangeGivesTheAgentsReasonAndAnUntrustedFolderIsToldOnce)
{
    AgentStartHarness harness;
    // Lists no params, so it answers any mode change, and its details are a separate part of the
    // error.
    const json untrusted = {{"method", "session/set_mode"}, {"code", -32603}, {"message", "Internal error"},
        {"data", {{"details", "Cannot enable privileged approval modes in an untrusted folder."}}}};
    harness.setup["errors"] = json::array({untrusted});
    // The message and the details are joined by a full-width colon, written as an escape.
    const std::string refusal = "Internal error\uFF1ACannot enable privileged approval modes in an untrusted folder.";
    // Counts notice items on the strand, where the timeline may be read.
    const auto notices = [&](const std::shared_ptr<AgentSession>& session) {
        return harness.onStrand(*session, [&] {
            return std::ranges::count_if(session->items(), [](const AmbrelProtocol::TimelineItem& item) {
                return std::holds_alternative<AmbrelProtocol::TimelineBody::Notice>(item.body.value);
            });
        });
    };

    auto gemini = harness.local(emptyFile(), "gemini");
    EXPECT_EQ(harness.call(gemini, gemini->setMode("yolo")), refusal);
    EXPECT_EQ(harness.call(gemini, gemini->setMode("yolo")), refusal);
    // Both attempts give the caller the reason, but the timeline is told once.
    EXPECT_EQ(notices(gemini), 1);
    // std::get throws if the last item is something other than a notice, so this also checks its
    // place at the end.
    const auto notice = harness.onStrand(*gemini, [&] {
        return std::get<AmbrelProtocol::TimelineBody::Notice>(gemini->items().back().body.value);
    });
    EXPECT_EQ(notice.level, "warning");
    EXPECT_NE(notice.text.find("Run gemini in the folder in a terminal, choose to trust it"), std::string::npos);
    harness.stop(gemini->agent());

    // Another agent's reason is given as well, with no word on Gemini's folders.
    auto claude = harness.local();
    EXPECT_EQ(harness.call(claude, claude->setMode("yolo")), refusal);
    EXPECT_EQ(notices(claude), 0);
    harness.stop(claude->agent());
}

// Here the agent answers a change with its full list, and the session takes its settings from
// that. A refused value must reach neither the record nor the memory.
TEST(AgentSessionSettings, OptionChangesTakeTheAgentsListOrTheValueAndAreRemembered)
{
    AgentStartHarness harness;
    // A copy of the offered options with effort, at index 0, moved from medium to low.
    json updated = effortAndModel["configOptions"];
    updated[0]["currentValue"] = "low";
    harness.setup["results"] = {{"session/new", effortAndModel},
        {"session/set_config_option", {{"configOptions", updated}}}};
    // Matched on the value, so "low" passes and "max" is refused.
    harness.setup["errors"] = json::array({{{"method", "session/set_config_option"}, {"params", {{"value", "max"}}},
        {"code", -32602}, {"message", "Unknown value"}}});
    auto session = harness.local(newFile());
    EXPECT_EQ(harness.call(session, session->setConfigOption("effort", "low")), "");
    harness.onStrand(*session, [&] { EXPECT_EQ(session->record().settings->at(0).value, "low"); });
    EXPECT_EQ(harness.call(session, session->setConfigOption("effort", "max")), "Unknown value");
    harness.onStrand(*session, [&] { EXPECT_EQ(session->record().settings->at(0).value, "low"); });
    EXPECT_EQ(Ambrel::Store::loadAgentSettingsMemory(harness.defaults)["claude"]["effort"], "low");
    harness.stop(session->agent());
}

} // namespace

} // namespace AgentSessionSettingsTests
