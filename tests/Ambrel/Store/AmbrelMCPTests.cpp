// The bridge as an agent meets it: the built program driven by an independent MCP client
// script, in front of a fake application served on a real socket.
#include "Ambrel/Store/AmbrelMCP.hpp"

#include "Ambrel/Support/UnixSocketServer.hpp"
#include "AmbrelProtocol/ExecutionVMTools.hpp"
#include "Foundation/CodingError.hpp"
#include "Platform/ProcessRun.hpp"
#include "TestSupport.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace AmbrelMCPTests {

using namespace Ambrel::Store;
using Foundation::JSONValue;

namespace {

// The same text answers a request that cannot be decoded, an unknown session and a wrong or absent
// token, so the reply does not tell which it was.
const std::string inactive = "This session is no longer active in Ambrel.";

// One loaded session as the fake application knows it.
struct FakeSession {
    // Compared with the optional token of the request; a request without one never matches,
    // whatever is stored here.
    std::string token;
    // Opened for a Client through its gateway: only the execution tools are its own.
    bool gateway = false;
    // The option id the user picks when the agent asks.
    std::string answer = "o1";
};

// Option ids are the letter o and an index counted from zero. "o1" becomes 1 after substr(1) and
// picks the second option, which is "No" in askArguments.
ToolResponse answered(const JSONValue& arguments, const std::string& optionId)
{
    const auto options = arguments["options"] ? arguments["options"]->arrayValue() : std::nullopt;
    const std::size_t index = std::stoul(optionId.substr(1));
    // Covers both a missing list and an index past its end, so the access below stays within the
    // list.
    if (!options || index >= options->size())
        return {"`options` are required.", true, std::nullopt};
    return {"The user chose: " + (*options)[index]["label"]->stringValue().value_or(""), false, std::nullopt};
}

bool isExecutionTool(const std::string& name)
{
    const auto& names = AmbrelProtocol::ExecutionVMTools::names();
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The application's side of the socket: decodes the request, finds the session and routes
// the tool, answering every refusal as a tool failure.
class FakeApplication {
public:
    // The serving threads read this without the lock, so a test has to fill it before its first
    // call.
    std::map<std::string, FakeSession> sessions;

    std::string handle(const std::string& line)
    {
        return toolMessageLine(route(line));
    }

    // Returns a copy made under the lock, which the test can examine while the threads go on
    // serving.
    std::vector<ToolRequest> received()
    {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    // The order of the checks decides the answer: the session and its token come first, then the
    // execution tools, then the limit for gateway sessions, and only then the tools themselves. A
    // gateway session asking for ask_user is therefore told that the tool is unknown.
    ToolResponse route(const std::string& line)
    {
        ToolRequest request;
        try {
            request = decodeToolRequest(line);
        } catch (const Foundation::DecodeError&) {
            return {inactive, true, std::nullopt};
        }
        {
            // Recorded before any check of session or token, so that tests can also see what a
            // refused call carried. A line that does not decode is not recorded. The lock covers
            // only this step.
            std::lock_guard lock(mutex_);
            received_.push_back(request);
        }
        const auto found = sessions.find(request.sessionId);
        if (found == sessions.end() || request.token != found->second.token)
            return {inactive, true, std::nullopt};
        const FakeSession& session = found->second;
        // No turn ever runs in this fake, so an execution tool with a valid token always ends
        // here.
        if (isExecutionTool(request.tool))
            return {"Tools require an active Ambrel turn.", true, std::nullopt};
        if (session.gateway)
            return {"Unknown tool " + request.tool, true, std::nullopt};
        if (request.tool == "ask_user")
            return answered(request.arguments, session.answer);
        // Carries both a text and content blocks. The test expects only the blocks to reach the
        // agent, in this order.
        if (request.tool == "send_file")
            return {"Sent shot.png to the user's phone.", false,
                JSONValue::parse(R"([{"type":"text","text":"Sent shot.png"},
                                     {"type":"image","data":"iVBORw0K","mimeType":"image/png"}])")};
        return {"Unknown tool " + request.tool, true, std::nullopt};
    }

    std::mutex mutex_;
    std::vector<ToolRequest> received_;
};

// The fake application on a socket, served by two threads.
class RunningApplication {
public:
    // The server is started before the threads run the context, so clients can connect as soon as
    // construction is done.
    explicit RunningApplication(const std::filesystem::path& path)
    {
        server_.emplace(context_.get_executor(), [this](std::string line) -> asio::awaitable<std::string> {
            co_return application.handle(line);
        });
        server_->start(path);
        for (auto& thread : threads_)
            thread = std::thread([this] { context_.run(); });
    }
    // The threads must be joined before the members go: they still use the context, and destroying
    // a joinable std::thread ends the program. Dropping the server and the guard takes away the
    // waiting work, and stop() makes run() return even if some is left.
    ~RunningApplication()
    {
        server_.reset();
        work_.reset();
        context_.stop();
        for (auto& thread : threads_)
            thread.join();
    }

    FakeApplication application;

private:
    asio::io_context context_;
    // Keeps run() from returning while the context has nothing to do.
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(context_);
    std::optional<Ambrel::Support::UnixSocketServer> server_;
    std::thread threads_[2];
};

// The status stays -1 when the client could not be launched or ended in another way than by
// exiting, so a comparison with 0 fails in those cases too.
struct ClientRun {
    int status = -1;
    std::string output;
    std::string errors;
};

// A machine of a user who chose local agents, and the bridge's environment.
class BridgeTest : public testing::Test {
protected:
    BridgeTest()
    {
        std::filesystem::create_directories(folder.path() / "config/AmbrelClient");
        // This entry is what lets the bridge serve on this machine; a later test removes the file
        // and expects a refusal.
        std::ofstream(folder.path() / "config/AmbrelClient/defaults.json") << R"({"AmbrelClientExecutionMode":"local"})";
        environment["PATH"] = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        environment["HOME"] = folder.path().string();
        environment["XDG_CONFIG_HOME"] = (folder.path() / "config").string();
        environment["XDG_DATA_HOME"] = (folder.path() / "data").string();
        // Names the socket only. Nothing listens there until a test creates a RunningApplication.
        environment["AMBREL_SOCKET"] = socketPath.string();
    }

    Platform::ProcessRunResult runProgram(std::vector<std::string> arguments, std::optional<std::string> input = {})
    {
        Platform::ProcessRunRequest run;
        run.executable = program;
        run.arguments = std::move(arguments);
        // Copied anew for each run, so a test can change the map between two runs.
        run.environment = environment;
        run.standardInput = std::move(input);
        run.timeout = std::chrono::milliseconds(120000);
        return Platform::runProcessToCompletion(std::move(run));
    }

    // Runs a scenario of the client script against "ambrel --ambrel-mcp".
    ClientRun runClient(std::vector<std::string> scenario)
    {
        Platform::ProcessRunRequest run;
        run.executable = "/usr/bin/python3";
        run.arguments = {TestSupport::fixturePath("mcp/mcp-client.py").string()};
        run.arguments.insert(run.arguments.end(), scenario.begin(), scenario.end());
        // Everything after "--" is the command line of the bridge, which the script starts itself.
        // It passes through the script's environment, so the variables set below reach the bridge
        // that way.
        run.arguments.insert(run.arguments.end(), {"--", program.string(), "--ambrel-mcp"});
        run.environment = environment;
        run.timeout = std::chrono::milliseconds(120000);
        const Platform::ProcessRunResult result = Platform::runProcessToCompletion(std::move(run));
        EXPECT_TRUE(result.launchError.empty()) << result.launchError;
        ClientRun client;
        // Only a normal exit gives a number to compare; for a signal the -1 remains.
        if (result.exit && result.exit->kind == Platform::ChildExit::Kind::Exited)
            client.status = result.exit->number;
        client.output = result.standardOutput;
        client.errors = result.standardError;
        return client;
    }

    // Makes one tool call and returns its result as JSON. A failed client gives a null value,
    // which equals none of the expected results. The output is not parsed then, since the
    // exception would hide the script's error text.
    nlohmann::json call(const std::string& tool, const std::string& arguments)
    {
        const ClientRun client = runClient({"call", tool, arguments});
        EXPECT_EQ(client.status, 0) << client.errors;
        return client.status == 0 ? nlohmann::json::parse(client.output) : nlohmann::json();
    }

    TestSupport::TemporaryFolder folder;
    // Must be declared after the folder: members are initialised in order of declaration, and this
    // one needs the folder's path.
    const std::filesystem::path socketPath = folder.path() / "mcp.sock";
    const std::filesystem::path program = std::filesystem::path(AMBREL_BINARY_DIR) / "src/ambrel";
    std::map<std::string, std::string> environment;
};

// The shape of a tool result holding a single text block. Failures have the same shape and differ
// only in isError.
nlohmann::json textResult(const std::string& text, bool isError)
{
    return {{"content", nlohmann::json::array({{{"type", "text"}, {"text", text}}})}, {"isError", isError}};
}

const char* const askArguments = R"({"question":"Tabs or spaces?","options":[{"label":"Yes"},{"label":"No"}]})";

} // namespace

TEST_F(BridgeTest, SpeaksTheProtocolAndExitsAtTheEndOfInput)
{
    // The script does the checking in this scenario, so its status is the verdict and its error
    // text explains a failure.
    const ClientRun client = runClient({"conformance"});
    EXPECT_EQ(client.status, 0) << client.errors;
    EXPECT_EQ(client.output, "");
}

TEST_F(BridgeTest, ListsItsOwnToolsOrOnlyTheExecutionTools)
{
    // JSON arrays compare element by element, so the order of the tools is part of the
    // expectation.
    const nlohmann::json standard = {"ask_user", "send_file", "ios_environment", "ios_simulator", "ios_automation"};
    const nlohmann::json execution = AmbrelProtocol::ExecutionVMTools::names();
    // Of these settings only "1" limits the list; "true" counts as not set.
    const std::pair<std::optional<std::string>, nlohmann::json> cases[] = {
        {std::nullopt, standard}, {"0", standard}, {"true", standard}, {"1", execution}};
    for (const auto& [setting, expected] : cases) {
        SCOPED_TRACE(setting.value_or("unset"));
        // Without this the value of the previous case would remain, and the unset case depends on
        // the variable being absent.
        environment.erase("AMBREL_VM_TOOLS_ONLY");
        if (setting)
            environment["AMBREL_VM_TOOLS_ONLY"] = *setting;
        const ClientRun client = runClient({"list"});
        ASSERT_EQ(client.status, 0) << client.errors;
        EXPECT_EQ(nlohmann::json::parse(client.output), expected);
    }
}

TEST_F(BridgeTest, ForwardsCallsWithTheSessionAndItsToken)
{
    RunningApplication running(socketPath);
    // The fields left out keep their defaults: not a gateway session, and the user picks "o1".
    running.application.sessions["s-1"] = {"secret-1"};
    running.application.sessions["gateway"] = {"secret-2", true};
    struct Case {
        const char* name;
        std::string sessionId;
        std::optional<std::string> token;
        const char* vmToolsOnly;
        const char* tool;
        const char* arguments;
        nlohmann::json expected;
    };
    // The tokens are swapped on purpose in "wrong token": "secret-2" is valid, but for the other
    // session. The refused cases still expect a normal tool result with isError set, not a failing
    // client.
    const Case cases[] = {
        {"ask_user answered with o1", "s-1", "secret-1", "0", "ask_user", askArguments,
         textResult("The user chose: No", false)},
        {"content passes unchanged", "s-1", "secret-1", "0", "send_file", R"({"path":"shot.png"})",
         nlohmann::json::parse(R"({"content":[{"type":"text","text":"Sent shot.png"},
            {"type":"image","data":"iVBORw0K","mimeType":"image/png"}],"isError":false})")},
        {"unknown tool", "s-1", "secret-1", "0", "draw", "{}", textResult("Unknown tool draw", true)},
        {"wrong token", "s-1", "secret-2", "0", "ask_user", askArguments, textResult(inactive, true)},
        {"no token", "s-1", std::nullopt, "0", "ask_user", askArguments, textResult(inactive, true)},
        {"session not loaded", "s-9", "secret-1", "0", "ask_user", askArguments, textResult(inactive, true)},
        {"gateway session asks", "gateway", "secret-2", "1", "ask_user", askArguments,
         textResult("Unknown tool ask_user", true)},
        {"gateway session runs a command", "gateway", "secret-2", "1", "vm_exec", R"({"command":"ls"})",
         textResult("Tools require an active Ambrel turn.", true)},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        environment["AMBREL_SESSION_ID"] = testCase.sessionId;
        environment["AMBREL_VM_TOOLS_ONLY"] = testCase.vmToolsOnly;
        // Cleared first so that "no token" does not inherit the token of the case before it.
        environment.erase("AMBREL_SESSION_TOKEN");
        if (testCase.token)
            environment["AMBREL_SESSION_TOKEN"] = *testCase.token;
        EXPECT_EQ(call(testCase.tool, testCase.arguments), testCase.expected);
        // The list grows through the whole loop. Each call waits for its client to finish, so the
        // last entry belongs to this case.
        const std::vector<ToolRequest> received = running.application.received();
        ASSERT_FALSE(received.empty());
        // Checks that session, tool, arguments and token all arrive as given; the fake
        // application's answer alone would not show, for example, that an absent token was sent as
        // absent.
        EXPECT_EQ(received.back(), (ToolRequest{testCase.sessionId, testCase.tool,
                                                JSONValue::parse(testCase.arguments), testCase.token}));
    }
}

TEST_F(BridgeTest, CallWithoutArgumentsSendsAnEmptyObjectToTheDefaultSocket)
{
    // With this variable gone, the bridge has to find the socket below XDG_DATA_HOME, where the
    // application is started next.
    environment.erase("AMBREL_SOCKET");
    environment.erase("AMBREL_SESSION_ID");
    // The folder has to exist before a socket can be created in it.
    std::filesystem::create_directories(folder.path() / "data/AmbrelClient");
    RunningApplication running(folder.path() / "data/AmbrelClient/mcp.sock");
    // "-" makes the script leave the arguments out. The fake has no sessions here, so the refusal
    // is expected; the point is the request it recorded.
    EXPECT_EQ(call("ask_user", "-"), textResult(inactive, true));
    const std::vector<ToolRequest> received = running.application.received();
    ASSERT_EQ(received.size(), 1u);
    // An unset session id arrives as an empty text, while an unset token stays absent.
    EXPECT_EQ(received[0], (ToolRequest{"", "ask_user", JSONValue::object({}), std::nullopt}));
}

TEST_F(BridgeTest, WithoutTheApplicationTheCallFails)
{
    // No application is started, so nothing answers at the socket path. The call helper still
    // expects status 0: the failure travels inside the tool result and the bridge goes on working.
    EXPECT_EQ(call("ask_user", askArguments), textResult("Ambrel app is not running; cannot reach the user.", true));
}

TEST_F(BridgeTest, ExitsAtOnceWithStatusTwoAndOneLineWhenThisComputerRunsNoAgents)
{
    std::filesystem::remove(folder.path() / "config/AmbrelClient/defaults.json");
    // This has to go as well as the defaults file. The next test shows that a bridge given a
    // socket serves even without any configuration.
    environment.erase("AMBREL_SOCKET");
    // A request is already waiting in the input, so the empty standard output shows that the
    // bridge left without answering it.
    const auto result = runProgram({"--ambrel-mcp"}, R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n");
    ASSERT_TRUE(result.exit);
    EXPECT_EQ(result.exit->kind, Platform::ChildExit::Kind::Exited);
    EXPECT_EQ(result.exit->number, 2);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError,
        "ambrel --ambrel-mcp: this computer does not run agents itself, so it serves no tools\n");
}

TEST_F(BridgeTest, AnswersInTheTrimmedEnvironmentOfAnAgentThatPassesOnlyTheSessionsVariables)
{
    // As env -i HOME=... AMBREL_SOCKET=...: no configuration folder, no search path.
    environment = {{"HOME", (folder.path() / "elsewhere").string()}, {"AMBREL_SOCKET", socketPath.string()}};
    // The input ends after this one request, so the run also shows a normal exit at the end of
    // input. No application is listening: the bridge answers "initialize" on its own.
    const auto result = runProgram({"--ambrel-mcp"},
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
        R"("capabilities":{},"clientInfo":{"name":"probe","version":"1"}}})" "\n");
    ASSERT_TRUE(result.exit);
    EXPECT_EQ(result.exit->number, 0) << result.standardError;
    EXPECT_EQ(result.standardError, "");
    // Parses the whole output, so a second message or any stray text would fail here.
    const auto answer = nlohmann::json::parse(result.standardOutput);
    EXPECT_EQ(answer["id"], 1);
    EXPECT_TRUE(answer["result"].contains("serverInfo")) << answer.dump();
    EXPECT_TRUE(answer["result"]["capabilities"].contains("tools")) << answer.dump();
}

// Calls forward directly in this process, without the bridge program or the client script, which
// lets each case choose how the other end behaves.
TEST(AmbrelMCPForward, ReportsEachFailureAsAToolResult)
{
    TestSupport::TemporaryFolder folder;
    const auto path = folder.path() / "app.sock";
    const std::string closed = "Ambrel closed the connection.";
    const std::string notRunning = "Ambrel app is not running; cannot reach the user.";
    struct Case {
        const char* name;
        // Absent: nothing listens.
        std::optional<Ambrel::Support::UnixSocketServer::Handler> handler;
        std::string expected;
    };
    const Case cases[] = {
        {"nothing listens", std::nullopt, notRunning},
        {"answer is not a response",
         [](std::string) -> asio::awaitable<std::string> { co_return R"({"text":"no isError"})"; }, closed},
        {"closed without an answer",
         [](std::string) -> asio::awaitable<std::string> {
             // The co_return after the throw is never reached, but it is what makes this lambda a
             // coroutine. The exception therefore arises while the server awaits the answer, not
             // when it calls the handler.
             throw std::runtime_error("handler failed");
             co_return "";
         },
         closed},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        asio::io_context context;
        std::optional<Ambrel::Support::UnixSocketServer> server;
        if (testCase.handler) {
            server.emplace(context.get_executor(), *testCase.handler);
            server->start(path);
        }
        // forward blocks its caller, so the server needs a thread of its own. The time limit ends
        // the thread if nothing else does, and without a server the context has no work and
        // run_for returns at once.
        std::thread serving([&context] { context.run_for(std::chrono::seconds(60)); });
        const ToolResponse response = AmbrelMCP::forward({"s", "ask_user", JSONValue::object({}), "k"}, path);
        server.reset();
        context.stop();
        // The context lives in this round of the loop and must outlast the thread that runs it.
        serving.join();
        EXPECT_EQ(response, (ToolResponse{testCase.expected, true, std::nullopt}));
        // Clears the path for the next case, which binds a socket there again; where nothing
        // listened there is no file, and that is no error.
        std::filesystem::remove(path);
    }
}

TEST(AmbrelMCPForward, RefusesASocketPathTooLongForAnAddress)
{
    // Cutting the path could reach another application's socket.
    const std::filesystem::path longPath = "/tmp/" + std::string(200, 'a') + "/mcp.sock";
    // The path has 214 characters, 5 + 200 + 9, while a Unix socket address on Linux holds 108
    // bytes. The refusal looks the same as when nothing is listening.
    EXPECT_EQ(AmbrelMCP::forward({"s", "ask_user", JSONValue::object({}), std::nullopt}, longPath),
              (ToolResponse{"Ambrel app is not running; cannot reach the user.", true, std::nullopt}));
}

// A token file is taken once, and only when it is this user's private regular file: a FIFO
// in its place must not hold the bridge's start.
TEST(AmbrelMCPTokenFile, TakesOnlyAPrivateRegularFileOnce)
{
    TestSupport::TemporaryFolder folder;
    const std::filesystem::path written = AmbrelMCP::writeTokenFile(folder.path(), "secret-1");
    EXPECT_EQ(written.parent_path(), folder.path());
    EXPECT_EQ(std::filesystem::status(written).permissions(),
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The same secret gives a second file, so the name cannot depend on the secret alone and an
    // earlier file is not overwritten.
    EXPECT_NE(AmbrelMCP::writeTokenFile(folder.path(), "secret-1"), written);
    // Taking returns the content and removes the file, so the second attempt below finds nothing.
    EXPECT_EQ(AmbrelMCP::takeTokenFile(written), "secret-1");
    EXPECT_FALSE(std::filesystem::exists(written));
    EXPECT_EQ(AmbrelMCP::takeTokenFile(written), std::nullopt);

    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
    };
    // Each case differs from an acceptable file in one respect, so the refusal can be put down to
    // that.
    const Case refused[] = {
        {"readable by others",
         [](const std::filesystem::path& path) {
             // The content is right; only the read permission for others, added next, is at fault.
             std::ofstream(path) << "secret-1";
             std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write
                     | std::filesystem::perms::others_read);
         }},
        {"a link to a private file",
         [&folder](const std::filesystem::path& path) {
             // The target is a file that would be accepted under its own path, so the refusal has
             // to come from the link.
             std::filesystem::create_symlink(AmbrelMCP::writeTokenFile(folder.path(), "secret-1"), path);
         }},
        {"a FIFO", [](const std::filesystem::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"empty",
         [](const std::filesystem::path& path) {
             std::ofstream(path).close();
             // Makes the file private, which leaves its emptiness as the only reason to refuse it.
             std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
         }},
    };
    for (const Case& testCase : refused) {
        SCOPED_TRACE(testCase.name);
        const std::filesystem::path path = folder.path() / testCase.name;
        testCase.make(path);
        // For the FIFO it matters that this returns at all: nobody writes to it, and a plain
        // blocking open for reading would wait for a writer.
        EXPECT_EQ(AmbrelMCP::takeTokenFile(path), std::nullopt);
        // A refused file is left where it is. symlink_status looks at the link itself, whereas
        // following it would report on the target instead.
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    }
}

} // namespace AmbrelMCPTests
