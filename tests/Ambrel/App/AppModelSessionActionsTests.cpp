/*
 * Drives session actions of the app model (starting, importing Claude conversations, archiving)
 * and checks what comes back: the returned id, the last error, the session list, and what reached
 * the disk, the agent, the gateway or the paired client. Every test puts its data in a temporary
 * folder and runs one coroutine on three threads. Model calls that are awaited go through
 * `fixture.onMain`, so that they run on the main strand. Hooks and scripted answers have to be in
 * place before the action under test, and the sessions are shut down before the coroutine ends.
 */
#include "Ambrel/App/AppModel.hpp"

#include "Ambrel/App/AppModelTestAccess.hpp"
#include "Ambrel/Store/ClaudeImport.hpp"
#include "AmbrelProtocol/ProxyPrincipal.hpp"
#include "AmbrelProtocol/ProxyRequestParams.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AsyncTestSupport.hpp"
#include "ModelRelayRig.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace AppModelSessionActionsTests {

using namespace ModelHarness;
using AmbrelProtocol::PromptInput;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::RPCMethod;
using AmbrelProtocol::RPCRequest;
using AmbrelProtocol::RPCResponse;
using ModelRelayRig::Rig;
using RoutingHarness::clientA;
using RoutingHarness::phone;

namespace {

// A file that cannot be opened gives an empty string rather than an error. The local start test
// relies on this: it polls the agent's log before the agent may have created it.
std::string fileText(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Services whose import scan reads the transcripts under `transcripts`, with no desktop records.
std::function<void(Ambrel::App::AppModelServices&)> scanning(
    asio::any_io_executor executor, std::filesystem::path transcripts, std::filesystem::path folder)
{
    // Both lambdas capture by value, so the executor and the paths live inside the returned
    // function and do not depend on the caller's variables.
    return [=](Ambrel::App::AppModelServices& services) {
        services.background = executor;
        // The scan reads the disk and the current time at each call, not when the hook is made. A
        // second request for candidates therefore sees the folders as they are then.
        services.importScan = [=](const std::set<std::string>& excluding) {
            return Ambrel::Store::ClaudeImport::scan(excluding, Foundation::Date::now(), transcripts, folder / "no-desktop");
        };
    };
}

// Signs in at the fixture and gives the conversations it offers for import.
asio::awaitable<std::vector<Ambrel::Store::ClaudeImport::Candidate>> signedInCandidates(ModelFixture& fixture)
{
    co_await signIn(fixture);
    co_return co_await fixture.onMain(fixture.model->importCandidates());
}

// Sets the text and leaves the other fields of the prompt at their defaults.
PromptInput promptOf(std::string text)
{
    PromptInput prompt;
    prompt.text = std::move(text);
    return prompt;
}

// Starts a session on the main strand and gives its id, or no value when nothing was started. A
// prompt of `std::nullopt` differs from a prompt with empty text, and the tests use both.
asio::awaitable<std::optional<std::string>> start(
    ModelFixture& fixture, std::string project, std::string agent, std::optional<PromptInput> prompt)
{
    // One extra folder goes along with each start. The Proxy test needs it, since it checks that
    // the folder is absent from the request that is sent.
    auto starting = fixture.model->startSession(std::move(project), std::move(agent), std::move(prompt), {"/extra"});
    co_return co_await fixture.onMain(std::move(starting));
}

} // namespace

// Two starts differ only in their prompt, blank against real text. Both must yield a listed
// session, but the agent's log may show a single `session/new` and a single `session/prompt`.
TEST(AppModelSessionActions, ALocalStartSendsOnlyAPromptWithContent)
{
    TestSupport::TemporaryFolder folder;
    const auto project = folder.path() / "project";
    std::filesystem::create_directories(project);
    // The scripted agent gets this path as an argument, and the test reads the protocol messages
    // back from it, one JSON document per line.
    const auto log = folder.path() / "agent.log";
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        Ambrel::Host::HostConfig config;
        config.projects.push_back(Ambrel::Host::Project{"p", "Project", project.string(), std::nullopt, {}, std::nullopt});
        config.customAgents.push_back(Ambrel::Host::CustomAgent{"scripted", "Scripted", "/usr/bin/python3",
            {TestSupport::fixturePath("acp/scripted-agent.py").string(), log.string(), "normal"}});
        config.enabledAgents = {"scripted"};
        ModelFixture fixture(executor, folder.path(), MacRole::Client, ClientExecutionMode::Local, config,
            [&](Ambrel::Sessions::SessionServices& services) {
                services.catalog.background = executor;
                // A fixed `PATH` replaces the login environment, so the result does not depend on
                // the shell settings of whoever runs the test.
                services.catalog.loginEnvironment = [](std::chrono::duration<double>) {
                    return Ambrel::Agents::AgentCatalogServices::Environment{{"PATH", "/usr/bin:/bin"}};
                };
                services.catalog.invalidateEnvironment = [] {};
                // The adapters folder and the socket are placed under the temporary folder, which
                // keeps the test away from the user's own files.
                services.catalog.adaptersFolder = folder.path() / "adapters";
                services.executablePath = [] { return std::optional<std::filesystem::path>(); };
                services.mcpSocketPath = folder.path() / "mcp.sock";
            },
            [](Ambrel::App::AppModelServices& services) {
                services.hostName = [] { return std::optional<std::string>("Studio"); };
            });
        AppModel& model = *fixture.model;
        co_await signIn(fixture);

        // Spaces and a newline count as no content: the session must still be created and
        // returned, with nothing sent to an agent.
        const auto blank = co_await start(fixture, "p", "scripted", promptOf("  \n"));
        // The ids are dereferenced further down, so a missing one has to end the test here.
        // gtest's `ASSERT_` macros cannot do that in a coroutine, because they expand to a plain
        // `return`; a thrown exception does.
        if (!blank)
            throw std::runtime_error("The blank start made no session");
        const auto spoken = co_await start(fixture, "p", "scripted", promptOf("script:reply Done"));
        if (!spoken)
            throw std::runtime_error("The start made no session");
        // Once the log holds the prompt, the turn has reached the agent. Without this wait the
        // loop below could find no turn running yet and go on too early.
        co_await TestSupport::until([&] { return fileText(log).find("session/prompt") != std::string::npos; });
        // The turn ends before the sessions do, so that nothing of it outlives the test.
        const auto manager = fixture.harness.sessions;
        // The lookup touches the manager's state, so the coroutine is only made here and is run on
        // the manager's strand by the next line.
        auto lookup = manager->session(*spoken);
        const auto session = co_await Platform::onStrand(manager->strand(), std::move(lookup));
        // The session is a parameter and not a capture, since a coroutine copies its parameters
        // into its own frame, while captures stay in the lambda object.
        auto running = [](std::shared_ptr<Ambrel::Sessions::AgentSession> held) -> asio::awaitable<bool> {
            co_return held->isTurnRunning();
        };
        while (co_await Platform::onStrand(session->strand(), running(session)))
            co_await TestSupport::pauseFor(std::chrono::milliseconds(1));
        // Shutting down comes before the log is read for the counts, so they are not taken while
        // the sessions are still at work.
        co_await fixture.shutDownSessions();

        // One agent started, for the session with a message; it got exactly one prompt.
        std::vector<std::string> methods;
        std::istringstream lines(fileText(log));
        // A line that is not valid JSON makes `parse` throw and fails the test. Messages without a
        // `method`, such as replies, are passed over.
        for (std::string line; std::getline(lines, line);) {
            const auto message = nlohmann::json::parse(line);
            if (message.contains("method"))
                methods.push_back(message["method"]);
        }
        // Two sessions exist but `session/new` was sent once, which shows that the blank start did
        // not reach an agent.
        EXPECT_EQ(std::count(methods.begin(), methods.end(), "session/new"), 1);
        EXPECT_EQ(std::count(methods.begin(), methods.end(), "session/prompt"), 1);
        std::vector<std::string> listed;
        for (const auto& summary : model.summaries().get())
            listed.push_back(summary.id);
        // Compared as sets, because the order of the list is not what this test is about.
        EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), (std::set<std::string>{*blank, *spoken}));
        // The chosen agent is remembered under a key that ends in the execution mode, here
        // `local`.
        EXPECT_EQ(fixture.harness.defaults.string("LastSelectedAgent.local"), std::optional<std::string>("scripted"));
        EXPECT_EQ(model.lastError().get(), std::nullopt);
    });
}

// Creating and prompting are two requests, and the second may fail after the first has succeeded.
// The caller must still get the new session's id, with the refusal reported through the last
// error.
TEST(AppModelSessionActions, ThroughTheProxyARefusedPromptStillAnswersTheNewSession)
{
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        ModelFixture fixture(executor, folder.path(), MacRole::Client, ClientExecutionMode::Proxy);
        AppModel& model = *fixture.model;
        const auto gateway = std::make_shared<RoutingHarness::ScriptedGateway>();
        // Answers by method: a create gives a summary with the id `remote-1`, a prompt gives an
        // error, and any other request gives an empty object. Each reply repeats the request's id.
        gateway->answer = [](const RPCRequest& request, const std::string&) {
            if (request.method == RPCMethod::SessionCreate) {
                AmbrelProtocol::SessionSummary created;
                created.id = "remote-1";
                return RPCResponse{request.id, AmbrelProtocol::wire(created), std::nullopt};
            }
            if (request.method == RPCMethod::SessionPrompt)
                return RPCResponse{request.id, std::nullopt, RPCErrorInfo(RPCErrorInfo::Code::Invalid, "The agent is busy.")};
            return RPCResponse{request.id, Foundation::JSONValue::object({}), std::nullopt};
        };
        // The relay's gateway is replaced before the start, so both requests end up in the
        // scripted one, which records them.
        Ambrel::App::AppModelTestAccess::relay(model).gateway = gateway;

        EXPECT_EQ(co_await start(fixture, "p", "claude", promptOf("")), std::optional<std::string>("remote-1"));
        EXPECT_EQ(model.lastError().get(),
            std::optional<std::string>("Session created, but the message was not sent: The agent is busy."));
        // Exactly two requests are allowed, the create followed by the prompt. The throw below
        // protects the indexing of `calls[0]` and `calls[1]`.
        const auto calls = gateway->calls();
        EXPECT_EQ(calls.size(), 2u);
        if (calls.size() != 2)
            throw std::runtime_error("The Proxy was not asked twice");
        // Folders of this computer mean nothing to the Proxy; an empty prompt still goes.
        EXPECT_EQ(calls[0].request.params, Foundation::JSONValue::parse(R"({"projectId":"p","agentId":"claude"})"));
        EXPECT_EQ(calls[1].request.method, RPCMethod::SessionPrompt);
        // The prompt must name the id that the create returned, so the second request depends on
        // the answer to the first.
        EXPECT_EQ(calls[1].request.params["sessionId"], Foundation::JSONValue("remote-1"));
        co_await fixture.shutDownSessions();
    });
}

// Both starts give no session, but they differ in what the user is told: a missing mode sets an
// error, while a switch in progress is silent.
TEST(AppModelSessionActions, WithoutAModeOrWhileSwitchingNothingStarts)
{
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        ModelFixture fixture(executor, folder.path(), MacRole::Client, std::nullopt);
        AppModel& model = *fixture.model;
        EXPECT_EQ(co_await start(fixture, "p", "claude", std::nullopt), std::nullopt);
        EXPECT_EQ(model.lastError().get(),
            std::optional<std::string>("Choose Local Agents or Proxy before starting a session."));
        // Clears the first start's message, so that the last check sees only what the second start
        // does.
        model.clearLastError();
        // The flag is set by hand instead of running a real switch. The mode is still unset, so
        // the missing error also shows that the switching check takes precedence over the check
        // for a mode.
        Ambrel::App::AppModelTestAccess::switchingClientMode(model).set(true);
        EXPECT_EQ(co_await start(fixture, "p", "claude", std::nullopt), std::nullopt);
        EXPECT_EQ(model.lastError().get(), std::nullopt);
        co_await fixture.shutDownSessions();
    });
}

// Writes 500 prompts with 500 replies, 1000 messages in all, and expects the import to keep 600 of
// them, ending with `Reply 499`. A second candidate whose folder does not exist must be reported
// without stopping the other.
TEST(AppModelSessionActions, ImportsTheLastSixHundredItemsOnceAndSkipsMissingFolders)
{
    TestSupport::TemporaryFolder folder;
    const auto project = folder.path() / "project";
    std::filesystem::create_directories(project);
    const auto transcripts = folder.path() / "transcripts";
    // The conversation's id is the transcript's file name without its extension; the saved record
    // must name it in `forkFrom`.
    const std::string conversation = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
    std::filesystem::create_directories(transcripts / "-project");
    {
        // The enclosing block closes the stream, so the whole transcript is on disk before
        // anything scans it.
        std::ofstream transcript(transcripts / "-project" / (conversation + ".jsonl"));
        for (int index = 0; index < 500; ++index) {
            const std::string number = std::to_string(index);
            // `dump()` without an indent writes no line breaks, which keeps each message on a line
            // of its own. Only the user's messages carry the folder, in `cwd`.
            transcript << nlohmann::json{{"type", "user"}, {"uuid", "u-" + number},
                              {"timestamp", "2025-06-01T10:00:00.000Z"}, {"cwd", project.string()},
                              {"message", {{"role", "user"}, {"content", "Prompt " + number}}}}
                              .dump()
                       << "\n"
                       << nlohmann::json{{"type", "assistant"}, {"uuid", "a-" + number},
                              {"timestamp", "2025-06-01T10:00:01.000Z"},
                              {"message", {{"id", "m-" + number}, {"role", "assistant"},
                                              {"content", nlohmann::json::array({{{"type", "text"}, {"text", "Reply " + number}}})}}}}
                              .dump()
                       << "\n";
        }
    }
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        ModelFixture fixture(executor, folder.path(), MacRole::Proxy, std::nullopt, {}, {},
            scanning(executor, transcripts, folder.path()));
        AppModel& model = *fixture.model;
        auto candidates = co_await signedInCandidates(fixture);
        EXPECT_EQ(candidates.size(), 1u);
        if (candidates.size() != 1)
            throw std::runtime_error("The conversation is not offered");
        // A copy of the real candidate with another id and a folder that was never created. It
        // goes in front, so the real import has to succeed after a failure in the same call.
        auto gone = candidates[0];
        gone.id = "gone";
        gone.cwd = (folder.path() / "moved-away").string();
        candidates.insert(candidates.begin(), gone);
        auto importing = model.importClaudeSessions(std::move(candidates));
        const auto outcome = co_await fixture.onMain(std::move(importing));
        EXPECT_EQ(outcome.imported, 1);
        const std::vector<Ambrel::Store::ClaudeImport::ImportOutcome::Failure> failures{
            {"gone", "Its folder " + (folder.path() / "moved-away").string() + " no longer exists."}};
        EXPECT_EQ(outcome.failures, failures);

        EXPECT_EQ(model.summaries().get().size(), 1u);
        if (model.summaries().get().size() != 1)
            throw std::runtime_error("The import is not listed");
        const std::string id = model.summaries().get()[0].id;
        const auto file = folder.path() / "sessions" / (id + ".json");
        // The checks read the session file itself and not the model, so they cover what was
        // actually written.
        const auto saved = nlohmann::json::parse(fileText(file));
        // The record counts the imported items; like every session made from a file, it then
        // starts above revisions devices might hold.
        EXPECT_EQ(saved["record"]["rev"], 600 + Ambrel::Sessions::AgentSession::revisionMargin);
        // The margin is added to the record alone: with 600 items the last one keeps revision 600,
        // while the record stands at 600 plus the margin.
        EXPECT_EQ(saved["items"].back()["rev"], 600);
        EXPECT_EQ(saved["record"]["forkFrom"], conversation);
        EXPECT_EQ(saved["record"]["lastMessage"], "Reply 499");
        EXPECT_EQ(saved["items"].size(), 600u);
        struct stat status {};
        EXPECT_EQ(::stat(file.c_str(), &status), 0);
        // The mask drops the file type bits. What is left, 0600, lets the owner read and write and
        // gives group and others nothing.
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        // Asking again after the import must offer nothing, since the one conversation on disk is
        // already a session.
        const auto remaining = co_await fixture.onMain(model.importCandidates());
        EXPECT_TRUE(remaining.empty());
        co_await fixture.shutDownSessions();
    });
}

// Folder names as a transcript writes them, escapes and all: each is offered under its real
// name and imported one per call as the sheet does, one whose folder is gone is reported with
// why, and the list read with the last call holds every import.
TEST(AppModelSessionActions, ImportsFoldersWithAnyNameAndReportsTheOnesItCannot)
{
    // One row makes one transcript in a folder of its own. `exists` decides whether the project
    // folder it names is created as well.
    struct Case {
        std::string name;
        // Written with every non-ASCII character escaped, as "\u202e".
        bool asciiOnly;
        bool exists;
    };
    // The second and third rows both begin with U+202E, the right-to-left override, written once
    // as UTF-8 and once as a JSON escape. The last row is the one whose folder is missing.
    const std::vector<Case> cases{
        {"line\nbreak", false, true},
        {"\u202Egnp.exe", false, true},
        {"\u202Eescaped", true, true},
        {"Caf\u00E9 \u00DCber", false, true},
        {"quote\"d \\ slash", false, true},
        {"Caf\u00E9 gone", false, false},
    };
    TestSupport::TemporaryFolder folder;
    const auto transcripts = folder.path() / "transcripts";
    std::map<std::string, std::string> nameOfId;
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const Case& each = cases[index];
        const auto project = folder.path() / each.name;
        if (each.exists)
            std::filesystem::create_directories(project);
        // The index completes the last group of the id, so row 5 gives the id ending in `e0f5`
        // that the expected failure names. One digit is all there is room for, which limits the
        // table to ten rows.
        const std::string id = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f" + std::to_string(index);
        // Candidates are matched to their rows by id, so the test does not depend on the order in
        // which the scan offers them.
        nameOfId[id] = each.name;
        std::filesystem::create_directories(transcripts / ("-p" + std::to_string(index)));
        std::ofstream transcript(transcripts / ("-p" + std::to_string(index)) / (id + ".jsonl"));
        // An indent of -1 keeps the JSON on one line, and the last argument turns on the escaping
        // of non-ASCII characters. Newlines, quotes and backslashes are escaped in either case, as
        // JSON requires.
        transcript << nlohmann::json{{"type", "user"}, {"uuid", "u"}, {"timestamp", "2025-06-01T10:00:00.000Z"},
                          {"cwd", project.string()}, {"message", {{"role", "user"}, {"content", "Hello"}}}}
                          .dump(-1, ' ', each.asciiOnly)
                   << "\n";
    }
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        ModelFixture fixture(executor, folder.path(), MacRole::Proxy, std::nullopt, {}, {},
            scanning(executor, transcripts, folder.path()));
        AppModel& model = *fixture.model;
        auto candidates = co_await signedInCandidates(fixture);
        // The conversation with the missing folder is offered too; its failure comes only when it
        // is imported.
        EXPECT_EQ(candidates.size(), cases.size());
        for (const auto& candidate : candidates)
            EXPECT_EQ(candidate.cwd, (folder.path() / nameOfId[candidate.id]).string());
        // One per call, as the sheet imports: the session list is read again with the last.
        Ambrel::Store::ClaudeImport::ImportOutcome outcome;
        for (std::size_t index = 0; index < candidates.size(); ++index) {
            // With six candidates, indexes 0 to 4 leave the reading of the list to a later call
            // and index 5 asks for it. The list must be complete even if the last candidate is the
            // one that fails.
            const auto refresh = index + 1 < candidates.size() ? AppModel::ImportListRefresh::WithALaterCall
                                                               : AppModel::ImportListRefresh::AfterThis;
            auto importing = model.importClaudeSessions({candidates[index]}, refresh);
            const auto step = co_await fixture.onMain(std::move(importing));
            // The results of the single calls are added up, so the checks below read like those
            // for one call with six candidates.
            outcome.imported += step.imported;
            outcome.failures.insert(outcome.failures.end(), step.failures.begin(), step.failures.end());
        }

        EXPECT_EQ(outcome.imported, 5);
        const std::vector<Ambrel::Store::ClaudeImport::ImportOutcome::Failure> failures{
            {"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f5",
                "Its folder " + (folder.path() / "Caf\u00E9 gone").string() + " no longer exists."}};
        EXPECT_EQ(outcome.failures, failures);
        // Each import is expected to leave a project named exactly like its folder, special
        // characters included. Equality of the sets also shows that the missing folder got no
        // project.
        std::set<std::string> projects;
        for (const auto& project : fixture.harness.store.config()->localProjects())
            projects.insert(project.name);
        std::set<std::string> imported;
        for (const Case& each : cases)
            if (each.exists)
                imported.insert(each.name);
        EXPECT_EQ(projects, imported);
        EXPECT_EQ(model.summaries().get().size(), 5u);
        co_await fixture.shutDownSessions();
    });
}

// Three sessions are archived: one of another user, one that does not exist and one of the
// signed-in user. Together they may cause a single event, and it goes to the phone.
TEST(AppModelSessionActions, ArchivingTellsOnlyOnlineRecipients)
{
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        Ambrel::Host::HostConfig config;
        Ambrel::Host::DevicePolicy viewer;
        viewer.defaultAccess = AmbrelProtocol::AccessLevel::View;
        config.policies[clientA] = viewer;
        ModelFixture fixture(executor, folder.path(), MacRole::Proxy, std::nullopt, config);
        AppModel& model = *fixture.model;
        Rig rig(executor);
        co_await rig.startWithOrigins(fixture);
        co_await signIn(fixture);
        const auto mine = co_await enterOwnedSession(fixture, "s-1", 10, std::string(clientA));
        co_await enterOwnedSession(fixture, "s-2", 20, std::string(clientA), "someone-else");
        // Puts the session in the list first, so that the empty list at the end shows a removal.
        co_await fixture.onMain(model.updateLocalSummary(mine));

        // The two calls that must stay silent come first; neither may raise an error that stops
        // the test.
        co_await fixture.onMain(model.archiveSession("s-2"));
        co_await fixture.onMain(model.archiveSession("unknown"));
        co_await fixture.onMain(model.archiveSession("s-1"));
        // Events travel through the relay asynchronously, so the rig is settled before they are
        // counted.
        co_await rig.settle(model);
        EXPECT_EQ(rig.proxiedEvents(), (std::vector<std::string>{std::string(phone) + " sessionRemoved"}));
        EXPECT_TRUE(model.summaries().get().empty());
        co_await rig.stop();
        co_await fixture.shutDownSessions();
    });
}

} // namespace AppModelSessionActionsTests
