/*
 * Drives a real SessionManager over the harness's own folders and checks which session files it
 * loads, which creations it refuses, who gets to see a session, and what unloading and shutdown
 * write. RegistryHarness holds the configuration, the file writers and a manager built on first
 * use, so a test adjusts the services before its first call to the registry. Registry coroutines
 * go through `call`, which runs them on the registry's strand and waits, while a session's own
 * state is read on that session's strand. The last test builds its own manager on a thread pool
 * instead, to have creations, unloads and reads overlap.
 */
#include "Ambrel/Sessions/SessionManager.hpp"
#include "Ambrel/Sessions/SessionFileWriters.hpp"

#include "SessionTestSupport.hpp"

#include "Ambrel/Host/AccessChecks.hpp"
#include "Ambrel/Support/SharedJSON.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UUIDText.hpp"
#include "Platform/AppDirectories.hpp"
#include "Platform/Logger.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace SessionManagerTests {

using namespace SessionTestSupport;
using Ambrel::Sessions::SessionManager;
using Ambrel::Store::SessionFile;
using AmbrelProtocol::ExecutionVMBinding;
using AmbrelProtocol::ExecutionWorkspaceBinding;

// The request handlers' access checks take the registry as it is.
static_assert(Ambrel::Host::SessionRegistry<SessionManager>);

namespace {

// One gateway for each state of the bindings: a workspace, a VM, both, neither. The fifth gets its
// policy only inside the creation test. They are real UUID texts because a creation through a
// gateway whose identifier is not one is refused before its bindings matter.
const std::string gatewayA = "0f4a8e52-3b1c-4d7e-9a6f-2c5b8d1e7a30";
const std::string gatewayVM = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
const std::string gatewayBoth = "2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e";
const std::string gatewayNone = "3c4d5e6f-7a8b-4c9d-8e1f-2a3b4c5d6e7f";
const std::string gatewayOverlap = "4d5e6f7a-8b9c-4d0e-9f2a-3b4c5d6e7f80";

// The form in which a requester behind a gateway is named. The bare UUID without the prefix and
// suffix counts as a direct requester, for which `gatewaySessions` gives an empty list.
std::string via(const std::string& gateway)
{
    return "via:" + gateway + ":mac-ui";
}

// A registry over the harness's folders, with project "p" in a folder of its own, project
// "gp" of gateway A, and the gateways' policies.
class RegistryHarness : public SessionHarness {
public:
    RegistryHarness()
    {
        // Creation refuses a project whose folder is missing, so the folder of "p" has to exist
        // before any test creates a session there.
        std::filesystem::create_directories(projectFolder());
        // Reads the member at each call rather than a value fixed here, so a test can switch local
        // execution on again after the registry has been built.
        services.catalog.localExecutionAllowed = [this] { return localExecution; };
        services.fileExecutor = writers.executor();
        Ambrel::Host::HostConfig initial;
        initial.workspacePath = (folder.path() / "workspace").string();
        initial.projects.push_back(makeProject("p", "Local project", projectFolder().string()));
        // Nothing creates this path. A session of "gp" can still be created through gateway A,
        // which has a workspace binding of its own.
        auto owned = makeProject("gp", "Client project", "/client/gp");
        owned.clientGatewayId = gatewayA;
        initial.projects.push_back(owned);
        initial.policies[gatewayA].executionWorkspace = workspace("a");
        initial.policies[gatewayVM].executionVM = vm("vm-1");
        initial.policies[gatewayBoth].executionVM = vm("vm-2");
        initial.policies[gatewayBoth].executionWorkspace = workspace("both");
        // An entry without bindings: the gateway has a policy, yet no environment to run in.
        initial.policies[gatewayNone] = Ambrel::Host::DevicePolicy{};
        config = std::make_shared<Ambrel::Host::HostConfigSnapshot>(initial);
    }

    // Leaves `clientGatewayId` unset, which makes it a project of this computer; the caller sets
    // the field for a gateway's project.
    static Ambrel::Host::Project makeProject(std::string id, std::string name, std::string path)
    {
        Ambrel::Host::Project project;
        project.id = std::move(id);
        project.name = std::move(name);
        project.path = std::move(path);
        return project;
    }

    // The identifiers are new at each call, so two bindings made with the same name still differ.
    // Tests therefore compare a record with the binding held in the configuration, not with one
    // made again.
    static ExecutionVMBinding vm(const std::string& name)
    {
        return ExecutionVMBinding::make(
            name, Foundation::newUUIDText(), Foundation::newUUIDText(), "/Users/admin/projects", Foundation::newUUIDText());
    }

    // Only names the folder and does not create it. Names may nest: "a" and "a/inner" give one
    // folder inside the other, which the overlap case relies on.
    ExecutionWorkspaceBinding workspace(const std::string& name) const
    {
        return {Foundation::newUUIDText(), (folder.path() / "workspaces" / name).string()};
    }

    std::filesystem::path projectFolder() const { return folder.path() / "projects" / "p"; }
    std::filesystem::path sessionsFolder() const { return services.sessionsDirectory; }

    SessionManager& registry()
    {
        // Built at the first use, so a replaced `writeFile` or `runTurn` must be in `services`
        // before anything calls `registry()` or `call`.
        if (!manager)
            manager = std::make_unique<SessionManager>(context.get_executor(), config, services);
        return *manager;
    }

    template <typename T>
    T call(asio::awaitable<T> work)
    {
        // An awaitable does nothing until it is awaited, so the member's body starts only here, on
        // the strand, although the caller has already made the call expression. An exception
        // thrown in the coroutine comes out of this call, which is what `create` catches.
        return run(Platform::onStrand(registry().strand(), std::move(work)));
    }

    // The error text of a creation, or "" when it succeeded.
    std::string create(const std::string& projectId, const std::string& agentId,
        std::optional<std::string> gateway = std::nullopt, std::vector<std::string> directories = {})
    {
        try {
            call(registry().createSession(projectId, agentId, std::move(gateway), std::move(directories)));
        } catch (const std::exception& error) {
            return error.what();
        }
        return "";
    }

    // The same creation for tests that need the session itself: a refusal is thrown and so fails
    // the test.
    std::shared_ptr<AgentSession> created(const std::string& projectId, const std::string& agentId,
        std::optional<std::string> gateway = std::nullopt, std::vector<std::string> directories = {})
    {
        return call(registry().createSession(projectId, agentId, std::move(gateway), std::move(directories)));
    }

    void writeFile(const std::string& name, const std::string& content) const
    {
        // The folder may not exist yet, since files are laid out before the registry is first
        // used.
        std::filesystem::create_directories(sessionsFolder());
        std::ofstream(sessionsFolder() / name, std::ios::binary) << content;
    }

    std::map<std::string, std::string> fileContents() const
    {
        // Needs the sessions folder to exist, as the iterator throws otherwise; a test writes at
        // least one file first. Keys are bare file names and values whole contents, so comparing
        // two of these maps finds added, removed, renamed and changed files alike.
        std::map<std::string, std::string> contents;
        for (const auto& entry : std::filesystem::directory_iterator(sessionsFolder()))
            contents[entry.path().filename().string()] = TestSupport::readFile(entry.path());
        return contents;
    }

    std::set<std::string> loadedIds()
    {
        std::set<std::string> ids;
        for (const auto& [id, session] : call(registry().loadedSessions()))
            ids.insert(id);
        return ids;
    }

    // Shared with the manager: a configuration put in with `set` counts for creations made after
    // it, without building the registry again.
    std::shared_ptr<Ambrel::Host::HostConfigSnapshot> config;
    // Before the registry, so that it outlives the sessions that write on it.
    Ambrel::Sessions::SessionFileWriters writers;
    // Members are destroyed in reverse order, so the manager goes before the writers and the
    // configuration it uses.
    std::unique_ptr<SessionManager> manager;
    bool localExecution = true;
};

// A minimal record that belongs to "user-1", the user the tests sign in as. It has no agent
// conversation until a test sets `acpSessionId`.
SessionFile sessionFile(const std::string& id, const std::string& projectId = "p", const std::string& agentId = "claude")
{
    SessionFile file;
    file.record.id = id;
    file.record.projectId = projectId;
    file.record.agentId = agentId;
    file.record.title = "Session " + id;
    file.record.ownerUserId = "user-1";
    return file;
}

std::string encoded(const SessionFile& file)
{
    return Ambrel::Support::sharedJSONEncode(file);
}

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    // The search goes on one character after each match, so overlapping matches count as well:
    // "aa" occurs twice in "aaa".
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Of the seven files only "valid" may be loaded. The others are archived, unreadable, named with
// another ending, or point to a project or an agent that does not exist.
TEST(SessionManager, LoadsOnlyUsableFilesAndSetsAsideOnlyOneThatDoesNotDecode)
{
    RegistryHarness harness;
    const auto log = harness.folder.path() / "app.log";
    // Set before the registry exists, so that every message about decoding during the load lands
    // in a file that can be counted.
    Platform::Logger::setLogFile(log.string());

    auto valid = sessionFile("valid");
    valid.record.acpSessionId = "acp-valid";
    auto archived = sessionFile("archived");
    archived.record.archived = true;
    archived.record.acpSessionId = "acp-archived";
    archived.record.forkFrom = "fork-archived";
    auto backup = sessionFile("bak");
    backup.record.acpSessionId = "acp-bak";
    harness.writeFile("valid.json", encoded(valid));
    harness.writeFile("archived.json", encoded(archived));
    harness.writeFile("broken.json", "{\"record\": ");
    harness.writeFile("x.JSON", "{ also broken");
    harness.writeFile("x.json.bak", encoded(backup));
    harness.writeFile("lost-project.json", encoded(sessionFile("lost-project", "gone")));
    harness.writeFile("lost-agent.json", encoded(sessionFile("lost-agent", "p", "nobody")));
    const auto before = harness.fileContents();

    harness.call(harness.registry().loadSessions());
    Platform::Logger::setLogFile("");
    const std::string logText = TestSupport::readFile(log);
    // Both counts being one means that the single failure is the one for broken.json. A failure
    // for x.JSON, which does not decode either, would raise the first count to two, so this also
    // shows that the ending is matched with its case.
    EXPECT_EQ(occurrences(logText, "Failed to decode"), 1u) << logText;
    EXPECT_EQ(occurrences(logText, "Failed to decode broken.json: "), 1u) << logText;
    EXPECT_EQ(harness.loadedIds(), std::set<std::string>{"valid"});
    EXPECT_EQ(harness.call(harness.registry().projectId("valid")), "p");
    // An archived session is not loaded, but its conversation and the one it was forked from still
    // count as used. The missing "acp-bak" shows that the backup was not read, although it would
    // decode.
    EXPECT_EQ(harness.call(harness.registry().usedAgentSessionIds()),
        (std::set<std::string>{"acp-valid", "acp-archived", "fork-archived"}));
    // Only the file that does not decode changed: set aside whole, under a name with the time.
    auto after = harness.fileContents();
    // Found by its prefix because the rest of the name depends on when the load ran.
    const auto aside = std::ranges::find_if(after, [](const auto& entry) { return entry.first.starts_with("broken.json.corrupt-"); });
    ASSERT_NE(aside, after.end());
    EXPECT_EQ(aside->second, before.at("broken.json"));
    // With the renamed file taken out of one map and its old name out of the other, the maps are
    // equal only if the remaining six files kept their names and every byte.
    after.erase(aside);
    auto expected = before;
    expected.erase("broken.json");
    EXPECT_EQ(after, expected);

    // A computer that does not run agents itself loads and reports nothing.
    RegistryHarness remote;
    remote.localExecution = false;
    remote.writeFile("valid.json", encoded(valid));
    remote.call(remote.registry().loadSessions());
    EXPECT_TRUE(remote.loadedIds().empty());
    EXPECT_TRUE(remote.call(remote.registry().usedAgentSessionIds()).empty());
}

TEST(SessionManager, CreationChecksInOrderAndRefusesWithTheirSentences)
{
    RegistryHarness harness;
    harness.localExecution = false;
    // The project is unknown, nobody is signed in and local execution is off, so three refusals
    // are possible. The sentence returned tells which check comes first; the next step lifts that
    // obstacle and meets the sign-in check, still ahead of the project's.
    EXPECT_EQ(harness.create("unknown", "claude"),
        "Local execution is disabled. Select Local Agents explicitly to use this Mac, or connect in Proxy mode.");
    harness.localExecution = true;
    EXPECT_EQ(harness.create("unknown", "claude"), "Ambrel isn't signed in on the Mac");
    harness.call(harness.registry().setCurrentUserId("user-1"));

    // A new UUID in the name keeps the folder from existing by chance, in the user's home folder
    // or elsewhere.
    const std::string missing = "ambrel-missing-" + Foundation::newUUIDText();
    // The configuration is copied, changed and put in as a new snapshot; the one in use is not
    // edited.
    auto withMissing = *harness.config->get();
    withMissing.projects.push_back(
        RegistryHarness::makeProject("home", "Home", (Platform::AppDirectories::home() / missing).string()));
    withMissing.projects.push_back(RegistryHarness::makeProject("far", "Far", "/nonexistent/" + missing));
    // Its folder lies inside gateway A's.
    withMissing.policies[gatewayOverlap].executionWorkspace = harness.workspace("a/inner");
    harness.config->set(std::make_shared<const Ambrel::Host::HostConfig>(withMissing));

    const std::string agentText
        = "Proxy workspaces support Claude Code and Copilot. VM execution currently supports Copilot only.";
    struct Case {
        const char* name;
        std::string project;
        std::string agent;
        std::optional<std::string> gateway;
        std::string error;
    };
    // Several rows would fail more than one check, and so fix the order too. For example, "gp"
    // through the gateway without bindings reports the project, not the binding, and codex through
    // that same gateway reports the agent, while copilot, which is supported, gets as far as the
    // missing binding.
    const Case cases[] = {
        {"unknown project", "unknown", "claude", std::nullopt, "Project not found"},
        {"a gateway's project from this computer", "gp", "claude", std::nullopt, "Project not found"},
        {"a gateway's project through another gateway", "gp", "copilot", gatewayNone, "Project not found"},
        {"an invalid gateway", "workspace", "copilot", "not-a-uuid", "Invalid proxy origin identifier."},
        {"unknown agent", "p", "nobody", std::nullopt, "Unknown agent"},
        {"codex through a gateway without bindings", "workspace", "codex", gatewayNone, agentText},
        {"copilot without a binding", "workspace", "copilot", gatewayNone,
            "Enable a dedicated Proxy workspace or bind an execution VM for this Client in Proxy settings."},
        {"claude with a VM binding only", "workspace", "claude", gatewayVM, agentText},
        {"claude with both bindings", "workspace", "claude", gatewayBoth, "Choose one execution environment on Proxy."},
        {"a workspace inside another Client's", "workspace", "claude", gatewayOverlap,
            "Proxy workspaces cannot overlap between Clients."},
        {"a missing folder in the home folder", "home", "claude", std::nullopt, "Project folder not found: ~/" + missing},
        {"a missing folder elsewhere", "far", "claude", std::nullopt, "Project folder not found: /nonexistent/" + missing},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(harness.create(testCase.project, testCase.agent, testCase.gateway), testCase.error);
    }
    EXPECT_TRUE(harness.loadedIds().empty()) << "a refused creation enters nothing";

    const auto local = harness.created("p", "claude");
    const auto withFolders = harness.created("p", "gemini", std::nullopt, {"/extra"});
    // Gateway A's folder contains the overlapping one, so the conflict concerns A as well. The
    // policy has to go before a session is created in A's workspace.
    auto withoutOverlap = *harness.config->get();
    withoutOverlap.policies.erase(gatewayOverlap);
    harness.config->set(std::make_shared<const Ambrel::Host::HostConfig>(withoutOverlap));
    const auto gateway = harness.created("gp", "claude", gatewayA);
    const auto vm = harness.created("workspace", "copilot", gatewayVM);
    // A record belongs to its session's strand, so the checks run there rather than on the test's
    // own path.
    harness.onStrand(*local, [&] {
        const auto& record = local->record();
        EXPECT_TRUE(Foundation::isUUIDText(record.id));
        EXPECT_EQ(record.id, local->id());
        // The session's file is named after this id, so its letter case matters wherever file
        // names are case-sensitive.
        EXPECT_TRUE(std::none_of(record.id.begin(), record.id.end(), [](char c) { return std::isupper(c); }));
        EXPECT_EQ(record.title, "Local project");
        EXPECT_EQ(record.ownerUserId, "user-1");
        EXPECT_EQ(record.status, AmbrelProtocol::SessionStatus::Idle);
        EXPECT_FALSE(record.additionalDirectories);
        EXPECT_FALSE(record.clientGatewayId || record.executionVM || record.executionWorkspace);
    });
    harness.onStrand(*withFolders, [&] {
        EXPECT_EQ(withFolders->record().additionalDirectories, std::vector<std::string>{"/extra"});
    });
    harness.onStrand(*gateway, [&] {
        EXPECT_EQ(gateway->record().clientGatewayId, gatewayA);
        // The record carries the binding of the gateway's policy, here compared whole, with its
        // identifier and its path.
        EXPECT_EQ(gateway->record().executionWorkspace, harness.config->get()->policies.at(gatewayA).executionWorkspace);
        EXPECT_FALSE(gateway->record().executionVM);
    });
    harness.onStrand(*vm, [&] {
        EXPECT_EQ(vm->record().executionVM, harness.config->get()->policies.at(gatewayVM).executionVM);
        EXPECT_FALSE(vm->record().executionWorkspace);
    });
    EXPECT_EQ(harness.call(harness.registry().projectId(gateway->id())), "gp");
    EXPECT_FALSE(std::filesystem::exists(harness.sessionsFolder() / (local->id() + ".json"))) << "creation writes nothing";

    // The default workspace gets its folder and guide before the folder is looked for.
    EXPECT_EQ(harness.create("workspace", "claude"), "");
    EXPECT_TRUE(std::filesystem::exists(harness.folder.path() / "workspace" / "CLAUDE.md"));
}

TEST(SessionManager, HandsSessionsOnlyToTheirOwnerAndUnloadsOnce)
{
    RegistryHarness harness;
    harness.call(harness.registry().setCurrentUserId("user-1"));
    const auto local = harness.created("p", "claude");
    const auto gateway = harness.created("gp", "claude", gatewayA);
    auto& registry = harness.registry();
    // Asks in the four ways a session can be reached, for one local and one gateway session.
    // Comparing with four equal values demands that all four agree, so no path may still hand out
    // a session that the others hide.
    const auto visible = [&] {
        std::vector<bool> seen;
        seen.push_back(harness.call(registry.session(local->id())) == local);
        seen.push_back(harness.call(registry.ownedSession(gateway->id())) == gateway);
        seen.push_back(harness.call(registry.gatewaySessions(via(gatewayA))).size() == 1);
        // Read off the strand, as the outputs' consumer reads it.
        const auto now = registry.ownedSessionNow(gateway->id());
        seen.push_back(now && now->session == gateway && now->projectId == "gp");
        return seen;
    };
    EXPECT_EQ(visible(), std::vector<bool>(4, true));
    const auto listed = harness.call(registry.gatewaySessions(via(gatewayA)));
    EXPECT_EQ(listed.front().projectId, "gp");
    EXPECT_TRUE(harness.call(registry.gatewaySessions(gatewayA)).empty()) << "a direct requester has no gateway";
    EXPECT_TRUE(harness.call(registry.gatewaySessions(via(gatewayVM))).empty());

    // Signing out or changing the user hides the sessions without unloading them: once "user-1" is
    // back, the same objects are found again with no load in between.
    harness.call(registry.setCurrentUserId(std::nullopt));
    EXPECT_EQ(visible(), std::vector<bool>(4, false));
    harness.call(registry.setCurrentUserId("user-2"));
    EXPECT_EQ(visible(), std::vector<bool>(4, false));
    harness.call(registry.setCurrentUserId("user-1"));
    EXPECT_EQ(visible(), std::vector<bool>(4, true));
    EXPECT_EQ(harness.call(registry.projectId(local->id())), "p");

    harness.call(registry.unloadSession(local->id()));
    const auto path = harness.sessionsFolder() / (local->id() + ".json");
    // Read from disk rather than from the session, to show that unloading had written the archived
    // state by the time it finished.
    const auto archived = Ambrel::Support::sharedJSONDecode<SessionFile>(TestSupport::readFile(path));
    EXPECT_TRUE(archived.record.archived);
    EXPECT_FALSE(harness.call(registry.session(local->id())));
    EXPECT_FALSE(harness.call(registry.projectId(local->id())));
    EXPECT_FALSE(registry.ownedSessionNow(local->id()));
    // Kept as bytes: a second unload that wrote the file again with any difference would show
    // here.
    const std::string written = TestSupport::readFile(path);
    harness.call(registry.unloadSession(local->id()));
    EXPECT_EQ(TestSupport::readFile(path), written) << "a second unload does nothing";
    EXPECT_EQ(harness.loadedIds(), std::set<std::string>{gateway->id()});

    // The archived file is not loaded again at the next start.
    SessionManager next(harness.context.get_executor(), harness.config, harness.services);
    // Spelled out because `call` uses the harness's own registry, whose strand is not this
    // manager's.
    harness.run(Platform::onStrand(next.strand(), next.loadSessions()));
    EXPECT_FALSE(harness.run(Platform::onStrand(next.strand(), next.loadedSessions())).contains(local->id()));
}

// A transport whose close is recorded in the shared event list.
class RecordingTransport : public SilentTransport {
public:
    RecordingTransport(asio::any_io_executor executor, std::vector<std::string>& events, std::string name)
        : SilentTransport(std::move(executor))
        , events_(events)
        , name_(std::move(name))
    {
    }
    // Replaces the base's close altogether: it notes the event and finishes at once.
    asio::awaitable<void> close() override
    {
        events_.push_back("close " + name_);
        co_return;
    }

private:
    // A reference to the test's list, which the replaced `writeFile` also appends to, so that
    // closes and writes stand in one order.
    std::vector<std::string>& events_;
    std::string name_;
};

TEST(SessionManager, ShutdownWritesEveryFileBeforeItClosesTheFirstAgent)
{
    RegistryHarness harness;
    std::vector<std::string> events;
    // Notes the title, by which the test tells the sessions apart, then hands over to the real
    // writer so that the file is still written.
    harness.services.writeFile = [&events](const std::filesystem::path& path, std::string_view text) {
        events.push_back("write " + Ambrel::Support::sharedJSONDecode<SessionFile>(text).record.title);
        Ambrel::Store::writeSessionFileText(path, text);
    };
    // Also shows that a shutdown without sessions leaves the registry usable: sessions are entered
    // below and shut down by a second call.
    harness.call(harness.registry().shutdown());
    EXPECT_TRUE(events.empty()) << "nothing to write without sessions";

    harness.call(harness.registry().setCurrentUserId("user-1"));
    std::vector<std::shared_ptr<AgentSession>> sessions;
    for (const std::string name : {"one", "two", "three"}) {
        auto file = sessionFile(Foundation::newUUIDText());
        file.record.title = name;
        // Enters a prepared record instead of creating one, since a created session takes its
        // title from the project and the three could not be told apart.
        sessions.push_back(harness.call(harness.registry().enterSession(
            file, RegistryHarness::makeProject("p", "Local project", harness.projectFolder().string()),
            agent("claude"))));
        auto transport = std::make_shared<RecordingTransport>(harness.context.get_executor(), events, name);
        auto fake = ACP::ACPAgent::make(harness.context.get_executor(), transport,
            ACP::ImplementationInfo{"ambrel", std::nullopt, std::nullopt}, sessions.back());
        // Gives the session an agent without launching one, so that shutdown has a transport to
        // close.
        harness.onStrand(*sessions.back(), [&] { Ambrel::Sessions::AgentSessionTestAccess::setAgent(*sessions.back(), fake); });
    }
    harness.call(harness.registry().shutdown());

    // Everything ahead of the first close must be exactly the three writes. The set leaves out
    // repeats, so a file written twice before then is accepted. Without any close the range would
    // be the whole list, and the count of three closes below would fail.
    const auto firstClose = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.starts_with("close"); });
    const std::set<std::string> writesBefore(events.begin(), firstClose);
    EXPECT_EQ(writesBefore, (std::set<std::string>{"write one", "write two", "write three"}));
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const auto& e) { return e.starts_with("close"); }), 3);
    for (const std::string name : {"one", "two", "three"}) {
        SCOPED_TRACE(name);
        // The search for the write starts at this session's own close, so the write made before
        // the first close cannot satisfy it.
        const auto close = std::find(events.begin(), events.end(), "close " + name);
        EXPECT_NE(std::find(close, events.end(), "write " + name), events.end()) << "written again after its close";
    }
    for (const auto& session : sessions)
        harness.onStrand(*session, [&] { EXPECT_FALSE(session->agent()); });
    EXPECT_EQ(harness.loadedIds().size(), 3u) << "the sessions stay entered";
}

// The timer is taken by value, so the coroutine's frame shares its ownership and the timer lives
// as long as the wait.
asio::awaitable<void> waitForRelease(std::shared_ptr<asio::steady_timer> timer)
{
    co_await timer->async_wait(Platform::noThrow);
}

TEST(SessionManager, KnowsWhetherAGatewayHasATurnRunningInAProject)
{
    RegistryHarness harness;
    // Has no reachable expiry: the wait ends only when the test cancels it, so a turn lasts
    // exactly as long as the test wants.
    auto release = std::make_shared<asio::steady_timer>(harness.context, asio::steady_timer::time_point::max());
    // A plain function that returns the coroutine, passing it the timer as an argument; the
    // coroutine does not depend on this lambda's capture staying alive.
    harness.services.runTurn = [release](AgentSession&, std::string, AmbrelProtocol::PromptInput) {
        return waitForRelease(release);
    };
    harness.call(harness.registry().setCurrentUserId("user-1"));
    const auto gateway = harness.created("gp", "claude", gatewayA);
    const auto local = harness.created("p", "claude");
    auto& registry = harness.registry();
    EXPECT_FALSE(harness.call(registry.hasRunningTurn("gp", gatewayA)));

    harness.onStrand(*gateway, [&] { gateway->sendOrQueue({"work", {}, {}, {}}, std::nullopt, false); });
    harness.onStrand(*local, [&] { local->sendOrQueue({"work", {}, {}, {}}, std::nullopt, false); });
    // Project and gateway must both match. The next two checks change one of them at a time while
    // both turns are still running.
    EXPECT_TRUE(harness.call(registry.hasRunningTurn("gp", gatewayA)));
    EXPECT_FALSE(harness.call(registry.hasRunningTurn("gp", gatewayVM)));
    EXPECT_FALSE(harness.call(registry.hasRunningTurn("p", gatewayA))) << "the local session has no gateway";

    // Ends every wait on the timer, so the local session's turn is released together with the
    // gateway's.
    release->cancel();
    // The cancelled wait resumes only when the context runs, so the loop runs it for a millisecond
    // at a time until the session says the turn is over.
    while (harness.onStrand(*gateway, [&] { return gateway->isTurnRunning(); }))
        harness.context.run_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(harness.call(registry.hasRunningTurn("gp", gatewayA)));
}

// Uses a registry of its own on four threads; the harness gives the folders, configuration and
// services, and its own manager is never built.
TEST(SessionManager, ServesCallersOnSeveralThreads)
{
    RegistryHarness harness;
    asio::thread_pool pool(4);
    SessionManager registry(pool.get_executor(), harness.config, harness.services);
    const auto onPool = [&](auto work) {
        // Blocks until the work is done, so it may be used from the test's thread but not from a
        // thread of the pool, which it could leave waiting for itself.
        return asio::co_spawn(pool, Platform::onStrand(registry.strand(), std::move(work)), asio::use_future).get();
    };
    onPool(registry.setCurrentUserId("user-1"));

    // All 24 creations are started before the first result is awaited, so they can overlap in the
    // registry.
    std::vector<std::future<std::shared_ptr<AgentSession>>> creations;
    for (int index = 0; index < 24; ++index)
        creations.push_back(asio::co_spawn(pool,
            Platform::onStrand(registry.strand(), registry.createSession("p", "claude", std::nullopt, {})),
            asio::use_future));
    std::vector<std::string> ids;
    // `get` throws again whatever a creation threw. From here on `ids` no longer changes, which
    // lets the reader thread go through it without a lock.
    for (auto& creation : creations)
        ids.push_back(creation.get()->id());

    // A reader off the strand sees each session whole or not at all while the registry changes.
    std::atomic<bool> changing = true;
    // A session may vanish between two rounds, so finding none is fine; one that is found must be
    // the session asked for.
    std::thread reader([&] {
        while (changing.load())
            for (const auto& id : ids) {
                if (const auto found = registry.ownedSessionNow(id)) {
                    EXPECT_EQ(found->session->id(), id);
                }
            }
    });
    std::vector<std::future<void>> unloads;
    // Takes the even indexes, 0 to 22, and starts two unloads of each: 24 calls for 12 sessions,
    // where the two of a pair may meet in the registry.
    for (std::size_t index = 0; index < ids.size(); index += 2) {
        unloads.push_back(asio::co_spawn(pool, Platform::onStrand(registry.strand(), registry.unloadSession(ids[index])),
            asio::use_future));
        unloads.push_back(asio::co_spawn(pool, Platform::onStrand(registry.strand(), registry.unloadSession(ids[index])),
            asio::use_future));
    }
    // Waited for before the reader is told to stop, so that it keeps reading through all the
    // unloads.
    for (auto& unload : unloads)
        unload.get();
    changing = false;
    reader.join();
    // Unloaded sessions had even indexes, so exactly the odd ones must still be found.
    for (std::size_t index = 0; index < ids.size(); ++index)
        EXPECT_EQ(registry.ownedSessionNow(ids[index]).has_value(), index % 2 == 1);
    onPool(registry.shutdown());
    // Shutdown leaves sessions entered, so the 12 that were not unloaded are still counted.
    EXPECT_EQ(onPool(registry.loadedSessions()).size(), ids.size() / 2);
    // Every session has a file by now: unloading wrote the even ones as archived, and shutdown
    // wrote the odd ones, which must not be marked so.
    for (std::size_t index = 0; index < ids.size(); ++index) {
        const auto file = Ambrel::Support::sharedJSONDecode<SessionFile>(
            TestSupport::readFile(harness.sessionsFolder() / (ids[index] + ".json")));
        EXPECT_EQ(file.record.archived, index % 2 == 0);
    }
    // Saves still scheduled would keep the pool running.
    pool.stop();
    // Once this returns, no thread of the pool is left that could still use the registry or the
    // harness while they are destroyed.
    pool.join();
}

} // namespace

} // namespace SessionManagerTests
