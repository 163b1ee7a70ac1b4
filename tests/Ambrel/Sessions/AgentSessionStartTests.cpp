/*
 * Starts sessions and checks what each start launches, sends and leaves behind. A start resolves
 * the execution of a gateway session, installs a missing adapter, launches and initializes the
 * agent, and then resumes, loads, forks or opens the conversation; the tests make it fail or take
 * another way at these points. Callers that overlap share one launch and one outcome. The harness
 * scripts the agent through its setup and keeps logs of launches and messages, which most checks
 * read. Session state is read on the session's strand.
 */
#include "Ambrel/Sessions/AgentSession.hpp"

#include "AgentStartHarness.hpp"
#include "Ambrel/Agents/AgentRegistry.hpp"
#include "Ambrel/Store/ToolMessages.hpp"
#include "Ambrel/Support/AppVersion.hpp"
#include "Ambrel/Support/UnixSocketServer.hpp"
#include "Platform/ProcessRun.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/RemoteAgentSupport.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace AgentSessionStartTests {

using namespace SessionTestSupport;
using nlohmann::json;

namespace {

// A process that has exited but not been reaped still has its folder, so false means that it was
// reaped too.
bool processExists(int pid)
{
    return std::filesystem::exists("/proc/" + std::to_string(pid));
}

// Both starts are spawned before either is waited for, so the second finds the first under way.
TEST(AgentSessionStart, ConcurrentCallersShareOneLaunchAndIdentifyTheApplication)
{
    AgentStartHarness harness;
    auto session = harness.local(newFile());
    auto first = harness.spawnStart(session);
    auto second = harness.spawnStart(session);
    const StartOutcome one = harness.waitFor(first);
    const StartOutcome two = harness.waitFor(second);
    ASSERT_TRUE(one.agent) << one.error();
    // The same object, not merely an equal one.
    EXPECT_EQ(one.agent, two.agent);
    EXPECT_EQ(harness.launches().size(), 1u);
    EXPECT_EQ(harness.onStrand(*session, [&] { return session->agent(); }), one.agent);

    const auto messages = TestSupport::jsonLinesOfFile(harness.messageLog());
    // Looked up in the full message log, as the harness's list of requests begins after
    // initialize.
    const json* initialize = TestSupport::findMethod(messages, "initialize");
    ASSERT_TRUE(initialize);
    EXPECT_EQ((*initialize)["params"]["clientInfo"],
        json({{"name", "ambrel"}, {"title", "Ambrel"}, {"version", Ambrel::Support::appVersionString()}}));
    // Running: a later call gets the same agent without a launch.
    EXPECT_EQ(harness.start(session).agent, one.agent);
    EXPECT_EQ(harness.launches().size(), 1u);
    EXPECT_EQ(harness.launches()[0]["cwd"], harness.projectFolder().string());
    harness.stop(one.agent);
}

// Runs the session on a context served by four threads, so the starts can truly run side by side,
// which the single-threaded harness context cannot show.
TEST(AgentSessionStart, CallersOnSeveralThreadsShareOneLaunch)
{
    AgentStartHarness harness;
    asio::io_context context(4);
    // Keeps the threads in the context while it has no work, until the guard is reset at the end.
    auto guard = asio::make_work_guard(context);
    // Joined however the test ends: a failed assertion or an exception is then reported
    // instead of ending the program.
    std::vector<std::jthread> threads;
    // The 30 seconds bound the run, so joining the threads ends even if some work never does.
    for (int index = 0; index < 4; ++index)
        threads.emplace_back([&context] { context.run_for(std::chrono::seconds(30)); });

    // A copy, so that the harness keeps its own services. Its background work is moved to this
    // context along with the session.
    auto services = harness.services;
    services.catalog.background = context.get_executor();
    // Saves must end before the context can run out of work.
    services.saveDelay = std::chrono::milliseconds(1);
    auto session = AgentSession::make(context.get_executor(), newFile(), project(harness.projectFolder().string()),
        harness.nativeAgent("claude"),
        std::make_shared<Ambrel::Host::HostConfigSnapshot>(Ambrel::Host::HostConfig{}),
        std::make_shared<Ambrel::Sessions::SessionOutbox>(context.get_executor()), services);
    std::vector<std::future<StartOutcome>> starts;
    for (int index = 0; index < 4; ++index)
        starts.push_back(harness.spawnStart(session));
    // get may block here because the four threads, not this one, drive the context.
    std::vector<StartOutcome> outcomes;
    for (auto& start : starts)
        outcomes.push_back(start.get());
    ASSERT_TRUE(outcomes[0].agent) << outcomes[0].error();
    for (const auto& outcome : outcomes)
        EXPECT_EQ(outcome.agent, outcomes[0].agent);
    EXPECT_EQ(harness.launches().size(), 1u);

    asio::co_spawn(context, outcomes[0].agent->stop(), asio::use_future).get();
    // The outcomes and the session go before the guard, so that nothing the test owns holds work
    // in the context when it is left to run dry.
    outcomes.clear();
    session.reset();
    guard.reset();
    for (auto& thread : threads)
        thread.join();
    // A context that ran out of work counts as stopped, while one whose 30 seconds ran out does
    // not. Leftover work thus shows as a failure here.
    EXPECT_TRUE(context.stopped()) << "work was left behind";
}

// The process launches and then fails to open a conversation, so the start has to undo the launch
// before it reports.
TEST(AgentSessionStart, AFailedRestoreFailsEveryCallerAndLeavesNoAgentNorProcess)
{
    AgentStartHarness harness;
    harness.setup["errors"] = json::array({{{"method", "session/new"}, {"code", -32603}, {"message", "no room"}}});
    auto session = harness.local(newFile());
    auto first = harness.spawnStart(session);
    auto second = harness.spawnStart(session);
    const StartOutcome one = harness.waitFor(first);
    const StartOutcome two = harness.waitFor(second);
    ASSERT_TRUE(one.failure);
    // Both callers hold the same exception object, so the second did not make an attempt of its
    // own.
    EXPECT_EQ(one.failure, two.failure);
    EXPECT_EQ(one.error(), "no room");
    EXPECT_FALSE(two.agent);
    EXPECT_FALSE(harness.onStrand(*session, [&] { return session->agent(); }));
    ASSERT_EQ(harness.launches().size(), 1u);
    // Checked without waiting: the process must already be reaped when the callers hear of the
    // failure.
    EXPECT_FALSE(processExists(harness.launches()[0]["pid"].get<int>()));

    // The next call starts from the beginning.
    harness.setup.erase("errors");
    const StartOutcome again = harness.start(session);
    ASSERT_TRUE(again.agent) << again.error();
    EXPECT_EQ(harness.launches().size(), 2u);
    harness.stop(again.agent);
}

// The program cannot be found, so the start ends with a message built from the agent's display
// name and the program's name.
TEST(AgentSessionStart, AFailedLaunchLeavesNoAgent)
{
    AgentStartHarness harness;
    auto definition = harness.nativeAgent("claude");
    definition.launch = Ambrel::Agents::AgentDefinition::Native{"missing-agent-program", {}};
    definition.name = "Missing";
    auto session = harness.make(newFile(), project(harness.projectFolder().string()), definition);
    const StartOutcome outcome = harness.start(session);
    EXPECT_EQ(outcome.error(), "Missing isn't installed (can't find missing-agent-program)");
    EXPECT_FALSE(harness.onStrand(*session, [&] { return session->agent(); }));
}

// The registry's built-in Claude Code, whose adapter is missing, started through an npm
// first on the login-shell path: the session waits for the installation, which shows in the
// registry, and then launches what it installed.
struct MissingAdapter {
    // Replaces services of the harness, so it has to be built before the session. The callbacks
    // keep a pointer to this object, which therefore must stay where it is while they can run.
    explicit MissingAdapter(AgentStartHarness& harness)
        : harness(harness)
    {
        std::filesystem::create_directories(bin());
        // A launch that went past the installation would fail here instead of fetching.
        std::ofstream(bin() / "npx") << "#!/bin/sh\nexit 1\n";
        std::filesystem::permissions(bin() / "npx", std::filesystem::perms::owner_all);
        // The test's bin folder comes first, so its npm and npx are found before any that the
        // system has.
        harness.services.catalog.loginEnvironment = [this](std::chrono::duration<double>) {
            return Ambrel::Agents::AgentCatalogServices::Environment{{"PATH", bin().string() + ":/usr/bin:/bin"}};
        };
        registry = std::make_shared<Ambrel::Agents::AgentRegistry>(harness.context.get_executor(),
            harness.services.catalog, [] { return std::vector<Ambrel::Host::CustomAgent>{}; });
        harness.services.installAdapter = [this](std::string agentId) {
            return Ambrel::Agents::installMissingAdapter(registry, std::move(agentId));
        };
        // Notes at each change of the registry whether the adapter was on disk at that moment,
        // which ties the reported state to the real one.
        registry->addObserver([this] {
            states.emplace_back(registry->status("claude").state.kind, std::filesystem::exists(adapter()));
        });
    }

    std::filesystem::path bin() const { return harness.folder.path() / "bin"; }
    std::filesystem::path adapter() const
    {
        return harness.folder.path() / "adapters" / "node_modules" / ".bin" / "claude-agent-acp";
    }

    // Writes an npm whose body runs for installations. The two queries exit before the log line,
    // so npm.log, named after the script itself, gains one line for each installation.
    void writeNpm(const std::string& body) const
    {
        // Asked for its global configuration file first, as the installation does, and for its
        // global folder when a program is missing.
        std::ofstream(bin() / "npm") << "#!/bin/sh\n[ \"$1\" = config ] && { echo /etc/npmrc; exit 0; }\n"
                                     << "[ \"$1\" = prefix ] && exit 1\n"
                                     << "echo \"$@\" >> \"$0.log\"\n" << body << "\n";
        std::filesystem::permissions(bin() / "npm", std::filesystem::perms::owner_all);
    }

    // npm that takes a while, then installs the scripted agent as the adapter.
    void writeInstallingNpm() const
    {
        // The scripted agent is written aside first; the fake npm copies it into place, so the
        // adapter does not exist until the installation has run.
        const auto staged = harness.folder.path() / "staged-adapter";
        harness.writeAgentScript(staged);
        // The third argument of the npm call is the folder to install into. The 0.3 seconds leave
        // time in which a start that did not wait would launch a missing program.
        writeNpm("/bin/sleep 0.3\n/bin/mkdir -p \"$3/node_modules/.bin\"\n/bin/cp '" + staged.string()
            + "' \"$3/node_modules/.bin/claude-agent-acp\"\n/bin/chmod 700 \"$3/node_modules/.bin/claude-agent-acp\"");
    }

    std::shared_ptr<AgentSession> session()
    {
        const auto definitions = registry->definitions();
        return harness.make(newFile(), project(harness.projectFolder().string()), definitions.front());
    }

    AgentStartHarness& harness;
    std::shared_ptr<Ambrel::Agents::AgentRegistry> registry;
    std::vector<std::pair<Ambrel::Agents::AgentStatus::Kind, bool>> states;
};

// Starts twice: the first start has to wait for the installation, the second has to find it done.
TEST(AgentSessionStart, AMissingAdapterIsInstalledBeforeTheLaunch)
{
    using Kind = Ambrel::Agents::AgentStatus::Kind;
    AgentStartHarness harness;
    MissingAdapter machine(harness);
    machine.writeInstallingNpm();
    auto session = machine.session();

    const StartOutcome outcome = harness.start(session);
    ASSERT_TRUE(outcome.agent) << outcome.error();
    ASSERT_FALSE(machine.states.empty());
    // The first change reports the installation while the adapter is still absent; by the last one
    // it is there.
    EXPECT_EQ(machine.states.front(), std::pair(Kind::InstallingAdapter, false));
    EXPECT_TRUE(machine.states.back().second);
    ASSERT_EQ(harness.launches().size(), 1u);
    harness.stop(outcome.agent);

    // Installed once: the next start launches it at once.
    harness.onStrand(*session, [&] { Ambrel::Sessions::AgentSessionTestAccess::setAgent(*session, nullptr); });
    // The session's agent was cleared by hand, so this start has to launch again and would install
    // again if the adapter were not found.
    const StartOutcome again = harness.start(session);
    ASSERT_TRUE(again.agent) << again.error();
    const std::string npmRuns = TestSupport::readFile(machine.bin() / "npm.log");
    // One logged run for the two starts.
    EXPECT_EQ(std::count(npmRuns.begin(), npmRuns.end(), '\n'), 1);
    harness.stop(again.agent);
}

// npm writes its reason to standard error and exits with 1. That line must reach the caller behind
// a short prefix, and the launch must not be tried.
TEST(AgentSessionStart, AFailedAdapterInstallationSaysWhyAndLaunchesNothing)
{
    AgentStartHarness harness;
    MissingAdapter machine(harness);
    machine.writeNpm("echo 'npm error network request to https://registry.npmjs.org failed, reason: getaddrinfo "
                     "EAI_AGAIN registry.npmjs.org' >&2\nexit 1");
    auto session = machine.session();

    const StartOutcome outcome = harness.start(session);
    EXPECT_EQ(outcome.error(), "Adapter install failed: npm error network request to https://registry.npmjs.org "
                               "failed, reason: getaddrinfo EAI_AGAIN registry.npmjs.org");
    EXPECT_FALSE(outcome.agent);
    EXPECT_TRUE(harness.launches().empty());
}

// A gateway agent works in a folder of its own, named after the session, and not in the project
// folder. The project is reached through the execution, which is why the MCP server is marked as
// offering VM tools only.
TEST(AgentSessionStart, GatewayAgentRunsInItsPrivateFolderWithTheWorkspaceMeta)
{
    AgentStartHarness harness;
    auto session = harness.gateway(newFile());
    const StartOutcome outcome = harness.start(session);
    ASSERT_TRUE(outcome.agent) << outcome.error();

    ASSERT_EQ(harness.launches().size(), 1u);
    const auto folder = harness.services.vmModelStateDirectory / session->id();
    EXPECT_EQ(harness.launches()[0]["cwd"], folder.string());
    // Open to the owner alone.
    EXPECT_EQ(harness.launches()[0]["cwdMode"], "700");
    ASSERT_EQ(harness.executions.made.size(), 1u);
    const auto& execution = *harness.executions.made[0];
    // The execution is started once for this launch. The same list grows with each later call, as
    // the checks further down use.
    EXPECT_EQ(execution.calls, std::vector<std::string>{"start"});
    EXPECT_EQ(execution.setup.gateway, "gateway-1");
    EXPECT_EQ(execution.setup.projectId, "p");
    EXPECT_FALSE(execution.setup.readOnly);

    const auto requests = harness.requests();
    ASSERT_EQ(harness.methods(), std::vector<std::string>{"session/new"});
    const json& params = requests[0]["params"];
    EXPECT_EQ(params["cwd"], folder.string());
    EXPECT_EQ(params["_meta"],
        json::parse(AmbrelProtocol::RemoteAgentSupport::claudeWorkspaceMeta().compactString()));
    EXPECT_FALSE(params.contains("additionalDirectories"));
    ASSERT_EQ(params["mcpServers"].size(), 1u);
    EXPECT_EQ(params["mcpServers"][0]["env"][3], json({{"name", "AMBREL_VM_TOOLS_ONLY"}, {"value", "1"}}));

    // Each call checks the execution again, and an expired lease is refused with the agent
    // still running.
    EXPECT_EQ(harness.start(session).agent, outcome.agent);
    EXPECT_EQ(execution.calls, (std::vector<std::string>{"start", "start"}));
    harness.onStrand(*session, [&] { session->expireExecution(); });
    // The expiry is noticed although the agent is there to be returned, so the execution is
    // checked before the running agent is handed out.
    EXPECT_EQ(harness.start(session).error(), "The project execution lease expired. Start a new session.");
    EXPECT_TRUE(harness.onStrand(*session, [&] { return session->agent() != nullptr; }));
    harness.stop(outcome.agent);
}

// The arguments of a running process, as every local account can read them.
std::vector<std::string> commandLineOf(int pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> arguments;
    // The kernel ends each argument with a NUL, so reading up to NUL keeps empty arguments and
    // adds none at the end.
    for (std::string argument; std::getline(file, argument, '\0');)
        arguments.push_back(argument);
    return arguments;
}

// Calls a tool through "ambrel --ambrel-mcp" started as Copilot starts its MCP servers: with
// the configuration's environment over the test's. The MCP client script drives the bridge.
std::future<Platform::ProcessRunResult> callThroughBridge(const json& server, const std::filesystem::path& home)
{
    // Home, configuration and data all lie in the test's folder, so the bridge does not read the
    // account's own files.
    std::map<std::string, std::string> environment{{"PATH", "/usr/bin:/bin"}, {"HOME", home.string()},
        {"XDG_CONFIG_HOME", (home / "config").string()}, {"XDG_DATA_HOME", (home / "data").string()}};
    // Applied last, so that the configuration wins over the values above.
    for (const auto& [name, value] : server["env"].items())
        environment[name] = value.get<std::string>();
    Platform::ProcessRunRequest run;
    run.executable = "/usr/bin/python3";
    run.arguments = {TestSupport::fixturePath("mcp/mcp-client.py").string(), "call", "vm_exec",
        R"({"command":"ls"})", "--", (std::filesystem::path(AMBREL_BINARY_DIR) / "src/ambrel").string(), "--ambrel-mcp"};
    run.environment = std::move(environment);
    run.timeout = std::chrono::milliseconds(120000);
    // Runs on a thread of its own, because the caller has to keep driving the session while the
    // bridge waits for its answer.
    return std::async(std::launch::async, [run = std::move(run)]() mutable {
        return Platform::runProcessToCompletion(std::move(run));
    });
}

// Copilot takes the server on its command line, which any local account reads in /proc: the
// token stays in a private file that the bridge takes at its start.
TEST(AgentSessionStart, GatewayCopilotGetsTheServerOnItsCommandLineWithoutTheToken)
{
    AgentStartHarness harness;
    // Answers Copilot's MCP listing, else becomes the scripted agent with its arguments kept.
    const auto program = harness.folder.path() / "copilot";
    // The script sees "mcp" as its second argument when Copilot's servers are listed. Otherwise it
    // execs Python, which keeps the process id, and passes its own arguments on, so they show in
    // the command line of the launched process.
    std::ofstream script(program);
    script << "#!/bin/sh\nif [ \"$2\" = mcp ]; then echo '{\"mcpServers\":{}}'; exit 0; fi\nexec /usr/bin/python3";
    for (const auto& argument : harness.agentArguments())
        script << " '" << argument << "'";
    script << " \"$@\"\n";
    // Closed before it is run, so the text is complete and Linux does not refuse to execute a file
    // still open for writing.
    script.close();
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    auto definition = agent("copilot");
    definition.launch = Ambrel::Agents::AgentDefinition::Native{program.string(), {}};
    auto file = newFile();
    // The gateway and the machine are put into the record by hand, since this session needs its
    // own agent definition.
    file.record.clientGatewayId = "gateway-1";
    file.record.executionVM = vmBinding;
    harness.services.executablePath = [] { return std::filesystem::path(AMBREL_BINARY_DIR) / "src/ambrel"; };
    auto session = harness.make(file, project(harness.projectFolder().string()), definition);

    const StartOutcome outcome = harness.start(session);
    ASSERT_TRUE(outcome.agent) << outcome.error();
    ASSERT_EQ(harness.launches().size(), 1u);
    const std::vector<std::string> passed = commandLineOf(harness.launches()[0]["pid"].get<int>());
    // Searches within each argument, so a token embedded in the JSON would be found as well.
    for (const auto& argument : passed)
        EXPECT_EQ(argument.find(session->sessionToken()), std::string::npos) << argument;
    auto configuration = std::find(passed.begin(), passed.end(), "--additional-mcp-config");
    ASSERT_NE(configuration, passed.end());
    ASSERT_NE(configuration + 1, passed.end());
    const json server = json::parse(*(configuration + 1))["mcpServers"]["ambrel"];
    EXPECT_EQ(server["env"]["AMBREL_VM_TOOLS_ONLY"], "1");
    // The environment names a file and does not carry the token, since the JSON is itself part of
    // the command line.
    EXPECT_FALSE(server["env"].contains("AMBREL_SESSION_TOKEN"));
    const std::filesystem::path tokenFile = server["env"]["AMBREL_SESSION_TOKEN_FILE"].get<std::string>();
    EXPECT_EQ(tokenFile.parent_path(), harness.folder.path());
    // Mode 600: the owner may read and write, and others may do nothing.
    EXPECT_EQ(std::filesystem::status(tokenFile).permissions(),
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    const auto requests = harness.requests();
    ASSERT_EQ(harness.methods(), std::vector<std::string>{"session/new"});
    // The server went out on the command line, so the request must not name it again.
    EXPECT_EQ(requests[0]["params"]["mcpServers"], json::array());
    EXPECT_TRUE(requests[0]["params"]["_meta"].is_null());
    EXPECT_FALSE(requests[0]["params"].contains("additionalDirectories"));

    // The application's socket, routed as its tool handler routes.
    asio::io_context serving;
    // Keeps the serving thread's context running between connections.
    auto work = asio::make_work_guard(serving);
    // Each line from a bridge is decoded, answered by the session and encoded again, and the
    // bridge has to identify itself as this session.
    Ambrel::Support::UnixSocketServer socket(serving.get_executor(), [&](std::string line) -> asio::awaitable<std::string> {
        Ambrel::Store::ToolRequest request = Ambrel::Store::decodeToolRequest(line);
        EXPECT_EQ(request.sessionId, session->id());
        co_return Ambrel::Store::toolMessageLine(co_await session->handleToolRequest(std::move(request)));
    });
    socket.start(harness.services.mcpSocketPath);
    std::thread servingThread([&serving] { serving.run(); });
    // callThroughBridge points XDG_CONFIG_HOME at this config folder, so the bridge reads these
    // defaults.
    std::filesystem::create_directories(harness.folder.path() / "config/AmbrelClient");
    std::ofstream(harness.folder.path() / "config/AmbrelClient/defaults.json") << R"({"AmbrelClientExecutionMode":"local"})";

    // The first bridge takes the file and is served; another finds no token and is refused.
    const std::string inactive = "This session is no longer active in Ambrel.";
    // The same configuration is used twice, and the second round relies on the token file that the
    // first has used up.
    for (const bool accepted : {true, false}) {
        SCOPED_TRACE(accepted ? "first bridge" : "second bridge");
        auto called = callThroughBridge(server, harness.folder.path());
        // The bridge's call needs the session, whose work runs on the harness context, so waiting
        // without running that context could block for good.
        while (called.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            harness.context.run_for(std::chrono::milliseconds(1));
        const Platform::ProcessRunResult result = called.get();
        // Checked first, so that the output is parsed only after the client has exited with 0.
        ASSERT_TRUE(result.exit && result.exit->kind == Platform::ChildExit::Kind::Exited && result.exit->number == 0)
            << result.standardOutput << result.standardError;
        const json answer = json::parse(result.standardOutput);
        // Authenticated, the call reaches the session, which runs tools only within a turn.
        EXPECT_EQ(answer["content"][0]["text"], accepted ? "Tools require an active Ambrel turn." : inactive);
        // Gone after the first round already, which is why the second bridge has no token to show.
        EXPECT_FALSE(std::filesystem::exists(tokenFile));
    }

    work.reset();
    // The thread is joined before the socket and the session it uses leave their scope. A
    // std::thread destroyed while still joinable would end the program.
    serving.stop();
    servingThread.join();
    harness.stop(outcome.agent);
}

// Covers a session for which no execution can be made, then one whose executions fail to start.
// Neither may get as far as launching an agent.
TEST(AgentSessionStart, ExecutionThatCannotConnectFailsTheStartBeforeALaunch)
{
    AgentStartHarness harness;
    harness.services.makeExecution = {};
    auto session = harness.gateway(newFile());
    EXPECT_EQ(harness.start(session).error(),
        "This session has no supported execution environment. Start a new session after configuring Proxy.");
    harness.services.makeExecution = harness.executions.factory();

    auto connecting = harness.gateway(newFile());
    // Makes the first execution now, so that there is one to which the failure below can be given.
    harness.onStrand(*connecting, [&] { connecting->resolveExecution(); });
    const auto missing = std::make_exception_ptr(
        AmbrelProtocol::RPCErrorInfo(AmbrelProtocol::RPCErrorInfo::Code::Unavailable, "The project execution component is missing."));
    // The start is tried once more, with a new execution that fails as well.
    harness.executions.made.back()->startFailure = missing;
    // Applies to the execution made for the second try. With one of them left working, the start
    // would succeed.
    harness.executions.failingStarts = {missing};
    EXPECT_EQ(harness.start(connecting).error(), "The project execution component is missing.");
    EXPECT_TRUE(harness.launches().empty());
}

// Restore

struct RestoreCase {
    // One way to open a conversation: what the record holds and what the agent can do, against the
    // requests, notices and recorded id that must follow.
    const char* name;
    std::optional<std::string> acpSessionId;
    std::optional<std::string> forkFrom;
    json capabilities;
    // A null value here or in errors leaves the harness's own setup in place.
    json results;
    json errors;
    // "method id" of each request after initialize.
    std::vector<std::string> requests;
    std::vector<std::string> notices;
    // The agent's session id in the record after the start.
    std::string recorded;
};

const json resumeAndLoad = {{"loadSession", true}, {"sessionCapabilities", {{"resume", json::object()}}}};
const json loadOnly = {{"loadSession", true}};
// Does not offer loading, so a failed fork has resume left to continue with.
const json forkAndResume = {{"sessionCapabilities", {{"resume", json::object()}, {"fork", json::object()}}}};

// Resume is preferred to load, and a new conversation is opened with a warning when the old one
// cannot be continued. A fork is followed by a resume of the id it returned; if it fails or is not
// offered, the source itself is continued.
TEST(AgentSessionStart, RestoreContinuesForksOrOpensTheConversation)
{
    const json forked = {{"session/fork", {{"sessionId", "f-1"}}}};
    const json failingResume = json::array({{{"method", "session/resume"}, {"code", -32603}, {"message", "gone"}}});
    const char* cannotRestore = "warning: This agent can't restore context; started a new session";
    const char* restoreFailed = "warning: Couldn't restore the agent's previous context; started a new session";
    // In the forked row, src is forked into f-1 and f-1 is resumed and recorded. The failing fork
    // has no scripted answer, so src is resumed and recorded instead, without a notice.
    const RestoreCase cases[] = {
        {"new conversation", {}, {}, resumeAndLoad, {}, {}, {"session/new -"}, {}, "s-1"},
        {"resumed, never loaded", "a-1", {}, resumeAndLoad, {}, {}, {"session/resume a-1"}, {}, "a-1"},
        {"loaded", "a-1", {}, loadOnly, {}, {}, {"session/load a-1"}, {}, "a-1"},
        {"neither resume nor load", "a-1", {}, json::object(), {}, {}, {"session/new -"}, {cannotRestore}, "s-1"},
        {"a failing resume", "a-1", {}, resumeAndLoad, {}, failingResume, {"session/resume a-1", "session/new -"},
            {restoreFailed}, "s-1"},
        {"forked", {}, "src", forkAndResume, forked, {}, {"session/fork src", "session/resume f-1"}, {}, "f-1"},
        {"fork unsupported", {}, "src", loadOnly, {}, {}, {"session/load src"}, {}, "src"},
        {"a failing fork", {}, "src", forkAndResume, {}, {}, {"session/fork src", "session/resume src"}, {}, "src"},
        {"an identifier wins over forkFrom", "a-1", "src", forkAndResume, forked, {}, {"session/resume a-1"}, {},
            "a-1"},
    };
    for (const RestoreCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        AgentStartHarness harness;
        harness.setup["agentCapabilities"] = testCase.capabilities;
        if (!testCase.results.is_null())
            harness.setup["results"] = testCase.results;
        if (!testCase.errors.is_null())
            harness.setup["errors"] = testCase.errors;
        // An empty history, so that a load adds no messages of its own to the case.
        harness.setup["replay"] = json::array();
        auto file = newFile();
        file.record.acpSessionId = testCase.acpSessionId;
        file.record.forkFrom = testCase.forkFrom;
        file.record.additionalDirectories = std::vector<std::string>{"/extra"};
        auto session = harness.local(file);
        const StartOutcome outcome = harness.start(session);
        ASSERT_TRUE(outcome.agent) << outcome.error();

        std::vector<std::string> described;
        for (const json& request : harness.requests()) {
            const json& params = request["params"];
            // session/new has no session id and is written with "-".
            described.push_back(request["method"].get<std::string>() + " " + params.value("sessionId", "-"));
            EXPECT_EQ(params["cwd"], harness.projectFolder().string());
            ASSERT_EQ(params["mcpServers"].size(), 1u);
            EXPECT_EQ(params["mcpServers"][0]["command"], ownExecutable);
            // A fork carries neither meta nor extra folders, so it skips the two checks below,
            // which hold for the request that then opens the conversation.
            if (request["method"] == "session/fork") {
                EXPECT_FALSE(params.contains("_meta"));
                continue;
            }
            EXPECT_EQ(params["additionalDirectories"], json({"/extra"}));
            // The key must be present with a null value; leaving it out would not do.
            EXPECT_TRUE(params.contains("_meta") && params["_meta"].is_null());
        }
        EXPECT_EQ(described, testCase.requests);
        harness.onStrand(*session, [&] {
            EXPECT_EQ(notices(*session), testCase.notices);
            EXPECT_EQ(session->record().acpSessionId, testCase.recorded);
            // forkFrom is used only by a session that has no conversation yet.
            EXPECT_EQ(session->record().forkFrom.has_value(), testCase.acpSessionId && testCase.forkFrom);
        });
        harness.stop(outcome.agent);
    }
}

// One round loads the stored conversation and the other resumes it, since resume is preferred when
// both are offered. Neither may add items, as the timeline already has its own copy of the
// history.
TEST(AgentSessionStart, HistoryReplayedDuringALoadStaysOutOfTheTimeline)
{
    for (const json& capabilities : {loadOnly, resumeAndLoad}) {
        AgentStartHarness harness;
        harness.setup["agentCapabilities"] = capabilities;
        auto session = harness.local();
        const StartOutcome outcome = harness.start(session);
        ASSERT_TRUE(outcome.agent) << outcome.error();
        harness.onStrand(*session, [&] { EXPECT_TRUE(session->items().empty()); });
        harness.stop(outcome.agent);
    }
}

} // namespace

} // namespace AgentSessionStartTests
