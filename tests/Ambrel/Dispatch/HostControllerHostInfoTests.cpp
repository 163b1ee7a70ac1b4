/*
 * Builds a host controller inside a test harness and checks the two lists a requester can ask it
 * for: the host record and the sessions. Each test fills a HostConfig, runs a coroutine on three
 * threads that creates the harness and asks the controller, and brings only plain values back out
 * to be checked. The host record changes while the agents' settings are still being probed, so
 * these tests first poll until the probes are done and only then judge the record. Expected values
 * are mostly the text jq prints for the record's wire form. The requester decides much of the
 * outcome: a direct one sees this computer's own projects, a forwarded one only those of its
 * gateway.
 */
#include "Ambrel/Dispatch/HostController.hpp"

#include "DispatchHarness.hpp"

#include "AmbrelProtocol/WireCoding.hpp"
#include "AsyncTestSupport.hpp"
#include "CommandOutput.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace HostControllerHostInfoTests {

using namespace DispatchHarness;
using AmbrelProtocol::AccessLevel;
using AmbrelProtocol::AgentInfo;
using AmbrelProtocol::HostInfo;
using AmbrelProtocol::MacRole;
using AmbrelProtocol::SessionSetting;

namespace {

using TestSupport::commandOutput;

// What jq prints for a filter over the record as it travels, read apart from our own coders.
std::string jq(const std::filesystem::path& folder, const HostInfo& info, const std::string& filter)
{
    const auto file = folder / "host-info.json";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before jq opens it. Each call overwrites the file of the one before.
    std::ofstream(file) << AmbrelProtocol::wire(info).compactString();
    // The filter stands between single quotes in the shell command and so must not contain one
    // itself. The output keeps jq's final newline, which is why the expected texts end in "\n".
    return commandOutput("jq -c '" + filter + "' '" + file.string() + "'");
}

// All three agents go in as available, so an unavailable agent or a detail text found in the
// record was put there by the controller.
std::vector<AgentInfo> offeredAgents()
{
    return {{"claude", "Claude Code", true, "2.0", std::nullopt}, {"codex", "Codex", true, "0.5", std::nullopt},
        {"copilot", "GitHub Copilot", true, "1.0", std::nullopt}};
}

// Every agent offers a mode, a model, a reasoning effort and a setting of no category.
Harness::Probe settingsProbe()
{
    // The definition is ignored, and every agent gets the same four settings. Which of them show
    // up then depends on the requester alone: a direct one gets all four, a forwarded one only
    // model and effort.
    return [](Ambrel::Agents::AgentDefinition) -> asio::awaitable<Ambrel::Agents::ProviderSettingsCatalog::Settings> {
        co_return Ambrel::Agents::ProviderSettingsCatalog::Settings{
            SessionSetting{"mode", "Mode", "mode", "ask", {}}, SessionSetting{"model", "Model", "model", "large", {}},
            SessionSetting{"effort", "Effort", "thought_level", "high", {}},
            SessionSetting{"color", "Color", std::nullopt, "blue", {}}};
    };
}

// The host record once the settings catalog has finished its probes.
asio::awaitable<HostInfo> settledHostInfo(Harness& harness, std::string requester)
{
    // Asks again every millisecond until no agent is listed as loading; an absent list counts the
    // same as an empty one. The loop sets no limit of its own, so a probe given to the harness has
    // to finish. The number of hostInfo calls made here varies from run to run.
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        auto work = harness.controller->hostInfo(requester, std::nullopt);
        HostInfo info = co_await std::move(work);
        if (!info.loadingAgentSettings || info.loadingAgentSettings->empty())
            co_return info;
        timer.expires_after(std::chrono::milliseconds(1));
        co_await timer.async_wait(asio::use_awaitable);
    }
}

// Without an owner the project belongs to this computer; with one it belongs to the Client behind
// that gateway. Fields not set here keep their defaults.
Ambrel::Host::Project project(std::string id, std::string name, std::string path, std::optional<std::string> owner = {})
{
    Ambrel::Host::Project made;
    made.id = std::move(id);
    made.name = std::move(name);
    made.path = std::move(path);
    made.clientGatewayId = std::move(owner);
    return made;
}

} // namespace

TEST(HostInfo, ShowsTheMacsOwnWindowItsProjectsFromHomeWithTheirBranches)
{
    TestSupport::TemporaryFolder folder;
    // Resolving symbolic links first gives HOME and the project paths the same spelling, so that
    // the shortening to ~ compares like with like.
    const auto home = std::filesystem::canonical(folder.path()) / "home";
    const auto proj = home / "proj";
    std::filesystem::create_directories(proj);
    // The identity is given on the command line because a commit needs one and the machine running
    // the test may have none configured.
    const std::string git = "git -C '" + proj.string() + "' -c user.name=T -c user.email=t@e ";
    // The empty commit gives main a history before the new branch is checked out. The slash in
    // feature/x shows that the whole branch name is reported and not just its last part.
    commandOutput(git + "init -q -b main && " + git + "commit -q --allow-empty -m start && " + git
        + "checkout -q -b feature/x");
    // Has to stay in scope while the controller builds the record, since the expected paths are
    // shortened relative to this folder.
    TestSupport::ScopedEnvironment homeVariable("HOME", home.string());

    Ambrel::Host::HostConfig config;
    config.workspacePath = (home / "Documents" / "Ambrel").string();
    // The neighbour's path ends in "homex/app": it starts with the same characters as the home
    // folder but lies outside it, so it must stay unshortened. Project g has a gateway as owner
    // and must be missing from the record.
    config.projects = {project("p", "Proj", proj.string()), project("g", "Client's", "/srv/g", gateway),
        project("n", "Neighbour", home.string() + "x/app")};
    // Both groups hold project p, so only the owner of g-2 can be what keeps it out of the result.
    config.groups = {{"g-1", "Mine", "p", std::nullopt, std::nullopt}, {"g-2", "Theirs", "p", gateway, std::nullopt}};

    const HostInfo info = TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<HostInfo> {
        Harness harness(executor, folder.path(), MacRole::Client, Ambrel::Host::ClientExecutionMode::Local, config,
            settingsProbe());
        harness.agents->set(offeredAgents());
        co_return co_await settledHostInfo(harness, "local-ui");
    });

    // The workspace entry comes first although the config lists no such project; its path is taken
    // from workspacePath. Its branch is null, as that folder is no repository.
    EXPECT_EQ(jq(folder.path(), info, "[.projects[] | [.id, .path, .access, .gitBranch]]"),
        R"([["workspace","~/Documents/Ambrel","interact",null],["p","~/proj","interact","feature/x"],)"
        R"(["n",")" + home.string() + R"(x/app","interact",null]])" "\n");
    // Asking with has tells a missing key from one that is null or false: for a direct requester
    // the execution fields must not be written at all. The three arguments give three answers,
    // gathered in one array.
    EXPECT_EQ(jq(folder.path(), info, "[has(\"executionVMBound\", \"executionWorkspaceBound\", "
                                      "\"executionWorkspaceRevision\")]"),
        "[false,false,false]\n");
    EXPECT_EQ(jq(folder.path(), info, ".capabilities"), R"({"control":false,"files":true,"screen":true,"tunnels":true})"
                                                        "\n");
    EXPECT_EQ(jq(folder.path(), info, "[.groups[].id]"), "[\"g-1\"]\n");
    EXPECT_EQ(jq(folder.path(), info, "[.agents[].available]"), "[true,true,true]\n");
    EXPECT_EQ(jq(folder.path(), info, ".agentSettings.codex | map(.id)"), R"(["mode","model","effort","color"])" "\n");
    EXPECT_EQ(jq(folder.path(), info, "[.projectExclusionsSupported, .manualProjectSyncSupported, "
                                      ".bidirectionalProjectSyncSupported]"),
        "[true,true,true]\n");
}

TEST(HostInfo, ShowsAForwardedRequesterOnlyWhatItsExecutionEnvironmentOffers)
{
    TestSupport::TemporaryFolder folder;
    const std::string revision = "1d5c7a9e-2b4f-4c6d-8e0a-3f5b7d9c1e2a";
    const std::string workspacePath = (std::filesystem::canonical(folder.path()) / "ws").string();

    // One binding and what the record must show for it. The flags and setting IDs are the literal
    // text jq prints, without the final newline.
    struct Case {
        const char* name;
        std::optional<AmbrelProtocol::ExecutionWorkspaceBinding> workspace;
        std::string projectPath;
        std::vector<std::optional<std::string>> agentDetails; // claude, codex, copilot; absent: available
        std::string flags;
        std::string settingIDs;
        std::vector<std::string> probes; // The permission probes asked.
    };
    const std::string unsupported = "This provider does not support this execution environment. Proxy workspaces "
                                     "support Claude Code and Copilot; VMs support Copilot.";
    const std::string unbound = "Enable a Proxy workspace or bind a VM in Proxy settings.";
    // With the workspace bound, /srv/g is shown as ws/g, codex alone is refused, and its settings
    // vanish with it. Without a binding all three agents carry the same advice, no settings are
    // listed, and the project's path is replaced by a notice.
    const Case cases[] = {
        {"no binding", std::nullopt, "No execution environment assigned", {unbound, unbound, unbound},
            R"([false,false,null,false])", "{}", {}},
        {"a Proxy workspace", AmbrelProtocol::ExecutionWorkspaceBinding{revision, workspacePath},
            workspacePath + "/g", {std::nullopt, unsupported, std::nullopt},
            R"([false,true,")" + revision + R"(",true])",
            R"({"claude":["model","effort"],"copilot":["model","effort"]})", {"screen.permission", "input.permission"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        Ambrel::Host::HostConfig config;
        // Only g may be listed: p has no gateway as owner, and o has a different one. Project h
        // does belong to the gateway and is asked about, yet must not appear.
        config.projects = {project("p", "Mine", "/srv/p"), project("g", "Client's", "/srv/g", gateway),
            project("h", "00000000-0000-4000-8000-000000000000", "/srv/h", gateway),
            project("o", "Other's", "/srv/o", workspaceGateway)};
        config.groups = {{"g-1", "Mine", "p", std::nullopt, std::nullopt}, {"g-2", "Theirs", "g", gateway, std::nullopt}};
        Ambrel::Host::DevicePolicy policy;
        policy.projectAccess = {{"workspace", AccessLevel::Hidden}};
        policy.executionWorkspace = row.workspace;
        config.policies[gateway] = policy;

        const auto [info, calls] = TestSupport::runOnThreads(3, [&](asio::any_io_executor executor)
            -> asio::awaitable<std::pair<HostInfo, std::vector<std::string>>> {
            Harness harness(executor, folder.path(), MacRole::Proxy, std::nullopt, config, settingsProbe());
            harness.agents->set(offeredAgents());
            // The first call lets the probes finish after an unknown number of rounds. Clearing
            // the log and asking once more leaves the calls of exactly one request to compare.
            co_await settledHostInfo(harness, via(gateway));
            harness.log.clear();
            auto settled = co_await harness.controller->hostInfo(via(gateway), std::nullopt);
            co_return std::pair(std::move(settled), harness.log.calls());
        });

        ASSERT_EQ(info.projects.size(), 1u);
        EXPECT_EQ(info.projects[0].id, "g");
        EXPECT_EQ(info.projects[0].path, row.projectPath);
        EXPECT_FALSE(info.projects[0].gitBranch);
        std::vector<std::optional<std::string>> details;
        for (const auto& agent : info.agents) {
            // An agent is unavailable exactly when it has a detail that says why.
            EXPECT_EQ(agent.available, !agent.detail) << agent.id;
            details.push_back(agent.detail);
        }
        EXPECT_EQ(details, row.agentDetails);
        EXPECT_EQ(jq(folder.path(), info,
                      "[.executionVMBound, .executionWorkspaceBound, .executionWorkspaceRevision, .capabilities.tunnels]"),
            row.flags + "\n");
        EXPECT_EQ(jq(folder.path(), info, ".agentSettings | map_values(map(.id))"), row.settingIDs + "\n");
        EXPECT_EQ(jq(folder.path(), info, "[.groups[].id]"), "[\"g-2\"]\n");
        // Only the gateway's own projects are asked about, and the permissions only where the
        // requester may reach this computer's screen.
        std::vector<std::string> expectedCalls{
            "sync.showsProject Client's", "sync.showsProject 00000000-0000-4000-8000-000000000000"};
        // The order counts: the project questions come before the permission probes in the
        // compared list.
        expectedCalls.insert(expectedCalls.end(), row.probes.begin(), row.probes.end());
        EXPECT_EQ(calls, expectedCalls);
    }
}

TEST(HostInfoRequest, ReadsOnlyATextRefreshSelector)
{
    TestSupport::TemporaryFolder folder;
    std::vector<std::string> probed;
    const auto responses = TestSupport::runOnThreads(3, [&](asio::any_io_executor executor)
        -> asio::awaitable<std::vector<RPCResponse>> {
        Harness harness(executor, folder.path(), MacRole::Client, Ambrel::Host::ClientExecutionMode::Local, {},
            [&probed](Ambrel::Agents::AgentDefinition definition)
                -> asio::awaitable<Ambrel::Agents::ProviderSettingsCatalog::Settings> {
                probed.push_back(definition.id);
                co_return Ambrel::Agents::ProviderSettingsCatalog::Settings{};
            });
        harness.agents->set({{"codex", "Codex", true, std::nullopt, std::nullopt}});
        // The first probe of codex must be over before the requests are sent, so that a second one
        // can only come from a refresh.
        co_await settledHostInfo(harness, "phone-1");
        std::vector<RPCResponse> answers;
        // The number 5 is no text and must be ignored without an error; "codex" starts one more
        // probe. With the first probe that makes the two entries expected below.
        for (const char* params : {R"({"refreshAgentCatalog":5})", R"({"refreshAgentCatalog":"codex"})"})
            answers.push_back(co_await harness.handle(request("r-1", RPCMethod::HostInfo, params), device("phone-1")));
        // Waits for the refresh to finish, because its probe may still be under way when the
        // request is answered.
        co_await settledHostInfo(harness, "phone-1");
        co_return answers;
    });
    EXPECT_EQ(probed, (std::vector<std::string>{"codex", "codex"}));
    ASSERT_EQ(responses.size(), 2u);
    for (const auto& response : responses) {
        EXPECT_EQ(response.id, "r-1");
        EXPECT_FALSE(response.error);
        ASSERT_TRUE(response.result);
        EXPECT_EQ((*response.result)["deviceName"]->stringValue().value_or("").empty(), false);
        // The record went straight to its wire text, the text its document would give.
        ASSERT_NE(response.result->writtenText(), nullptr);
        // Decoding the result and encoding it again must give the same text, which catches a
        // direct writer that drifts from the document form.
        EXPECT_EQ(*response.result->writtenText(),
            AmbrelProtocol::wire(AmbrelProtocol::wireDecode<HostInfo>(*response.result)).compactString());
    }
}

TEST(SessionsList, ListsTheGatewaysVisibleSessionsNewestFirst)
{
    TestSupport::TemporaryFolder folder;
    Ambrel::Host::HostConfig config;
    Ambrel::Host::DevicePolicy policy;
    // Project a has no entry and is expected with Interact, b is raised to Full, and hidden must
    // not show at all.
    policy.projectAccess = {{"hidden", AccessLevel::Hidden}, {"b", AccessLevel::Full}};
    config.policies[gateway] = policy;
    // The sessions s-5 to s-8 must all stay out, and they carry the highest numbers, so a leaked
    // one would head the list. The rest sort as 300, 200, 200, 100; the tie between s-3 and s-4
    // keeps s-3 first.
    const std::vector<ListedSession> sessions = {
        {"s-1", "a", "u-1", gateway, 100},
        {"s-2", "b", "u-1", gateway, 300},
        {"s-3", "a", "u-1", gateway, 200},
        {"s-4", "b", "u-1", gateway, 200},
        {"s-5", "hidden", "u-1", gateway, 400},
        {"s-6", "a", "u-2", gateway, 500},
        {"s-7", "a", "u-1", workspaceGateway, 500},
        {"s-8", "a", "u-1", std::nullopt, 500},
    };

    struct Case {
        const char* name;
        MacRole role;
        std::string requester;
        std::string params;
        std::vector<std::pair<std::string, AccessLevel>> listed;
    };
    const Case cases[] = {
        {"direct phone", MacRole::Client, "phone-1", "{}", {}},
        {"forwarded", MacRole::Proxy, via(gateway), "{}",
            {{"s-2", AccessLevel::Full}, {"s-3", AccessLevel::Interact}, {"s-4", AccessLevel::Full},
                {"s-1", AccessLevel::Interact}}},
        {"forwarded, one project", MacRole::Proxy, via(gateway), R"({"projectId":"a"})",
            {{"s-3", AccessLevel::Interact}, {"s-1", AccessLevel::Interact}}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const RPCResponse response = TestSupport::runOnThreads(3, [&](asio::any_io_executor executor)
            -> asio::awaitable<RPCResponse> {
            Harness harness(executor, folder.path(), row.role, Ambrel::Host::ClientExecutionMode::Local, config);
            co_await enterSessions(harness, sessions);
            co_return co_await harness.handle(request("r-2", RPCMethod::SessionsList, row.params), device(row.requester));
        });
        // A failed assertion ends the whole test, not just this row, and so keeps the next line
        // from reading a result that is absent.
        ASSERT_FALSE(response.error) << response.error->message;
        const auto result = AmbrelProtocol::wireDecode<AmbrelProtocol::SessionsListResult>(*response.result);
        ASSERT_NE(response.result->writtenText(), nullptr);
        EXPECT_EQ(*response.result->writtenText(), AmbrelProtocol::wire(result).compactString());
        std::vector<std::pair<std::string, AccessLevel>> listed;
        for (const auto& summary : result.sessions)
            listed.emplace_back(summary.id, summary.access);
        EXPECT_EQ(listed, row.listed);
    }
}

} // namespace HostControllerHostInfoTests
