/*
 * Sends session and group requests to a HostController in the Proxy role and checks the answers,
 * the sessions in memory and the files written. Rig sets up the host: two gateways with different
 * access, real workspace folders, and sessions whose turns are either recorded or run by a
 * scripted agent. Its run method builds a new harness over the same folder each time, so calling
 * it twice plays a restart of the program. The helpers wrap the usual steps: send a request, enter
 * a session as if loaded from its file, or poll until a session reaches a state.
 */
#include "Ambrel/Dispatch/HostController.hpp"

#include "DispatchHarness.hpp"

#include "Ambrel/Dispatch/FileMentions.hpp"
#include "Ambrel/Sessions/FakeExecution.hpp"
#include "Ambrel/Store/SessionJournal.hpp"
#include "AmbrelProtocol/SessionRequests.hpp"
#include "AmbrelProtocol/WireCoding.hpp"
#include "AsyncTestSupport.hpp"
#include "CommandOutput.hpp"
#include "Platform/AtomicFile.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

// What a turn was started with; the session names this type its friend for tests.
namespace Ambrel::Sessions {
struct AgentSessionTestAccess {
    static bool autoApprove(const AgentSession& session) { return session.autoApprove_; }
};
} // namespace Ambrel::Sessions

namespace HostControllerSessionsTests {

using namespace DispatchHarness;
using AmbrelProtocol::AccessLevel;
using AmbrelProtocol::MacRole;
using AmbrelProtocol::PromptInput;
using FileMention = PromptInput::FileMention;
using Mentions = std::optional<std::vector<FileMention>>;
using Code = RPCErrorInfo::Code;

namespace {

// The revision under which the first gateway's workspace is bound; enterGatewaySession copies that
// binding into the sessions it enters.
constexpr const char* workspaceRevision = "1d5c7a9e-2b4f-4c6d-8e0a-3f5b7d9c1e2a";
// The gateway that the rig gives view access only.
constexpr const char* viewGateway = "3C2B1A09-8F7E-4D6C-9B5A-4F3E2D1C0B9A";
constexpr const char* onePixelPNG
    = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

using TestSupport::commandOutput;

// The recorded turn's whole work: a coroutine that ends as soon as it is awaited.
asio::awaitable<void> endedTurn()
{
    co_return;
}

// The input after the controller has checked and filtered it, and whether the session approved
// tools by itself at that moment.
struct StartedTurn {
    PromptInput input;
    bool autoApprove = false;
};

// Every turn the sessions started, in place of the agent's turn.
class StartedTurns {
public:
    // The lock is needed because sessions run on three threads while a test may already be
    // reading.
    void add(PromptInput input, bool autoApprove)
    {
        std::lock_guard lock(mutex_);
        turns_.push_back({std::move(input), autoApprove});
    }
    // Returns a copy, so the caller can go through it without holding the lock.
    std::vector<StartedTurn> all() const
    {
        std::lock_guard lock(mutex_);
        return turns_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<StartedTurn> turns_;
};

Ambrel::Host::Project gatewayProject(std::string id, const char* owner)
{
    Ambrel::Host::Project made;
    made.id = id;
    made.name = id;
    // A path that lies outside the rig's workspace. The mention test expects files under the
    // workspace's own folder to be kept, so the folder of a bound session does not come from here.
    made.path = "/srv/clients/" + id;
    made.clientGatewayId = owner;
    return made;
}

// Gives the optional error as a value, so that it can be compared both with an expected error and
// with none.
std::optional<RPCErrorInfo> errorOf(const RPCResponse& response)
{
    return response.error;
}

// A Proxy whose gateway works in a Proxy workspace of real folders, with "full" on "proj" and
// "interact" on "side"; a second gateway has "view" only. Agents find no programs unless a
// scripted adapter is installed, and turns only record what they were started with.
class Rig {
public:
    Rig()
    {
        // Resolves links in the temporary path first, so that paths built from the workspace agree
        // with resolved ones when the controller compares folders.
        workspace = std::filesystem::canonical(folder.path()) / "ws";
        std::filesystem::create_directories(workspace / "proj" / "src");
        std::filesystem::create_directories(workspace / "side");
        // Stays empty on purpose: it becomes the search path for agents.
        std::filesystem::create_directories(folder.path() / "no-programs");
        config.projects = {gatewayProject("proj", gateway), gatewayProject("side", gateway),
            gatewayProject("seen", viewGateway)};
        Ambrel::Host::DevicePolicy policy;
        policy.executionWorkspace = AmbrelProtocol::ExecutionWorkspaceBinding{workspaceRevision, workspace.string()};
        // Only "proj" is listed here; "side" falls back to the policy's default access. The prompt
        // test relies on this difference.
        policy.projectAccess = {{"proj", AccessLevel::Full}};
        config.policies[gateway] = policy;
        Ambrel::Host::DevicePolicy viewer;
        // Set as the default, so it holds for whatever project this gateway reaches. This policy
        // has no workspace binding either.
        viewer.defaultAccess = AccessLevel::View;
        config.policies[viewGateway] = viewer;
        // One group of the first gateway and one of a gateway that the tests do not act for when
        // they use it, so that a group of someone else can be asked for.
        config.groups = {{"g-own", "Own", std::nullopt, gateway, std::nullopt},
            {"g-other", "Other", std::nullopt, workspaceGateway, std::nullopt}};
    }

    // The returned function reads the rig when the harness sets up its services, so agentTurns
    // must be set before run, and the rig has to outlive the harness.
    Harness::SessionSetup sessionSetup(asio::any_io_executor executor)
    {
        return [this, executor](Ambrel::Sessions::SessionServices& services) {
            // Written at once, so that no save waits when the test ends.
            services.saveDelay = std::chrono::steady_clock::duration::zero();
            // Puts a fake in the place of the virtual machine, after checking that the setup names
            // one environment.
            services.makeExecution = [](Ambrel::Execution::VMExecution::Setup setup) {
                Ambrel::Execution::requireOneEnvironment(setup);
                return std::make_shared<SessionTestSupport::FakeExecution>(std::move(setup));
            };
            if (!agentTurns)
                services.runTurn = [turns = turns](Ambrel::Sessions::AgentSession& session, std::string,
                                       PromptInput input) {
                    // The flag is read while the turn starts, which is the value the turn would
                    // have worked with.
                    turns->add(std::move(input), Ambrel::Sessions::AgentSessionTestAccess::autoApprove(session));
                    return endedTurn();
                };
            const std::string path = (folder.path() / "no-programs").string();
            services.catalog.background = executor;
            // Agents are looked up on this path alone, so programs installed on the computer that
            // runs the tests cannot change a result.
            services.catalog.loginEnvironment = [path](std::chrono::duration<double>) {
                return Ambrel::Agents::AgentCatalogServices::Environment{{"PATH", path}};
            };
            services.catalog.invalidateEnvironment = [] {};
            services.catalog.adaptersFolder = folder.path() / "adapters";
            services.executablePath = [] { return std::optional<std::filesystem::path>(); };
            services.mcpSocketPath = folder.path() / "mcp.sock";
            // Throws the error of a full disk while the flag holds and writes the file for real
            // otherwise. The flag is shared and atomic, as a test flips it while session code on
            // other threads may read it.
            services.writeFile = [full = diskFull](const std::filesystem::path& path, std::string_view text) {
                if (*full)
                    throw std::system_error(std::make_error_code(std::errc::no_space_on_device), path.string());
                Ambrel::Store::writeSessionFileText(path, text);
            };
        };
    }

    // Claude Code's adapter as the scripted agent, answering as `setup` says.
    void installScriptedAdapter(const nlohmann::json& setup)
    {
        // Puts a program where the catalog looks for adapters, under the name of Claude Code's, so
        // the session starts it like the real one. The setup travels in a file beside it, and the
        // agent's log goes to agent.log, which a test can read.
        const auto bin = folder.path() / "adapters" / "node_modules" / ".bin";
        std::filesystem::create_directories(bin);
        std::ofstream(folder.path() / "setup.json") << setup.dump();
        std::ofstream script(bin / "claude-agent-acp");
        // The shell replaces itself by the Python process through exec, so no shell stays between
        // the session and the agent.
        script << "#!/bin/sh\nexec /usr/bin/python3 '" << TestSupport::fixturePath("acp/scripted-agent.py").string()
               << "' '" << (folder.path() / "agent.log").string() << "' normal '"
               << (folder.path() / "setup.json").string() << "'\n";
        // Closed before anything can start it: the text is then on disk, and Linux refuses to
        // execute a file that is still open for writing.
        script.close();
        // A new file has no execute permission, without which the adapter could not be started.
        std::filesystem::permissions(bin / "claude-agent-acp", std::filesystem::perms::owner_all);
    }

    // The filter stands between single quotes in a shell command, so it must not contain one
    // itself. jq ends its output with a newline, which the expected texts include.
    std::string hostJSON(const std::string& filter) const
    {
        return commandOutput("jq -c '" + filter + "' '" + (folder.path() / "host.json").string() + "'");
    }

    // Runs the test body against a controller of this rig, then closes the sessions.
    template <typename Body>
    void run(Body body)
    {
        TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
            // Uses the rig's one folder every time, so a second run finds the sessions and the
            // host file of the first.
            Harness harness(executor, folder.path(), MacRole::Proxy, std::nullopt, config, {}, {}, sessionSetup(executor));
            // Signs in the user who owns the sessions that the helpers enter, before the body
            // sends its first request.
            auto signIn = harness.sessions->setCurrentUserId(std::string("u-1"));
            co_await Platform::onStrand(harness.sessions->strand(), std::move(signIn));
            co_await body(harness);
            // Closes the sessions on their strand while the harness still exists, so that none of
            // them works on after it is gone. A body that ends early with co_return comes through
            // here too.
            auto shutdown = harness.sessions->shutdown();
            co_await Platform::onStrand(harness.sessions->strand(), std::move(shutdown));
        });
    }

    TestSupport::TemporaryFolder folder;
    std::filesystem::path workspace;
    // Handed to the harness at the start of each run; a change made during a run does not reach
    // the controller through it.
    Ambrel::Host::HostConfig config;
    std::shared_ptr<StartedTurns> turns = std::make_shared<StartedTurns>();
    // Turns run the installed agent instead of being recorded.
    bool agentTurns = false;
    // Session files fail to be written while it holds.
    std::shared_ptr<std::atomic<bool>> diskFull = std::make_shared<std::atomic<bool>>(false);
};

// The parameters are named by the caller: g++ 12 may destroy a temporary of a co_await
// expression twice.
asio::awaitable<RPCResponse> send(
    Harness& harness, RPCMethod method, const nlohmann::json& params, const std::string& requester = via(gateway))
{
    // The request gets the same id every time, which is enough because send waits for each answer.
    auto call = harness.handle(request("r-1", method, params.dump()), device(requester));
    co_return co_await std::move(call);
}

// A session of the gateway entered as loaded from its file, with one user message "msg-1"
// whose turn kept no input.
asio::awaitable<std::string> enterGatewaySession(
    Harness& harness, const Rig& rig, std::string projectID, const char* owner = gateway)
{
    // The id is the project's id behind "s-", so a test can name the session without keeping the
    // result: "proj" gives "s-proj", saved as s-proj.json.
    Ambrel::Store::SessionFile file;
    file.record.id = "s-" + projectID;
    file.record.projectId = projectID;
    file.record.agentId = "claude";
    file.record.title = projectID;
    file.record.ownerUserId = "u-1";
    file.record.clientGatewayId = owner;
    // Takes the binding from the owner's policy, so the session matches the workspace that the
    // policy has now. For the viewing gateway there is none.
    file.record.executionWorkspace = rig.config.policy(owner).executionWorkspace;
    AmbrelProtocol::TimelineItem message;
    message.id = "msg-1";
    message.rev = 1;
    message.turnId = "t-1";
    message.body.value = AmbrelProtocol::TimelineBody::User{"first", {}, {}};
    file.items = {message};
    auto& sessions = *harness.sessions;
    // The definition is looked up on the harness's sessions and passed by value of the pointer's
    // target, so "claude" must be known there even though no program for it is installed.
    auto entered = sessions.enterSession(
        std::move(file), gatewayProject(projectID, owner), *sessions.agentDefinition("claude"));
    const auto session = co_await Platform::onStrand(sessions.strand(), std::move(entered));
    co_return session->id();
}

// A session of this computer that no gateway opened, entered as loaded from its file.
asio::awaitable<std::string> enterLocalSession(Harness& harness, const Rig& rig)
{
    // Leaves the gateway and the workspace binding unset, which is what marks the session as this
    // computer's own.
    Ambrel::Store::SessionFile file;
    file.record.id = "s-local";
    file.record.projectId = "local";
    file.record.agentId = "claude";
    file.record.title = "local";
    file.record.ownerUserId = "u-1";
    Ambrel::Host::Project project;
    project.id = project.name = "local";
    // The folder is the same one the gateway's project uses, so a refusal cannot come from the
    // folder and must come from the session's owner.
    project.path = (rig.workspace / "proj").string();
    auto& sessions = *harness.sessions;
    auto entered = sessions.enterSession(std::move(file), project, *sessions.agentDefinition("claude"));
    const auto session = co_await Platform::onStrand(sessions.strand(), std::move(entered));
    co_return session->id();
}

// The session as a device syncs it, once `done` holds for it; fails the test after 30 s.
asio::awaitable<AmbrelProtocol::SessionSyncResult> syncUntil(
    Harness& harness, std::string sessionID, std::function<bool(const AmbrelProtocol::SessionSyncResult&)> done)
{
    asio::steady_timer poll(co_await asio::this_coro::executor);
    // At the deadline the last state is returned as it is, so a caller that depends on the
    // condition checks it again on the result.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        // Revision 0 asks for the whole timeline each time, so the condition always sees every
        // item and not just the news since the last poll.
        const nlohmann::json fromStart = {{"sessionId", sessionID}, {"afterRev", 0}};
        const RPCResponse response = co_await send(harness, RPCMethod::SessionSync, fromStart);
        if (response.result) {
            auto synced = AmbrelProtocol::wireDecode<AmbrelProtocol::SessionSyncResult>(*response.result);
            if (done(synced) || std::chrono::steady_clock::now() > deadline)
                co_return synced;
        }
        // A short pause on the timer leaves the threads free for the session's own work between
        // two polls.
        poll.expires_after(std::chrono::milliseconds(10));
        co_await poll.async_wait(asio::use_awaitable);
    }
}

asio::awaitable<std::size_t> loadedCount(Harness& harness)
{
    // Counts sessions in memory on the strand that owns them; files on disk play no part.
    auto listing = harness.sessions->loadedSessions();
    const auto loaded = co_await Platform::onStrand(harness.sessions->strand(), std::move(listing));
    co_return loaded.size();
}

// The id of the session a creation answers; empty, with a failure, when it is refused.
asio::awaitable<std::string> createdID(Harness& harness, const nlohmann::json& params, const std::string& requester)
{
    const RPCResponse response = co_await send(harness, RPCMethod::SessionCreate, params, requester);
    // An EXPECT, because the ASSERT macros use a plain return, which a coroutine may not contain.
    // The message is read only if the check fails, when an error is there to read.
    EXPECT_FALSE(response.error) << response.error->message;
    if (response.error)
        co_return std::string();
    co_return AmbrelProtocol::wireDecode<AmbrelProtocol::SessionSummary>(*response.result).id;
}

// The texts of the session's user messages, in timeline order.
asio::awaitable<std::vector<std::string>> userMessages(Harness& harness, std::string sessionID)
{
    // The condition always holds, so the first answered sync is taken and nothing is waited for.
    const auto synced = co_await syncUntil(harness, std::move(sessionID), [](const auto&) { return true; });
    std::vector<std::string> texts;
    for (const auto& item : synced.items)
        if (const auto* user = std::get_if<AmbrelProtocol::TimelineBody::User>(&item.body.value))
            texts.push_back(user->text);
    co_return texts;
}

nlohmann::json mentionsJSON(const std::vector<std::string>& paths)
{
    // Marks each path as a file, even one that is a folder, so the tests that use this show that
    // the choice rests on the path.
    nlohmann::json mentions = nlohmann::json::array();
    for (const auto& path : paths)
        mentions.push_back({{"path", path}, {"name", std::filesystem::path(path).filename().string()},
            {"isDirectory", false}});
    return mentions;
}

// Makes no difference between an absent list and an empty one; a test that cares compares the
// mentions with nullopt itself.
std::vector<std::string> pathsOf(const Mentions& mentions)
{
    std::vector<std::string> paths;
    if (mentions)
        for (const auto& mention : *mentions)
            paths.push_back(mention.path);
    return paths;
}

// The files of a folder that the sessions still write, as a kill would leave them: read, not
// copied by size, since a journal may grow during the copy; a file renamed away meanwhile had
// been replaced, and is left out.
void copyWrittenFolder(const std::filesystem::path& from, const std::filesystem::path& to)
{
    std::filesystem::create_directories(to);
    for (const auto& entry : std::filesystem::directory_iterator(from)) {
        // Opening can fail if the file was replaced after the folder was listed, which is the case
        // to skip.
        std::ifstream input(entry.path(), std::ios::binary);
        if (!input)
            continue;
        std::ofstream(to / entry.path().filename(), std::ios::binary) << input.rdbuf();
    }
}

} // namespace

// Tests the filter alone on paths as text. "proj/../other/b.txt" starts with the folder but leads
// out of it, and "proj-old" shares its letters but is another component, so both fall out; the
// folder itself counts as inside.
TEST(FileMentions, KeepsPathsInsideTheFoldersAtComponentBoundaries)
{
    const std::vector<FileMention> vmMentions{{"/Users/admin/projects/proj/a.txt", "a.txt", false},
        {"/Users/admin/projects/proj/../other/b.txt", "b.txt", false}, {"/Users/admin/projects/proj", "proj", true},
        {"/Users/admin/projects/proj-old/c.txt", "c.txt", false}};
    const auto kept = Ambrel::Dispatch::fileMentions(
        vmMentions, {"/Users/admin/projects/proj"}, Ambrel::Dispatch::PathForm::Lexical);
    EXPECT_EQ(pathsOf(kept), (std::vector<std::string>{"/Users/admin/projects/proj/a.txt", "/Users/admin/projects/proj"}));
    ASSERT_TRUE(kept);
    EXPECT_EQ((*kept)[1], vmMentions[2]) << "a kept mention keeps its fields";

    // An absent list stays absent, whatever the folders are.
    EXPECT_EQ(Ambrel::Dispatch::fileMentions(std::nullopt, {"/"}), std::nullopt);
    EXPECT_EQ(Ambrel::Dispatch::fileMentions(vmMentions, {}), std::nullopt) << "no folder keeps nothing";
    // Every absolute path lies under the root, so all four mentions stay.
    EXPECT_EQ(pathsOf(Ambrel::Dispatch::fileMentions(vmMentions, {"/"})).size(), vmMentions.size());
}

// Each refusal must come before anything is made, so the test looks at the sessions in memory
// after each request and at the folder on disk at the end.
TEST(SessionCreate, RefusedRequestsCreateNothing)
{
    struct Case {
        const char* name;
        nlohmann::json params;
        RPCErrorInfo refusal;
    };
    // The command row has a blank before the slash, so the check must look past leading white
    // space. The last row names a project that exists but belongs to the other gateway, and it is
    // answered as not found.
    const std::vector<Case> cases{
        {"an agent not enabled", {{"projectId", "proj"}, {"agentId", "codex"}},
            {Code::Forbidden, "This agent is not enabled on Proxy."}},
        {"another gateway's group", {{"projectId", "proj"}, {"agentId", "claude"}, {"groupId", "g-other"}},
            {Code::NotFound, "Group not found"}},
        {"a forwarded command as the first prompt",
            {{"projectId", "proj"}, {"agentId", "claude"},
                {"prompt", {{"text", " /compact"}, {"images", nlohmann::json::array()},
                               {"references", nlohmann::json::array()}}}},
            {Code::Forbidden, "Model CLI control commands are disabled for VM sessions."}},
        {"a project of another gateway", {{"projectId", "seen"}, {"agentId", "claude"}},
            {Code::NotFound, "Project not found"}},
    };
    // One rig serves all rows, so a session left behind by one row would also show in the rows
    // after it.
    Rig rig;
    rig.run([&](Harness& harness) -> asio::awaitable<void> {
        for (const Case& row : cases) {
            // No SCOPED_TRACE: its stack is per thread, and the coroutine moves between threads.
            const RPCResponse response = co_await send(harness, RPCMethod::SessionCreate, row.params);
            EXPECT_EQ(errorOf(response), row.refusal) << row.name;
            EXPECT_EQ(co_await loadedCount(harness), 0U) << row.name;
        }
    });
    // The folder may not have been made at all, and reading an absent folder would throw, so that
    // is asked first.
    EXPECT_TRUE(!std::filesystem::exists(rig.folder.path() / "sessions")
        || std::filesystem::is_empty(rig.folder.path() / "sessions"));
}

// The mode is applied after the session exists. Its refusal is the answer, yet the session stays
// and is already in its group, so a client that gets this error can still find the session.
TEST(SessionCreate, AFailingModeAnswersItsErrorWithTheSessionMadeAndGrouped)
{
    Rig rig;
    rig.run([&](Harness& harness) -> asio::awaitable<void> {
        const nlohmann::json withModeAndGroup = {{"projectId", "proj"}, {"agentId", "claude"}, {"modeId", "plan"}, {"groupId", "g-own"}};
        const RPCResponse response = co_await send(harness, RPCMethod::SessionCreate,
            withModeAndGroup);
        EXPECT_EQ(errorOf(response),
            RPCErrorInfo(Code::Forbidden, "Tool permission modes cannot be changed in VM sessions."));
        auto listing = harness.sessions->loadedSessions();
        const auto loaded = co_await Platform::onStrand(harness.sessions->strand(), std::move(listing));
        EXPECT_EQ(loaded.size(), 1U);
        // The loaded sessions are keyed by id, so the first key is the id that the error answer
        // did not give.
        const std::string sessionID = loaded.empty() ? "" : loaded.begin()->first;
        // The compact output with a single entry proves both that the session was grouped and that
        // no other assignment was saved.
        EXPECT_EQ(rig.hostJSON(".sessionGroups"), "{\"" + sessionID + "\":\"g-own\"}\n");
    });
}

// Follows one key through its life: it makes a session, answers that session again, and makes a
// new one once the first is archived.
TEST(SessionCreate, ARepeatedCreationKeyAnswersTheSessionItMadeWhileItIsOpen)
{
    Rig rig;
    rig.run([&](Harness& harness) -> asio::awaitable<void> {
        // createdID takes its parameters by reference, so the JSON objects are named below and
        // live until each call has been awaited.
        const auto created = [&](const nlohmann::json& params, const std::string& requester) {
            return createdID(harness, params, requester);
        };
        const nlohmann::json keyed = {{"projectId", "proj"}, {"agentId", "claude"}, {"creationId", "pending-1"}};
        const nlohmann::json unkeyed = {{"projectId", "proj"}, {"agentId", "claude"}};
        const std::string first = co_await created(keyed, via(gateway));
        EXPECT_EQ(co_await created(keyed, via(gateway)), first);
        // The repeat returned the known id and also made no second session beside it.
        EXPECT_EQ(co_await loadedCount(harness), 1U);

        // A request without a key makes a session of its own.
        EXPECT_NE(co_await created(unkeyed, via(gateway)), first);
        EXPECT_EQ(co_await loadedCount(harness), 2U);

        // Once the session is archived the key makes a new one.
        const nlohmann::json ref = {{"sessionId", first}};
        EXPECT_FALSE((co_await send(harness, RPCMethod::SessionArchive, ref)).error);
        const std::string again = co_await created(keyed, via(gateway));
        EXPECT_NE(again, first);
        // The key now stands for the newer session, so repeating it must not make a third.
        EXPECT_EQ(co_await created(keyed, via(gateway)), again);
    });
}

// The session a keyed creation made, with its key and any message it took in, is on disk when
// the answer leaves: a repeat after a restart answers it, and the message is taken in once,
// whether or not the first try got so far.
TEST(SessionCreate, ARepeatAfterARestartAnswersTheSessionOnDiskAndTakesItsMessageOnce)
{
    const nlohmann::json noAttachments = nlohmann::json::array();
    const nlohmann::json bare = {{"projectId", "proj"}, {"agentId", "claude"}, {"creationId", "pending-1"}};
    nlohmann::json withMessage = bare;
    // Added to a copy of the bare request, so both tries carry the same key and differ in the
    // message alone.
    withMessage["prompt"] = {{"text", "Fix the login"}, {"images", noAttachments}, {"references", noAttachments}};
    struct Case {
        const char* name;
        nlohmann::json firstTry;
    };
    // In the first row the saved session already has the message and a repeat must not add it
    // again; in the second it has none and the repeat must deliver it.
    for (const Case& row : {Case{"the first try took the message in", withMessage},
             Case{"the first try stopped before the message", bare}}) {
        SCOPED_TRACE(row.name);
        Rig rig;
        const auto sessions = rig.folder.path() / "sessions";
        const auto killed = rig.folder.path() / "as-killed";
        // Lives outside the runs, as the second run has to compare with the id that the first one
        // made.
        std::string first;
        rig.run([&](Harness& harness) -> asio::awaitable<void> {
            const std::string requester = via(gateway);
            first = co_await createdID(harness, row.firstTry, requester);
            // What a kill right after the answer leaves on the disk.
            copyWrittenFolder(sessions, killed);
        });
        ASSERT_FALSE(first.empty());
        // The ordered shutdown at the end of run may have saved more than a kill would. Its files
        // are thrown away and the copy taken right after the answer is put in their place.
        std::filesystem::remove_all(sessions);
        std::filesystem::rename(killed, sessions);

        rig.run([&](Harness& harness) -> asio::awaitable<void> {
            // A new harness has no sessions in memory; they are read from the folder before the
            // first request, as at a start of the program.
            auto loading = harness.sessions->loadSessions();
            co_await Platform::onStrand(harness.sessions->strand(), std::move(loading));
            const std::string requester = via(gateway);
            // Asked twice: the first time may still have to take the message in, the second must
            // find it already there.
            for (int repeat = 0; repeat < 2; ++repeat)
                EXPECT_EQ(co_await createdID(harness, withMessage, requester), first);
            EXPECT_EQ(co_await loadedCount(harness), 1U);
            const std::vector<std::string> messages = co_await userMessages(harness, first);
            // The whole list is compared, so a message taken in twice fails as well as one that
            // was lost.
            EXPECT_EQ(messages, std::vector<std::string>{"Fix the login"});

            // The key is the requester's own: another's same key is another creation.
            const std::string another = "via:" + std::string(gateway) + ":mac-ui";
            const std::string other = co_await createdID(harness, withMessage, another);
            EXPECT_NE(other, first);
            EXPECT_EQ(co_await loadedCount(harness), 2U);
        });
    }
}

// A creation whose session cannot be written is answered with the cause; its repeat, once the
// disk has room again, answers the same session, now on disk.
TEST(SessionCreate, ACreationNotWrittenIsAnsweredWithTheCauseAndItsRepeatWritesIt)
{
    Rig rig;
    rig.run([&](Harness& harness) -> asio::awaitable<void> {
        const nlohmann::json keyed = {{"projectId", "proj"}, {"agentId", "claude"}, {"creationId", "pending-1"}};
        *rig.diskFull = true;
        // The write fails with the system's error for a full disk, and the answer must turn that
        // into a sentence for the user.
        const RPCResponse refused = co_await send(harness, RPCMethod::SessionCreate, keyed);
        const RPCErrorInfo diskFull(
            Code::InternalError, "The disk of this computer is full. Free some space on it, then try again.");
        EXPECT_EQ(errorOf(refused), diskFull);
        auto listing = harness.sessions->loadedSessions();
        const auto loaded = co_await Platform::onStrand(harness.sessions->strand(), std::move(listing));
        // The session is kept in memory although it was not written; this is what lets the repeat
        // find it by its key.
        EXPECT_EQ(loaded.size(), 1U);
        const std::string made = loaded.empty() ? "" : loaded.begin()->first;

        *rig.diskFull = false;
        const std::string requester = via(gateway);
        // Answering the same id alone would not prove a write, so the file is read as well.
        EXPECT_EQ(co_await createdID(harness, keyed, requester), made);
        const auto saved = Ambrel::Store::readSessionFile(rig.folder.path() / "sessions" / (made + ".json"));
        EXPECT_TRUE(saved);
        if (saved) {
            // The key is stored with its requester, which is what tells apart equal keys of
            // different devices after a restart.
            EXPECT_EQ(saved->record.creation, (Ambrel::Store::SessionCreation{requester, "pending-1"}));
        }
    });
}

// Creation is answered before the agent has started. A start that fails later must appear as an
// error state and one notice on the timeline.
TEST(SessionCreate, StartsTheAgentInTheBackgroundAndReportsItsFailureOnTheTimeline)
{
    Rig rig;
    // Makes the scripted agent answer its "session/new" call with this error; its message comes
    // back at the end of the notice.
    rig.installScriptedAdapter(
        {{"errors", nlohmann::json::array({{{"method", "session/new"}, {"code", -32603}, {"message", "No sign-in"}}})}});
    rig.run([&](Harness& harness) -> asio::awaitable<void> {
        // Holds white space only, so it counts as no first prompt and the request is still
        // accepted.
        const nlohmann::json blankFirstPrompt = {{"projectId", "proj"}, {"agentId", "claude"},
                {"prompt", {{"text", "  \n "}, {"images", nlohmann::json::array()},
                               {"references", nlohmann::json::array()}}}};
        const RPCResponse created = co_await send(harness, RPCMethod::SessionCreate,
            blankFirstPrompt);
        EXPECT_FALSE(created.error) << created.error->message;
        if (created.error)
            co_return;
        const auto summary = AmbrelProtocol::wireDecode<AmbrelProtocol::SessionSummary>(*created.result);
        // The summary carries the requester's access to the project, here the "full" given to
        // "proj".
        EXPECT_EQ(summary.access, AccessLevel::Full);

        // The answer does not wait for the start; the session's state tells its outcome.
        asio::steady_timer poll(co_await asio::this_coro::executor);
        AmbrelProtocol::SessionSyncResult synced;
        // The loop ends on the Error state, so the items checked below come from the same answer
        // that showed the failure.
        do {
            poll.expires_after(std::chrono::milliseconds(2));
            co_await poll.async_wait(asio::use_awaitable);
            const nlohmann::json fromStart = {{"sessionId", summary.id}, {"afterRev", 0}};
            const RPCResponse response = co_await send(
                harness, RPCMethod::SessionSync, fromStart);
            synced = AmbrelProtocol::wireDecode<AmbrelProtocol::SessionSyncResult>(*response.result);
        } while (synced.session.status != AmbrelProtocol::SessionStatus::Error);
        std::vector<AmbrelProtocol::TimelineBody::Notice> notices;
        for (const auto& item : synced.items)
            if (const auto* notice = std::get_if<AmbrelProtocol::TimelineBody::Notice>(&item.body.value))
                notices.push_back(*notice);
        // Exactly one notice: a start that was reported twice would fail here.
        EXPECT_EQ(notices, (std::vector<AmbrelProtocol::TimelineBody::Notice>{
                               {"error", "Agent failed to start: No sign-in"}}));
    });
    EXPECT_TRUE(rig.turns->all().empty()) << "a blank first prompt sends nothing";
}

// Sends four messages, of which two are refused. The two accepted ones differ in access, and only
// the one with full access may run with automatic approval.
TEST(SessionPrompt, ChecksTheMessageAndApprovesAutomaticallyOnlyWithFullAccess)
{
    const nlohmann::json noAttachments = nlohmann::json::array();
    struct Case {
        const char* name;
        std::string projectID;
        nlohmann::json prompt;
        std::optional<RPCErrorInfo> refusal;
    };
    // The image row has an empty text, so a message counts as empty only without attachments. The
    // command row puts a line break and blanks before the slash, and these must not hide it.
    const std::vector<Case> cases{
        {"an empty message", "proj", {{"text", " \n"}, {"images", noAttachments}, {"references", noAttachments}},
            RPCErrorInfo(Code::Invalid, "Message can't be empty")},
        {"a forwarded command after white space", "proj",
            {{"text", "\n  /x"}, {"images", noAttachments}, {"references", noAttachments}},
            RPCErrorInfo(Code::Forbidden, "Model CLI control commands are disabled for VM sessions.")},
        {"an image alone, with full access", "proj",
            {{"text", ""}, {"images", {{{"mimeType", "image/png"}, {"data", onePixelPNG}}}},
                {"references", noAttachments}},
            std::nullopt},
        {"a text with interact access", "side", {{"text", "hello"}, {"images", noAttachments}, {"references", noAttachments}},
            std::nullopt},
    };
    Rig rig;
    rig.run([&](Harness& harness) -> asio::awaitable<void> {
        for (const Case& row : cases) {
            const std::string sessionID = "s-" + row.projectID;
            // True for the first row only, when no session is loaded. Both are then entered and
            // serve the later rows.
            if (co_await loadedCount(harness) < 2) {
                co_await enterGatewaySession(harness, rig, "proj");
                co_await enterGatewaySession(harness, rig, "side");
            }
            const nlohmann::json prompt = {{"sessionId", sessionID}, {"prompt", row.prompt}};
            const RPCResponse response = co_await send(
                harness, RPCMethod::SessionPrompt, prompt);
            EXPECT_EQ(errorOf(response), row.refusal) << row.name;
        }
    });
    const auto turns = rig.turns->all();
    // Four messages but two turns: a refused message must not start one. The accepted rows come in
    // table order, so the image is first and "hello" second.
    ASSERT_EQ(turns.size(), 2U);
    EXPECT_EQ(turns[0].input.images.size(), 1U);
    EXPECT_TRUE(turns[0].autoApprove);
    EXPECT_EQ(turns[1].input.text, "hello");
    EXPECT_FALSE(turns[1].autoApprove);
}

// The controller drops mentions outside the project's folder without refusing the message. The
// same list goes through a rewind and a normal prompt, so both ways must filter alike.
TEST(SessionPrompt, KeepsOnlyMentionsInsideTheWorkspaceProjectFolderAlsoForARewind)
{
    Rig rig;
    const auto& ws = rig.workspace;
    const auto outside = std::filesystem::canonical(rig.folder.path()) / "outside";
    std::filesystem::create_directories(outside);
    std::filesystem::create_directories(ws / "proj-old");
    // A link that lies outside the project but leads into it. A path through it is judged by where
    // it ends, so outside/link/main.c is kept.
    std::filesystem::create_directory_symlink(ws / "proj" / "src", outside / "link");
    std::ofstream(ws / "proj" / "src" / "main.c") << "int main;";
    struct Row {
        std::string path;
        bool kept;
    };
    // Four of the seven paths stay. "proj/../side/x.txt" leads to a neighbour, "proj-old" merely
    // begins with the same letters, and "new/later.txt" is kept although it does not exist yet.
    const std::vector<Row> table{
        {(ws / "proj" / "src" / "main.c").string(), true},
        {(ws / "proj").string(), true},
        {(outside / "notes.txt").string(), false},
        {(outside / "link" / "main.c").string(), true},
        {(ws / "proj-old" / "a.txt").string(), false},
        {(ws / "proj" / ".." / "side" / "x.txt").string(), false},
        {(ws / "proj" / "new" / "later.txt").string(), true},
    };
    std::vector<std::string> sent;
    std::vector<std::string> expected;
    for (const auto& row : table) {
        sent.push_back(row.path);
        // Built in table order, so the comparison also shows that filtering keeps the order of the
        // mentions.
        if (row.kept)
            expected.push_back(row.path);
    }
    const nlohmann::json none = nlohmann::json::array();
    rig.run([&](Harness& harness) -> asio::awaitable<void> {
        const std::string sessionID = co_await enterGatewaySession(harness, rig, "proj");
        // Rewinds to the message that enterGatewaySession put on the timeline and replaces it,
        // which starts a turn with the new text.
        const nlohmann::json rewind = {{"sessionId", sessionID}, {"itemId", "msg-1"}, {"restoreCode", false},
                {"replacement", {{"text", "again"}, {"images", none}, {"references", none}, {"files", mentionsJSON(sent)}}}};
        const RPCResponse rewound = co_await send(harness, RPCMethod::SessionRewind,
            rewind);
        EXPECT_FALSE(rewound.error) << rewound.error->message;
        // The second message mentions nothing but an outside file, so its whole list is dropped.
        const std::vector<std::vector<std::string>> prompts{sent, {(outside / "notes.txt").string()}};
        for (const auto& paths : prompts) {
            const nlohmann::json prompt = {{"sessionId", sessionID},
                    {"prompt", {{"text", "look"}, {"images", none}, {"references", none}, {"files", mentionsJSON(paths)}}}};
            const RPCResponse prompted = co_await send(harness, RPCMethod::SessionPrompt,
                prompt);
            EXPECT_FALSE(prompted.error) << prompted.error->message;
        }
    });
    const auto turns = rig.turns->all();
    // One turn for the rewind and one for each of the two prompts, in that order; the checks below
    // rely on it.
    ASSERT_EQ(turns.size(), 3U);
    EXPECT_EQ(turns[0].input.text, "again");
    EXPECT_EQ(pathsOf(turns[0].input.files), expected);
    EXPECT_EQ(pathsOf(turns[1].input.files), expected);
    EXPECT_EQ(turns[2].input.files, std::nullopt) << "a message left with no mention carries no list";
}

// Lets the write of the host file fail in three ways. The answer must say the cause in words, and
// neither the file nor the configuration in memory may hold the new group.
TEST(SessionGroups, RefusesAGroupThatCannotBeSavedInWordsAndKeepsNothing)
{
    struct Case {
        int error;
        const char* sentence;
    };
    // Each error of the system has a sentence of its own that tells the user what to do.
    const Case cases[] = {
        {EIO, "The disk of this computer reported a read or write error, so the change could not be saved. Check the "
              "disk in Disks, then try again."},
        {EROFS, "The disk of this computer is read-only, so the change could not be saved. Make it writable, then try "
                "again."},
        {ENOSPC, "The disk of this computer is full. Free some space on it, then try again."},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.error);
        Rig rig;
        rig.run([&](Harness& harness) -> asio::awaitable<void> {
            // Read before the failure is set, for a comparison byte by byte afterwards.
            const std::string before = TestSupport::readFile(rig.folder.path() / "host.json");
            const auto groups = harness.store.snapshot()->get()->groups;
            const nlohmann::json params = {{"name", "Mine"}};
            RPCResponse refused;
            {
                // The failure lasts as long as this object, so the block keeps it to the one
                // request, and the shutdown of the sessions can write again.
                const Platform::InjectedWriteFailure failing(row.error);
                refused = co_await send(harness, RPCMethod::GroupCreate, params);
            }
            EXPECT_EQ(errorOf(refused), RPCErrorInfo(Code::InternalError, row.sentence));
            // Three places must be unchanged: the file, the snapshot that other threads read and
            // the configuration itself.
            EXPECT_EQ(TestSupport::readFile(rig.folder.path() / "host.json"), before);
            EXPECT_EQ(harness.store.snapshot()->get()->groups, groups);
            EXPECT_EQ(harness.store.config()->groups, groups); // Nothing runs on the main strand now.
        });
    }
}

// Takes one session through a new group, a refused foreign group, no group and an existing group,
// reading the saved assignments along the way. It also checks how a long name is shortened.
TEST(SessionGroups, CreatesAndAssignsGroupsOfTheRequestersGateway)
{
    // 60 user-perceived characters: accented letters (one of them combining) and emoji.
    std::string name;
    // The fourth letter is an "e" with a separate combining accent: one character to the reader,
    // two code points in the string.
    for (int index = 0; index < 20; ++index)
        name += index == 3 ? "e\u0301" : "\u00e9";
    std::string cut = name;
    // Each emoji is a thumb with a skin tone, again one character made of two code points.
    for (int index = 0; index < 20; ++index)
        name += "\U0001F44D\U0001F3FD";
    // The expected name: the first 40 characters, before 20 more are added. They are 61 code
    // points and 201 bytes, so counting either of these instead would cut elsewhere, perhaps
    // inside a character.
    cut = name;
    for (int index = 0; index < 20; ++index)
        name += "\u00fc";

    Rig rig;
    rig.run([&](Harness& harness) -> asio::awaitable<void> {
        const std::string sessionID = co_await enterGatewaySession(harness, rig, "proj");
        const std::string viewer = via(viewGateway);
        const nlohmann::json blankName = {{"name", " \n "}};
        // Sent by the gateway that may only view, and still answered as a bad name: the name is
        // checked before the access. The next request, with a good name, reaches the access check.
        const RPCResponse blank = co_await send(harness, RPCMethod::GroupCreate, blankName, viewer);
        EXPECT_EQ(errorOf(blank), RPCErrorInfo(Code::Invalid, "Group name can't be empty"));
        const nlohmann::json someName = {{"name", "Mine"}};
        const RPCResponse viewOnly = co_await send(harness, RPCMethod::GroupCreate, someName, viewer);
        EXPECT_EQ(errorOf(viewOnly), RPCErrorInfo(Code::Forbidden, "This device has view-only access."));

        // The blanks around the name are not part of the result, so they must be removed before
        // the 40 characters are counted. The session id makes the new group take the session in
        // the same request.
        const nlohmann::json longName = {{"name", "  " + name + " "}, {"sessionId", sessionID}};
        const RPCResponse created = co_await send(harness, RPCMethod::GroupCreate, longName);
        EXPECT_FALSE(created.error) << created.error->message;
        if (created.error)
            co_return;
        const auto group = AmbrelProtocol::wireDecode<AmbrelProtocol::GroupInfo>(*created.result);
        EXPECT_EQ(group.name, cut);
        EXPECT_EQ(group.projectId, std::nullopt);
        // The group must be saved with the requester's gateway as its owner, since later requests
        // find a group by it.
        EXPECT_EQ(rig.hostJSON("[.groups[] | select(.id == \"" + group.id + "\") | .clientGatewayId]"),
            std::string("[\"") + gateway + "\"]\n");
        EXPECT_EQ(rig.hostJSON(".sessionGroups"), "{\"" + sessionID + "\":\"" + group.id + "\"}\n");

        // The group exists but belongs to another gateway, and it is answered as if there were
        // none.
        const nlohmann::json foreignGroup = {{"sessionId", sessionID}, {"groupId", "g-other"}};
        const RPCResponse foreign = co_await send(
            harness, RPCMethod::SessionSetGroup, foreignGroup);
        EXPECT_EQ(errorOf(foreign), RPCErrorInfo(Code::NotFound, "Group not found"));
        // Leaving the group id out is the way to take a session out of its group.
        const nlohmann::json noGroup = {{"sessionId", sessionID}};
        const RPCResponse removed = co_await send(harness, RPCMethod::SessionSetGroup, noGroup);
        EXPECT_FALSE(removed.error);
        // The alternative operator of jq gives an empty object if the key is absent, so the check
        // holds whether an empty map is written or left out.
        EXPECT_EQ(rig.hostJSON(".sessionGroups // {}"), "{}\n");
        const nlohmann::json ownGroup = {{"sessionId", sessionID}, {"groupId", "g-own"}};
        const RPCResponse own = co_await send(
            harness, RPCMethod::SessionSetGroup, ownGroup);
        EXPECT_FALSE(own.error);
        EXPECT_EQ(rig.hostJSON(".sessionGroups"), "{\"" + sessionID + "\":\"g-own\"}\n");
    });
}

// First checks what a sync returns for a given revision, then what a gateway with view access may
// do: read the diff and the commands, but not answer a decision.
TEST(SessionReads, SyncGivesNewerItemsAndTheWholeOrderAndReadsNeedOnlyView)
{
    Rig rig;
    rig.run([&](Harness& harness) -> asio::awaitable<void> {
        const std::string mine = co_await enterGatewaySession(harness, rig, "proj");
        const nlohmann::json prompt = {{"sessionId", mine},
                {"prompt", {{"text", "more"}, {"images", nlohmann::json::array()},
                               {"references", nlohmann::json::array()}}}};
        const RPCResponse prompted = co_await send(harness, RPCMethod::SessionPrompt,
            prompt);
        EXPECT_FALSE(prompted.error) << prompted.error->message;
        const nlohmann::json fromStart = {{"sessionId", mine}, {"afterRev", 0}};
        const RPCResponse all = co_await send(harness, RPCMethod::SessionSync, fromStart);
        const auto full = AmbrelProtocol::wireDecode<AmbrelProtocol::SessionSyncResult>(*all.result);
        // At least the message the session was loaded with and the one just sent; the turn may add
        // items of its own.
        EXPECT_GE(full.items.size(), 2U);
        EXPECT_EQ(full.session.access, AccessLevel::Full);
        // Looks for the highest revision instead of taking the last item, because timeline order
        // need not be revision order.
        std::int64_t top = 0;
        for (const auto& item : full.items)
            top = std::max(top, item.rev);
        const nlohmann::json fromTop = {{"sessionId", mine}, {"afterRev", top}};
        const RPCResponse latest = co_await send(harness, RPCMethod::SessionSync, fromTop);
        const auto none = AmbrelProtocol::wireDecode<AmbrelProtocol::SessionSyncResult>(*latest.result);
        EXPECT_TRUE(none.items.empty());
        // No item is newer, but the order still lists the whole timeline, so a client that holds
        // the items can put them in place or drop removed ones.
        EXPECT_EQ(none.order, full.order);

        const std::string seen = co_await enterGatewaySession(harness, rig, "seen", viewGateway);
        const std::string viewer = via(viewGateway);
        const nlohmann::json seenRef = {{"sessionId", seen}};
        const RPCResponse diff = co_await send(harness, RPCMethod::TurnDiff, seenRef, viewer);
        // A session without any turn answers an empty list, not an error.
        EXPECT_EQ(diff.result, Foundation::JSONValue::parse(R"({"files":[]})"));
        const RPCResponse commands = co_await send(harness, RPCMethod::SessionCommands, seenRef, viewer);
        EXPECT_EQ(commands.result, Foundation::JSONValue::parse(R"({"commands":[]})"));
        // Answering an approval acts on the session, so view access is refused although the reads
        // above were allowed.
        const nlohmann::json decision = {{"sessionId", seen}, {"decisionId", "approval-1"}, {"optionIds", {"allow"}}};
        const RPCResponse decided = co_await send(harness, RPCMethod::DecisionRespond,
            decision, viewer);
        EXPECT_EQ(errorOf(decided),
            RPCErrorInfo(Code::Forbidden, "You don't have access to this project on this Mac"));
        // The same decision id sent by the owner gets past the access check, and since no such
        // request is open it is reported as already handled.
        const nlohmann::json unknownDecision = {{"sessionId", mine}, {"decisionId", "approval-1"}, {"optionIds", {"allow"}}};
        const RPCResponse unknown = co_await send(
            harness, RPCMethod::DecisionRespond, unknownDecision);
        EXPECT_EQ(errorOf(unknown), RPCErrorInfo(Code::NotFound, "This request was already handled"));
    });
}

// A device paired with this computer reaches such a session in the Client role, as the
// headless program's tests show; a Proxy takes only forwarded requests.
TEST(SessionReads, AForwardedRequesterFindsNoSessionOfThisComputer)
{
    Rig rig;
    rig.run([&](Harness& harness) -> asio::awaitable<void> {
        // Entered directly, as no forwarded request could make a session without a gateway.
        const std::string local = co_await enterLocalSession(harness, rig);
        const nlohmann::json prompt = {{"sessionId", local},
            {"prompt", {{"text", "more"}, {"images", nlohmann::json::array()}, {"references", nlohmann::json::array()}}}};
        const nlohmann::json fromStart = {{"sessionId", local}, {"afterRev", 0}};
        const nlohmann::json reference = {{"sessionId", local}};
        // No SCOPED_TRACE: the body resumes on other threads than the one it began on.
        for (const std::string& forwarded : {via(gateway), via(workspaceGateway)}) {
            // Covers a write, a read and a control request, each from two gateways. They all get
            // the same answer, so a requester cannot tell that the session exists.
            for (const auto& [method, params] : {std::pair{RPCMethod::SessionPrompt, prompt},
                     std::pair{RPCMethod::SessionSync, fromStart}, std::pair{RPCMethod::SessionCancel, reference}}) {
                const RPCResponse refused = co_await send(harness, method, params, forwarded);
                EXPECT_EQ(errorOf(refused), RPCErrorInfo(Code::NotFound, "Session not found")) << forwarded;
            }
        }
        // The refused prompt must not have started a turn behind its answer.
        EXPECT_TRUE(rig.turns->all().empty());
    });
}

// Uses one session of each gateway to show that a gateway can cancel and archive its own session,
// but not archive another's, and cannot change tool permissions.
TEST(SessionLifecycle, CancelsArchivesAndKeepsTheProxysToolSettings)
{
    Rig rig;
    rig.run([&](Harness& harness) -> asio::awaitable<void> {
        const std::string mine = co_await enterGatewaySession(harness, rig, "proj");
        const std::string theirs = co_await enterGatewaySession(harness, rig, "seen", viewGateway);
        // The setting that decides about approvals. The Proxy keeps it fixed even for a gateway
        // with full access to the project.
        const nlohmann::json effort = {{"sessionId", mine}, {"configId", "approval_policy"}, {"value", "never"}};
        const RPCResponse setting = co_await send(harness, RPCMethod::SessionSetConfig, effort);
        EXPECT_EQ(errorOf(setting), RPCErrorInfo(Code::Forbidden, "VM tool permissions are fixed by Proxy."));
        const nlohmann::json mineRef = {{"sessionId", mine}};
        // No turn is running, and cancelling is still answered without an error.
        const RPCResponse cancelled = co_await send(harness, RPCMethod::SessionCancel, mineRef);
        EXPECT_FALSE(cancelled.error);
        const nlohmann::json theirsRef = {{"sessionId", theirs}};
        const RPCResponse foreign = co_await send(harness, RPCMethod::SessionArchive, theirsRef);
        EXPECT_EQ(errorOf(foreign), RPCErrorInfo(Code::NotFound, "Session not found"));
        const RPCResponse archived = co_await send(harness, RPCMethod::SessionArchive, mineRef);
        EXPECT_FALSE(archived.error);
        // The session of the other gateway is the one left, so archiving removed just the one
        // asked for.
        EXPECT_EQ(co_await loadedCount(harness), 1U);
        const nlohmann::json sync = {{"sessionId", mine}, {"afterRev", 0}};
        const RPCResponse gone = co_await send(harness, RPCMethod::SessionSync, sync);
        EXPECT_EQ(errorOf(gone), RPCErrorInfo(Code::NotFound, "Session not found"));
    });
    // Read after run has closed the sessions. The file stays on disk, marked as archived, although
    // requests no longer find the session.
    EXPECT_EQ(commandOutput("jq -c .record.archived '" + (rig.folder.path() / "sessions" / "s-proj.json").string() + "'"),
        "true\n");
}

// A turn cut by a stop of the program, a normal quit or a kill: once the program runs again its
// record no longer says the turn runs, and the next message takes a new execution lease and
// is answered.
TEST(SessionLifecycle, ATurnCutByAStopEndsAndTheNextMessageGoesOn)
{
    Rig rig;
    // Turns must really run here, because the test is about a turn that is cut in the middle. Set
    // before run, which is when the services are chosen.
    rig.agentTurns = true;
    // An empty setup, so the agent reports no errors; the prompts themselves tell it what to do.
    rig.installScriptedAdapter(nlohmann::json::object());
    const auto sessions = rig.folder.path() / "sessions";
    const auto killed = rig.folder.path() / "as-killed";
    std::string sessionID;
    rig.run([&](Harness& harness) -> asio::awaitable<void> {
        const nlohmann::json create = {{"projectId", "proj"}, {"agentId", "claude"}};
        const RPCResponse created = co_await send(harness, RPCMethod::SessionCreate, create);
        EXPECT_FALSE(created.error);
        if (created.error)
            co_return;
        sessionID = AmbrelProtocol::wireDecode<AmbrelProtocol::SessionSummary>(*created.result).id;
        // Makes the agent hold the turn open, so it is still running when the first run ends.
        const nlohmann::json hang = {{"sessionId", sessionID}, {"operationId", "6d1e5f0a-3b2c-4d8e-9f7a-1c2b3d4e5f60"},
            {"prompt", {{"text", "script:hang"}, {"images", nlohmann::json::array()}, {"references", nlohmann::json::array()}}}};
        const RPCResponse prompted = co_await send(harness, RPCMethod::SessionPrompt, hang);
        EXPECT_FALSE(prompted.error);
        // Ignores the session's state and looks into the agent's log: the stop must come after the
        // agent has received the message, not while the turn is still being prepared.
        const auto agentHasIt = [&](const AmbrelProtocol::SessionSyncResult&) {
            return TestSupport::readFile(rig.folder.path() / "agent.log").find("script:hang") != std::string::npos;
        };
        co_await syncUntil(harness, sessionID, agentHasIt);
        // What a kill leaves on the disk.
        copyWrittenFolder(sessions, killed);
    });
    // Asserted outside the coroutine, where a plain return is allowed. Without a session the rest
    // has nothing to look at.
    ASSERT_FALSE(sessionID.empty());

    // The quit comes first, as it works on the files that the shutdown just left. The kill then
    // replaces them with the copy taken during the turn.
    for (const char* stop : {"a normal quit", "a kill"}) {
        SCOPED_TRACE(stop);
        if (std::string(stop) == "a kill") {
            std::filesystem::remove_all(sessions);
            std::filesystem::copy(killed, sessions, std::filesystem::copy_options::recursive);
        }
        rig.run([&](Harness& harness) -> asio::awaitable<void> {
            // Loading is where a session that was saved in the middle of a turn has to be put
            // right.
            auto loading = harness.sessions->loadSessions();
            co_await Platform::onStrand(harness.sessions->strand(), std::move(loading));
            // Holds once the timeline has an end for a turn with the outcome Cancelled. It is used
            // for waiting and again for checking, since the wait also returns at its deadline.
            const auto ended = [](const AmbrelProtocol::SessionSyncResult& synced) {
                return std::any_of(synced.items.begin(), synced.items.end(), [](const AmbrelProtocol::TimelineItem& item) {
                    const auto* end = std::get_if<AmbrelProtocol::TimelineBody::TurnEnd>(&item.body.value);
                    return end && end->item.outcome == AmbrelProtocol::TurnSummary::Outcome::Cancelled;
                });
            };
            const auto cut = co_await syncUntil(harness, sessionID, ended);
            EXPECT_TRUE(ended(cut));
            // The end on the timeline is not enough: a session still marked as running would keep
            // the next message waiting.
            EXPECT_NE(cut.session.status, AmbrelProtocol::SessionStatus::Running);

            // Each round sends an operation id of its own, so its message counts as a new one and
            // not as a repeat.
            const nlohmann::json next = {{"sessionId", sessionID},
                {"operationId", std::string(stop) == "a kill" ? "0b9d7e3c-5a4f-4e2d-8c1b-9a8f7e6d5c4b" : "2f4e6a8c-1b3d-4f5a-9e7c-8d6b4a2c0e1f"},
                {"prompt", {{"text", "script:reply Still here"}, {"images", nlohmann::json::array()},
                               {"references", nlohmann::json::array()}}}};
            const RPCResponse prompted = co_await send(harness, RPCMethod::SessionPrompt, next);
            EXPECT_FALSE(prompted.error) << (prompted.error ? prompted.error->message : "");
            // Done means that the new turn got through to its end. The check after it catches a
            // wait that ran into the deadline.
            const auto answered = co_await syncUntil(harness, sessionID, [](const AmbrelProtocol::SessionSyncResult& synced) {
                return synced.session.status == AmbrelProtocol::SessionStatus::Done;
            });
            EXPECT_EQ(answered.session.status, AmbrelProtocol::SessionStatus::Done);
            // Looks for the text that the agent was told to reply, so the answer must come from
            // this turn and reach the timeline.
            EXPECT_TRUE(std::any_of(answered.items.begin(), answered.items.end(), [](const AmbrelProtocol::TimelineItem& item) {
                const auto* reply = std::get_if<AmbrelProtocol::TimelineBody::Agent>(&item.body.value);
                return reply && reply->text == "Still here";
            }));
        });
        // The file with its journal, as the next start reads it: the last save may still be
        // only in the journal.
        const auto saved = Ambrel::Store::readSessionFile(sessions / (sessionID + ".json"));
        ASSERT_TRUE(saved);
        // The finished state must also be saved, or the next start would find an older one.
        EXPECT_EQ(saved->record.status, AmbrelProtocol::SessionStatus::Done);
    }
}

} // namespace HostControllerSessionsTests
