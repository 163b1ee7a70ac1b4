/*
 * Checks what is remembered about agents in the user defaults: chosen setting values, the
 * catalogue of settings each agent offers, and the agent last selected per scope. Most cases write
 * a defaults file by hand, open it, optionally change it through the store's functions, and then
 * compare what is read back or what lies in the file. Remembered values are kept apart from the
 * catalogue and laid over it on reading, so a catalogue case often depends on both entries. The
 * last test writes from several threads at once and counts what survived.
 */
#include "Ambrel/Store/AgentSettingsMemory.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <thread>

namespace AgentSettingsMemoryTests {

using namespace Ambrel::Store;
using AmbrelProtocol::OptionChoice;
using AmbrelProtocol::SessionSetting;
using TestSupport::TemporaryFolder;

namespace {

// Gives each option its id as its name and calls the setting "Name", which is why the JSON texts
// below use the same names.
SessionSetting setting(std::string id, std::optional<std::string> category, std::string value, std::vector<std::string> options)
{
    SessionSetting result{std::move(id), "Name", std::move(category), std::move(value), {}};
    for (auto& option : options)
        result.options.push_back(OptionChoice{option, option, std::nullopt});
    return result;
}

// The defaults file as the store wrote it.
nlohmann::json storedFile(const Platform::UserDefaults& defaults)
{
    // What was set has to reach the file before it is parsed.
    defaults.flush();
    return nlohmann::json::parse(TestSupport::readFile(defaults.file()));
}

} // namespace

TEST(AgentSettingsMemory, RemembersAndAppliesAsStored)
{
    using Catalog = std::optional<std::vector<SessionSetting>>;
    const auto modeSetting = [](std::string value, std::vector<std::string> options) {
        return setting("mode", "mode", std::move(value), std::move(options));
    };
    // The JSON form of modeSetting("default", {"default", "plan"}), the value expected wherever no
    // remembered choice applies.
    const std::string modeCatalog = R"([{"id":"mode","name":"Name","category":"mode","value":"default",)"
                                    R"("options":[{"id":"default","name":"default"},{"id":"plan","name":"plan"}]}])";
    // The catalogue is stored as a string that itself holds JSON. Wrapping the text in a JSON
    // value and dumping it adds the quotes and escapes. The result is a key and value without
    // braces, to be placed inside each case's object.
    const std::string claudeCatalog = R"("AgentSettingsCatalog.provider.v2.claude": )" + nlohmann::json(modeCatalog).dump();

    struct Case {
        const char* name;
        std::string storedDefaults;
        // Null when the case only reads what the file already holds.
        std::function<void(Platform::UserDefaults&)> act;
        std::function<void(Platform::UserDefaults&)> check;
    };
    const Case cases[] = {
        {"remembered value applied when an option has that id",
            R"({"AgentSettingsMemory": {"claude": {"mode": "plan"}}, )" + claudeCatalog + "}", nullptr,
            [&](Platform::UserDefaults& defaults) {
                // The stored catalogue says "default", but the remembered "plan" is one of its
                // options and takes its place. Codex has no catalogue, and so gets none rather
                // than an empty one.
                EXPECT_EQ(agentSettingsCatalog(defaults, "claude"), Catalog({modeSetting("plan", {"default", "plan"})}));
                EXPECT_EQ(agentSettingsCatalog(defaults, "codex"), std::nullopt);
            }},
        {"remembered value naming no option ignored",
            R"({"AgentSettingsMemory": {"claude": {"mode": "auto"}}, )" + claudeCatalog + "}", nullptr,
            [&](Platform::UserDefaults& defaults) {
                // "auto" is not among the options "default" and "plan", so the catalogue's own
                // value stands.
                EXPECT_EQ(agentSettingsCatalog(defaults, "claude"), Catalog({modeSetting("default", {"default", "plan"})}));
            }},
        {"remembered value of another agent ignored",
            R"({"AgentSettingsMemory": {"codex": {"mode": "plan"}}, )" + claudeCatalog + "}", nullptr,
            [&](Platform::UserDefaults& defaults) {
                EXPECT_EQ(agentSettingsCatalog(defaults, "claude"), Catalog({modeSetting("default", {"default", "plan"})}));
            }},
        {"one malformed entry applies nothing",
            R"({"AgentSettingsMemory": {"claude": {"mode": "plan"}, "codex": {"effort": 3}}, )" + claudeCatalog + "}", nullptr,
            [&](Platform::UserDefaults& defaults) {
                // The number 3 is no valid value, and it spoils the whole memory: claude's
                // well-formed "plan" is not applied either.
                EXPECT_EQ(loadAgentSettingsMemory(defaults), RememberedSettings{});
                EXPECT_EQ(agentSettingsCatalog(defaults, "claude"), Catalog({modeSetting("default", {"default", "plan"})}));
            }},
        {"memory that is no map reads empty", R"({"AgentSettingsMemory": ["claude"]})", nullptr,
            [](Platform::UserDefaults& defaults) { EXPECT_EQ(loadAgentSettingsMemory(defaults), RememberedSettings{}); }},
        {"remembering over a malformed memory stores a readable one",
            R"({"AgentSettingsMemory": {"claude": "plan"}})",
            [](Platform::UserDefaults& defaults) {
                // The stored entry for claude is a text where a map belongs. The first call has to
                // replace it, and the two later calls must add to the result without losing
                // "mode".
                rememberAgentSetting(defaults, "claude", "mode", "plan");
                // An empty value is remembered as a value, not treated as a removal.
                rememberAgentSetting(defaults, "claude", "model", "");
                rememberAgentSetting(defaults, "codex", "mode", "auto");
            },
            [](Platform::UserDefaults& defaults) {
                const RememberedSettings expected{{"claude", {{"mode", "plan"}, {"model", ""}}}, {"codex", {{"mode", "auto"}}}};
                EXPECT_EQ(loadAgentSettingsMemory(defaults), expected);
                // Looks at the file itself, as a tolerant reader alone would not show that the
                // malformed entry is gone.
                EXPECT_EQ(storedFile(defaults).at("AgentSettingsMemory"), nlohmann::json(expected));
            }},
        {"saving an empty list keeps the earlier catalogue", "{" + claudeCatalog + "}",
            [](Platform::UserDefaults& defaults) { saveAgentSettingsCatalog(defaults, {}, "claude"); },
            [&](Platform::UserDefaults& defaults) {
                EXPECT_EQ(agentSettingsCatalog(defaults, "claude"), Catalog({modeSetting("default", {"default", "plan"})}));
            }},
        {"a stored empty array reads as empty", R"({"AgentSettingsCatalog.provider.v2.claude": "[]"})", nullptr,
            [](Platform::UserDefaults& defaults) {
                // An empty list is a catalogue that was read, unlike std::nullopt, which means
                // there is none.
                EXPECT_EQ(agentSettingsCatalog(defaults, "claude"), Catalog(std::vector<SessionSetting>{}));
            }},
        {"a catalogue that does not read is absent",
            R"({"AgentSettingsCatalog.provider.v2.claude": "[{\"id\":\"mode\"}]", "AgentSettingsCatalog.provider.v2.codex": ["a"]})",
            nullptr,
            [](Platform::UserDefaults& defaults) {
                // Claude's text is valid JSON, but its setting has only an id. Codex's entry fails
                // earlier, being an array where a string is expected.
                EXPECT_EQ(agentSettingsCatalog(defaults, "claude"), std::nullopt);
                EXPECT_EQ(agentSettingsCatalog(defaults, "codex"), std::nullopt);
            }},
        {"catalogue stored as compact JSON text under the agent's key", "{}",
            [](Platform::UserDefaults& defaults) {
                // With no category given, the key must be missing from the stored JSON rather than
                // be null, as the comparison below shows.
                saveAgentSettingsCatalog(defaults, {setting("fast", std::nullopt, "off", {"on", "off"})}, "codex");
            },
            [](Platform::UserDefaults& defaults) {
                const auto stored = storedFile(defaults).at("AgentSettingsCatalog.provider.v2.codex");
                ASSERT_TRUE(stored.is_string());
                EXPECT_EQ(nlohmann::json::parse(stored.get<std::string>()),
                    nlohmann::json::parse(R"([{"id":"fast","name":"Name","value":"off",)"
                                          R"("options":[{"id":"on","name":"on"},{"id":"off","name":"off"}]}])"));
                // This search proves compactness only because none of the names and values in this
                // setting contains a space.
                EXPECT_EQ(stored.get<std::string>().find_first_of(" \n"), std::string::npos);
            }},
        {"thought level normalised on reading",
            R"({"AgentSettingsCatalog.provider.v2.claude": "[{\"id\":\"effort\",\"name\":\"Name\",\"category\":\"thought_level\",)"
            R"(\"value\":\"default\",\"options\":[{\"id\":\"default\",\"name\":\"default\"},{\"id\":\"medium\",\"name\":\"medium\"}]}]"})",
            nullptr,
            [](Platform::UserDefaults& defaults) {
                // "default" turns into "medium" and also disappears from the options, leaving
                // "medium" as the only one.
                EXPECT_EQ(agentSettingsCatalog(defaults, "claude"),
                    Catalog({setting("effort", "thought_level", "medium", {"medium"})}));
            }},
        {"last selected agent per scope", R"({"LastSelectedAgent.local": "codex"})",
            [](Platform::UserDefaults& defaults) {
                // An empty agent id must not overwrite the "codex" already stored for this scope.
                rememberLastSelectedAgent(defaults, "", std::string(localAgentScope));
                rememberLastSelectedAgent(defaults, "gemini", proxyAgentScope("device-7"));
                // Without a device the scope is "proxy.none", so such a choice does not mix with
                // that of a named device.
                rememberLastSelectedAgent(defaults, "claude", proxyAgentScope(std::nullopt));
            },
            [](Platform::UserDefaults& defaults) {
                EXPECT_EQ(lastSelectedAgent(defaults, localAgentScope), "codex");
                EXPECT_EQ(lastSelectedAgent(defaults, "proxy.device-7"), "gemini");
                EXPECT_EQ(lastSelectedAgent(defaults, "proxy.none"), "claude");
                EXPECT_EQ(lastSelectedAgent(defaults, "proxy.device-8"), std::nullopt);
                const auto stored = storedFile(defaults);
                EXPECT_EQ(stored.at("LastSelectedAgent.local"), "codex");
                EXPECT_EQ(stored.at("LastSelectedAgent.proxy.device-7"), "gemini");
            }},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TemporaryFolder folder;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the store opens it.
        std::ofstream(folder.path() / "defaults.json") << testCase.storedDefaults;
        Platform::UserDefaults defaults(folder.path() / "defaults.json");
        if (testCase.act)
            testCase.act(defaults);
        testCase.check(defaults);
    }
}

TEST(AgentSettingsMemory, NormalisesOnlyThoughtLevelsThatOfferMedium)
{
    struct Case {
        const char* name;
        SessionSetting given;
        SessionSetting expected;
    };
    // "default" comes last here, so removing it must leave the other levels in their order.
    const std::vector<std::string> levels{"low", "medium", "high", "default"};
    // Two conditions are needed together: the category is "thought_level" and "medium" is offered.
    // The last three cases each break one of them and expect the setting back unchanged, "default"
    // option included.
    const Case cases[] = {
        {"default becomes medium", setting("t", "thought_level", "default", levels),
            setting("t", "thought_level", "medium", {"low", "medium", "high"})},
        {"another value stays, default options go", setting("t", "thought_level", "high", levels),
            setting("t", "thought_level", "high", {"low", "medium", "high"})},
        {"no medium option", setting("t", "thought_level", "default", {"default", "high"}),
            setting("t", "thought_level", "default", {"default", "high"})},
        {"another category", setting("t", "model", "default", levels), setting("t", "model", "default", levels)},
        {"no category", setting("t", std::nullopt, "default", levels), setting("t", std::nullopt, "default", levels)},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(normalizeThoughtLevelSetting(testCase.given), testCase.expected);
    }
}

// Remembering a value has to read the whole map, add to it and write it back. If two threads
// interleaved in those steps, one would overwrite the other's key and the final count would fall
// short.
TEST(AgentSettingsMemory, ConcurrentRemembersLoseNoValue)
{
    TemporaryFolder folder;
    Platform::UserDefaults defaults(folder.path() / "defaults.json");
    constexpr int threadCount = 8;
    constexpr int keysPerThread = 10;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < threadCount; ++thread) {
        // The number is captured by value because the loop goes on changing it while the thread
        // runs.
        threads.emplace_back([&defaults, thread] {
            // Threads 0, 3 and 6 share agent0, so they compete for one inner map as well as for
            // the whole memory. The thread number in the key keeps all 80 keys distinct, without
            // which a lost value could not be told from a repeated one.
            for (int key = 0; key < keysPerThread; ++key)
                rememberAgentSetting(defaults, "agent" + std::to_string(thread % 3), "key" + std::to_string(thread) + "-" + std::to_string(key), "v");
        });
    }
    for (auto& thread : threads)
        thread.join();

    std::size_t remembered = 0;
    defaults.flush();
    // A second store opened on the same file counts what reached the disk, not what the first one
    // holds in memory. The agents should have 30, 30 and 20 values, 80 in all.
    for (const auto& [agent, values] : loadAgentSettingsMemory(Platform::UserDefaults(defaults.file())))
        remembered += values.size();
    EXPECT_EQ(remembered, std::size_t{threadCount * keysPerThread});
}

} // namespace AgentSettingsMemoryTests
