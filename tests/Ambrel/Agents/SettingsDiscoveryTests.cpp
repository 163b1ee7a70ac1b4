/*
 * Runs settings discovery against a scripted Python agent and checks both what it returns and what
 * it leaves behind. A fixture writes a JSON setup that tells the agent how to answer, gives
 * discovery a temporary folder of its own, and afterwards reads two JSON-lines records: the
 * requests the agent received and its launches. setUp has to come before the discovery, because
 * the agent is handed the path of that setup on its command line. The reading of a session reply
 * is tested without an agent, and the standard catalog through two snapshots with the probe run
 * between them.
 */
#include "Ambrel/Agents/SettingsDiscovery.hpp"

#include "AgentTestHarness.hpp"
#include "Ambrel/Agents/ProviderSettingsCatalog.hpp"
#include "Ambrel/Support/AppVersion.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/RemoteAgentSupport.hpp"
#include "AsyncTestSupport.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/UUIDText.hpp"
#include "JSONLines.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <fstream>
#include <iterator>
#include <thread>

namespace SettingsDiscoveryTests {

using namespace Ambrel::Agents;
using AmbrelProtocol::OptionChoice;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::SessionSetting;

namespace {

using TestSupport::findMethod;

// The description on the model option itself must not show up in the result, while the one on
// choice m2 must. Both kinds are here so that one comparison checks both.
const char* const modelAndModeReply = R"({"sessionId":"s-9","configOptions":[
    {"id":"mode","name":"Mode","category":"mode","currentValue":"ask",
     "options":[{"value":"ask","name":"Ask"},{"value":"code","name":"Code"}]},
    {"id":"model","name":"Model","category":"model","currentValue":"m2","description":"not carried",
     "options":[{"value":"m1","name":"M1"},{"value":"m2","name":"M2","description":"fast"}]}]})";

// What the reply above has to turn into, in the same order. A choice without a description becomes
// nullopt, not an empty string.
const std::vector<SessionSetting> modelAndModeSettings{
    {"mode", "Mode", "mode", "ask", {{"ask", "Ask", std::nullopt}, {"code", "Code", std::nullopt}}},
    {"model", "Model", "model", "m2", {{"m1", "M1", std::nullopt}, {"m2", "M2", "fast"}}},
};

// A scripted agent started as a native agent, with its probe folders in a temporary folder.
struct DiscoveryFixture : AgentTestHarness {
    // The folder must exist before a test looks into it: is_empty throws on a missing path, so a
    // probe that never started would otherwise fail the test for the wrong reason.
    DiscoveryFixture() { std::filesystem::create_directories(temporary()); }

    std::filesystem::path temporary() const { return path("tmp"); }

    // Takes the setup by value because it adds the path of the launch record before writing it
    // out. The file name has to match the last argument in definition().
    void setUp(nlohmann::json setup) const
    {
        setup["launches"] = path("launches.jsonl").string();
        writeFile("setup.json", setup.dump());
    }

    // The command can be replaced, so a test can name a program that does not exist while the
    // arguments stay the same.
    AgentDefinition definition(const std::string& id, const std::string& command = "/usr/bin/python3") const
    {
        // The order is positional for the script: where to record requests, the mode, then the
        // setup file.
        const std::vector<std::string> arguments{TestSupport::fixturePath("acp/scripted-agent.py").string(),
                                                 path("received.jsonl").string(), "normal", path("setup.json").string()};
        return {id, "Scripted", AgentDefinition::Native{command, arguments}, std::nullopt, "", ""};
    }

    // The default watchdog is long, so that a slow start on a busy machine does not end a probe
    // that would have answered. Tests about the watchdog pass a short one.
    DiscoveryOptions options(std::chrono::milliseconds watchdog = std::chrono::milliseconds(25000))
    {
        return {services(), watchdog, temporary()};
    }

    std::vector<SessionSetting> discover(const std::string& id)
    {
        return await(discoverSettings(definition(id), options()));
    }

    std::vector<nlohmann::json> received() const { return TestSupport::jsonLinesOfFile(path("received.jsonl")); }
    std::vector<nlohmann::json> launches() const { return TestSupport::jsonLinesOfFile(path("launches.jsonl")); }
    // Discovery makes its private folder directly under temporary(), so an empty folder here means
    // the probe has removed its own.
    bool temporaryIsEmpty() const { return std::filesystem::is_empty(temporary()); }
};

} // namespace

TEST(SettingsDiscovery, OpensOneSessionInAPrivateFolderAndRemovesIt)
{
    DiscoveryFixture fixture;
    fixture.setUp({{"results", {{"session/new", nlohmann::json::parse(modelAndModeReply)}}}});
    EXPECT_EQ(fixture.discover("gemini"), modelAndModeSettings);

    const auto launches = fixture.launches();
    ASSERT_EQ(launches.size(), 1u);
    // The agent records its own working directory at launch, which is the one way to learn the
    // folder's name, since it is gone by the time discovery returns.
    const std::filesystem::path folder = launches[0]["cwd"].get<std::string>();
    // Octal permissions as text: the owner alone may read, write or enter the folder.
    EXPECT_EQ(launches[0]["cwdMode"], "700");
    EXPECT_EQ(folder.parent_path(), fixture.temporary());
    const std::string name = folder.filename().string();
    // rfind with position 0 can match at the start alone, so this is a prefix test. What follows
    // the prefix must be a UUID, which keeps the folders of probes running side by side apart.
    EXPECT_EQ(name.rfind("ambrel-model-catalog-", 0), 0u) << name;
    EXPECT_TRUE(Foundation::isUUIDText(name.substr(std::string("ambrel-model-catalog-").size()))) << name;
    EXPECT_TRUE(fixture.temporaryIsEmpty());
    // Signal 0 delivers nothing and just asks whether the process exists. A zombie still counts as
    // existing, so this also requires that the agent was reaped, not merely killed.
    EXPECT_NE(::kill(launches[0]["pid"].get<pid_t>(), 0), 0) << "the agent has ended";

    const auto received = fixture.received();
    const nlohmann::json* initialize = findMethod(received, "initialize");
    ASSERT_NE(initialize, nullptr);
    const nlohmann::json identity{{"name", "ambrel"},
                                  {"title", "Ambrel model discovery"},
                                  {"version", Ambrel::Support::appVersionString()}};
    EXPECT_EQ((*initialize)["params"]["clientInfo"], identity);
    const nlohmann::json* session = findMethod(received, "session/new");
    ASSERT_NE(session, nullptr);
    // JSON objects compare key by key, so _meta has to be present with the value null; a request
    // that left the key out would not be equal. The cwd sent must be the same folder the agent was
    // started in.
    const nlohmann::json expected{{"cwd", folder.string()}, {"mcpServers", nlohmann::json::array()}, {"_meta", nullptr}};
    EXPECT_EQ((*session)["params"], expected);
    // The two are initialize and session/new. No session/close is expected, as this setup names no
    // capability for it.
    EXPECT_EQ(received.size(), 2u) << "no prompt, nothing else";
}

TEST(SettingsDiscovery, ClosesItsSessionWhereTheAgentOffersIt)
{
    for (const bool offered : {true, false}) {
        SCOPED_TRACE(offered);
        DiscoveryFixture fixture;
        // The agent has session capabilities in both rounds, and just the close entry differs. So
        // the round without it shows that close itself is looked for, not merely the presence of
        // sessionCapabilities.
        nlohmann::json capabilities = {{"sessionCapabilities", {{"resume", nlohmann::json::object()}}}};
        if (offered)
            capabilities["sessionCapabilities"]["close"] = nlohmann::json::object();
        fixture.setUp({{"agentCapabilities", capabilities},
            {"results", {{"session/new", nlohmann::json::parse(modelAndModeReply)}, {"session/close", nlohmann::json::object()}}}});
        EXPECT_EQ(fixture.discover("gemini"), modelAndModeSettings);
        const auto received = fixture.received();
        const nlohmann::json* close = findMethod(received, "session/close");
        // Checks both directions at once: the request must be there when offered and absent when
        // not. The settings are the same either way.
        ASSERT_EQ(close != nullptr, offered);
        if (close) {
            EXPECT_EQ((*close)["params"], nlohmann::json({{"sessionId", "s-9"}}));
        }
    }
}

// An agent whose wrapper leaves a program of its own running, as Codex's Node wrapper does.
TEST(SettingsDiscovery, TheProgramsAnAgentStartedEndWithTheProbe)
{
    DiscoveryFixture fixture;
    fixture.setUp({{"results", {{"session/new", nlohmann::json::parse(modelAndModeReply)}}}});
    AgentDefinition wrapped = fixture.definition("codex-like");
    auto& native = std::get<AgentDefinition::Native>(wrapped.launch);
    // The shell starts sleep in the background, writes its pid from $! to a file, and then exec
    // turns the shell itself into the agent. The agent thus keeps the pid that discovery started,
    // while sleep stays behind as a separate process in the same group.
    std::string command = "/bin/sleep 300 & echo $! > '" + fixture.path("left.pid").string() + "'; exec /usr/bin/python3";
    // Single quotes keep spaces in the paths from splitting an argument, which presumes that no
    // path contains a single quote.
    for (const auto& argument : native.args)
        command += " '" + argument + "'";
    // Replaced last, since the loop above still reads the arguments of the old value.
    native = AgentDefinition::Native{"/bin/sh", {"-c", command}};
    EXPECT_EQ(fixture.await(discoverSettings(wrapped, fixture.options())), modelAndModeSettings);
    const pid_t left = std::stoi(TestSupport::readFile(fixture.path("left.pid")));
    // The state letter in /proc/<pid>/stat follows the closing parenthesis of the program name and
    // a space: in "42 (sleep) S 1" the parenthesis is at 9 and the S at 11. The last parenthesis
    // is searched for because a name may contain some itself. A missing file gives empty text and
    // counts as ended, and so does Z, a process that is dead but not yet reaped.
    const auto runs = [left] {
        std::ifstream stat("/proc/" + std::to_string(left) + "/stat");
        const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto end = text.rfind(')');
        return end != std::string::npos && end + 2 < text.size() && text[end + 2] != 'Z';
    };
    // Polls because the process may go shortly after discovery returns. The limit of 20 seconds is
    // far below the 300 that sleep would run, so it cannot pass by ending on its own.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (runs() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(runs()) << "the program the agent left is ended with its group";
}

TEST(SettingsDiscovery, TreatsClaudeAndCodexAlone)
{
    TestSupport::TemporaryFolder codexHome;
    // Points the Codex lookup at a folder of the test's own, so the result does not depend on a
    // real Codex home. It is declared after the folder and therefore undone before the folder is
    // deleted.
    TestSupport::ScopedEnvironment environment{"CODEX_HOME", codexHome.path().string()};
    std::ofstream(codexHome.path() / "models_cache.json")
        << R"({"models":[{"slug":"m2","display_name":"Codex Two","visibility":"list","priority":1},
                         {"slug":"m1","display_name":"Codex One","visibility":"list","priority":2}]})";
    // The agent reports m1 before m2, while the cache gives m2 priority 1 and m1 priority 2. Order
    // and names come from the cache, but "fast" comes from the agent's reply, as the cache entries
    // have no description.
    const std::vector<OptionChoice> reordered{{"m2", "Codex Two", "fast"}, {"m1", "Codex One", std::nullopt}};
    struct Case {
        const char* id;
        nlohmann::json meta;
        bool codexModels;
    };
    // "Claude" with a capital shows that ids are matched by exact case: it gets no meta. "copilot"
    // stands for the providers without special treatment.
    const Case cases[] = {
        {"claude", AmbrelProtocol::RemoteAgentSupport::claudeWorkspaceMeta().document(), false},
        {"codex", nullptr, true},
        {"Claude", nullptr, false},
        {"copilot", nullptr, false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.id);
        DiscoveryFixture fixture;
        fixture.setUp({{"results", {{"session/new", nlohmann::json::parse(modelAndModeReply)}}}});
        const auto settings = fixture.discover(testCase.id);
        // Stops here if the count is off, because the next lines index both settings.
        ASSERT_EQ(settings.size(), 2u);
        EXPECT_EQ(settings[1].options, testCase.codexModels ? reordered : modelAndModeSettings[1].options);
        EXPECT_EQ(settings[0], modelAndModeSettings[0]);
        const auto received = fixture.received();
        const nlohmann::json* session = findMethod(received, "session/new");
        ASSERT_NE(session, nullptr);
        EXPECT_EQ((*session)["params"]["_meta"], testCase.meta);
    }
}

TEST(SettingsDiscovery, FailsAndStillRemovesTheFolderAndEndsTheAgent)
{
    const std::string noModels
        = "The provider did not report model options. Check its sign-in and try loading models again.";
    using std::chrono::milliseconds;
    // The short watchdog only where it is the point: a slow start must not end the others.
    struct Case {
        const char* name;
        nlohmann::json setup;
        std::string command;
        std::string message;
        // How many starts the agent should have recorded; 0 where the program cannot be found at
        // all.
        std::size_t launches;
        milliseconds watchdog = milliseconds(25000);
    };
    // Rows that leave out the last member get the 25 second watchdog. An agent ended by the
    // watchdog and one that exits by itself in the handshake give the same message, so callers
    // cannot tell the two apart by text.
    const Case cases[] = {
        {"silent on initialize", {{"silent", {"initialize"}}}, "/usr/bin/python3", "Agent connection closed", 1,
         milliseconds(1000)},
        {"silent on session/new", {{"silent", {"session/new"}}}, "/usr/bin/python3", "Agent connection closed", 1,
         milliseconds(1000)},
        {"sign-in required",
         {{"errors", {{{"method", "session/new"}, {"code", -32000}, {"message", "Authentication required"}}}}},
         "/usr/bin/python3", "JSON-RPC error -32000: Authentication required", 1},
        {"no model setting",
         {{"results", {{"session/new", {{"sessionId", "s"}, {"configOptions", nlohmann::json::array()}}}}}},
         "/usr/bin/python3", noModels, 1},
        {"exits in the handshake", {{"exit", {{"initialize", 4}}}}, "/usr/bin/python3", "Agent connection closed", 1},
        {"not installed", nlohmann::json::object(), "/nowhere/agent", "Scripted isn't installed (can't find /nowhere/agent)", 0},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        DiscoveryFixture fixture;
        fixture.setUp(testCase.setup);
        try {
            fixture.await(discoverSettings(fixture.definition("gemini", testCase.command),
                                           fixture.options(testCase.watchdog)));
            // Records the failure without throwing, so the handler below does not take it for the
            // error under test.
            ADD_FAILURE() << "the discovery succeeded";
        } catch (const std::exception& error) {
            EXPECT_EQ(std::string(error.what()), testCase.message);
        }
        // Checked for every row, also the one whose program does not exist: no failure may leave a
        // folder behind.
        EXPECT_TRUE(fixture.temporaryIsEmpty());
        const auto launches = fixture.launches();
        // Under load the watchdog may end a silent agent before it has recorded its start.
        if (testCase.watchdog == milliseconds(25000)) {
            ASSERT_EQ(launches.size(), testCase.launches);
        }
        // The list is empty when the program was not found, and can be when the watchdog was
        // faster than the agent's first write; there is no pid to ask about then.
        if (!launches.empty()) {
            EXPECT_NE(::kill(launches[0]["pid"].get<pid_t>(), 0), 0) << "the agent has ended";
        }
    }
}

TEST(SettingsDiscovery, ReadsSettingsFromASessionReply)
{
    const char* const noModels = R"({"sessionId":"s"})";
    struct Case {
        const char* name;
        const char* reply;
        std::vector<SessionSetting> expected;
    };
    // Built from the older "models" part of a reply, which has no id, name or category for the
    // setting; those three are fixed to the model's.
    const SessionSetting fallback{"model", "Model", "model", "b", {{"a", "Alpha", "first"}, {"b", "Beta", std::nullopt}}};
    const SessionSetting effort{"effort", "Effort", "thought_level", "high", {{"high", "High", std::nullopt}}};
    // A setting is dropped when it has no choices or when its id is "agent", even though that one
    // has the category model. The "models" part is used just when no usable model option remains:
    // the first row has option m and ignores b, the second has an empty model option and takes a
    // and b. "modes" does not become a setting.
    const Case cases[] = {
        {"options with a model",
         R"({"sessionId":"s","configOptions":[
             {"id":"agent","name":"Agent","category":"model","currentValue":"x","options":[{"value":"x","name":"X"}]},
             {"id":"empty","name":"Empty","category":"mode","currentValue":"","options":[]},
             {"id":"effort","name":"Effort","category":"thought_level","currentValue":"high","options":[{"value":"high","name":"High"}]},
             {"id":"model","name":"Model","category":"model","currentValue":"m","options":[{"value":"m","name":"M"}]}],
           "models":{"currentModelId":"b","availableModels":[{"modelId":"b","name":"Beta"}]}})",
         {effort, {"model", "Model", "model", "m", {{"m", "M", std::nullopt}}}}},
        {"model option without choices falls back to the models",
         R"({"sessionId":"s","configOptions":[
             {"id":"effort","name":"Effort","category":"thought_level","currentValue":"high","options":[{"value":"high","name":"High"}]},
             {"id":"model","name":"Model","category":"model","currentValue":"m","options":[]}],
           "models":{"currentModelId":"b","availableModels":[{"modelId":"a","name":"Alpha","description":"first"},{"modelId":"b","name":"Beta"}]}})",
         {effort, fallback}},
        {"models alone",
         R"({"sessionId":"s","models":{"currentModelId":"b","availableModels":[{"modelId":"a","name":"Alpha","description":"first"},{"modelId":"b","name":"Beta"}]},
           "modes":{"currentModeId":"ask","availableModes":[{"id":"ask","name":"Ask"}]}})",
         {fallback}},
        {"agent option only", R"({"sessionId":"s","configOptions":[
             {"id":"agent","name":"Agent","category":"model","currentValue":"x","options":[{"value":"x","name":"X"}]}],
           "models":{"currentModelId":"","availableModels":[]}})",
         {}},
        {"nothing", noModels, {}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto reply = Foundation::decodeJSON<ACP::NewSessionResponse>(testCase.reply);
        EXPECT_EQ(sessionSettings(reply), testCase.expected);
    }
}

TEST(SettingsDiscovery, TheStandardCatalogReportsLoadingThenTheSettings)
{
    DiscoveryFixture fixture;
    fixture.setUp({{"results", {{"session/new", nlohmann::json::parse(modelAndModeReply)}}}});
    auto catalog = ProviderSettingsCatalog::standard(fixture.context.get_executor(), fixture.options());
    const std::vector<AgentDefinition> agents{fixture.definition("gemini")};
    const auto first = fixture.await(Platform::onStrand(catalog->strand(), catalog->snapshot(agents, {})));
    // The first snapshot does not wait for the probe: it has no settings yet and names gemini as
    // loading.
    EXPECT_EQ(first, (ProviderSettingsCatalog::Snapshot{{}, {"gemini"}, {}}));
    // An io_context that has stopped returns from run_for at once until it is restarted, and then
    // the probe would make no progress before the second snapshot.
    fixture.context.restart();
    fixture.context.run_for(std::chrono::seconds(60)); // Ends once the probe and the agent have ended.
    const auto second = fixture.await(Platform::onStrand(catalog->strand(), catalog->snapshot(agents, {})));
    EXPECT_EQ(second, (ProviderSettingsCatalog::Snapshot{{{"gemini", modelAndModeSettings}}, {}, {}}));
    // The second snapshot was answered from what the first one started, without another launch.
    EXPECT_EQ(fixture.launches().size(), 1u);
}

TEST(SettingsDiscovery, EndsCleanlyOnSeveralThreads)
{
    DiscoveryFixture answering;
    answering.setUp({{"results", {{"session/new", nlohmann::json::parse(modelAndModeReply)}}}});
    DiscoveryFixture silent;
    silent.setUp({{"silent", {"initialize"}}});
    std::string silentError;
    // Both probes run one after the other on a pool of four threads, so the steps of a probe may
    // move between threads. The failing one goes first to show that its ending does not disturb
    // the next.
    const auto settings = TestSupport::runOnThreads(4, [&](asio::any_io_executor executor) -> asio::awaitable<std::vector<SessionSetting>> {
        auto onThreads = [&executor](DiscoveryFixture& fixture, std::chrono::milliseconds watchdog) {
            DiscoveryOptions options = fixture.options(watchdog);
            // Replaces the executor that the fixture supplies, so that the background work runs on
            // the pool and not on the fixture's own context.
            options.services.background = executor;
            return discoverSettings(fixture.definition("gemini"), std::move(options));
        };
        try {
            // The agent never answers initialize, so the watchdog has to end this probe; 200
            // milliseconds keeps the test short.
            co_await onThreads(silent, std::chrono::milliseconds(200));
        } catch (const std::exception& error) {
            silentError = error.what();
        }
        co_return co_await onThreads(answering, std::chrono::milliseconds(25000));
    });
    // Read after runOnThreads has returned, so neither the result nor silentError is still being
    // written by a pool thread.
    EXPECT_EQ(settings, modelAndModeSettings);
    EXPECT_EQ(silentError, "Agent connection closed");
    EXPECT_TRUE(answering.temporaryIsEmpty());
    EXPECT_TRUE(silent.temporaryIsEmpty());
}

} // namespace SettingsDiscoveryTests
