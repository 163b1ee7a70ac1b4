/*
 * Runs ProcessPreviewRunner against real child processes and checks what it reports back.
 * RunnerFixture owns a temporary folder, a threaded context and the runner. Its helpers send the
 * runner's coroutines to the runner's strand and block until they finish, so most tests read as
 * plain sequential code. A typical test writes a small project to disk, approves its configuration
 * if it has one, starts it, and then compares the returned PreviewInfo, the error or the log. The
 * tests need the system's python3, curl, pgrep and sha256sum, and the Flask and FastAPI packages.
 */
#include "Ambrel/Tunnels/ProcessPreviewRunner.hpp"

#include "Ambrel/Tunnels/LoopbackStaticSiteServer.hpp"
#include "Ambrel/Tunnels/TunnelTestSupport.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/ProcessRun.hpp"
#include "TestSupport.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>


#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

namespace ProcessPreviewRunnerTests {

using namespace Ambrel::Tunnels;
using AmbrelProtocol::PortInfo;
using AmbrelProtocol::PreviewInfo;
using AmbrelProtocol::RPCErrorInfo;
using Code = RPCErrorInfo::Code;
using TunnelTestSupport::Fifo;
using TunnelTestSupport::ThreadedContext;
namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

namespace {

// Compared literally in ReportsFailures, where it is the end of a warning in one case and the
// beginning of an error message in another, so a change to the runner's wording must be repeated
// here.
const std::string postgresAdvice = "The backend can't reach PostgreSQL on the Mac. Start it there first (e.g. systemctl "
                                   "start postgresql), or add \"before\": [\"systemctl start postgresql\"] to the "
                                   "project's .ambrel/preview.json so previews start it automatically.";

// A name ending in a slash makes an empty folder. Other names make a file together with its parent
// folders, and a file that already exists is replaced, which the approval test uses to change a
// configuration.
void writeFiles(const fs::path& root, const Files& files)
{
    for (const auto& [name, content] : files) {
        const fs::path path = root / name;
        if (name.ends_with('/')) {
            fs::create_directories(path);
            continue;
        }
        fs::create_directories(path.parent_path());
        // Binary mode keeps the bytes exactly as given, which matters where a digest of the file
        // is compared. The temporary stream closes at the end of the statement, so the content is
        // on disk before a child process looks for it.
        std::ofstream(path, std::ios::binary) << content;
    }
}

std::string python()
{
    return "/usr/bin/python3";
}

// Waits for a condition that a child process brings about; the deadline only fails the test.
bool eventually(const std::function<bool()>& condition)
{
    // 400 waits of 25 ms give about ten seconds, plus the time the condition itself takes. The
    // check after the loop covers a change during the last sleep.
    for (int attempt = 0; attempt < 400; ++attempt) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return condition();
}

// Returns the body of the page. The exit status isn't looked at: a failed connection gives an
// empty string, which then shows up as a mismatch in the caller's expectation.
std::string fetch(std::int64_t port)
{
    auto result = Platform::runProcessToCompletion({
        .executable = "/usr/bin/curl",
        .arguments = {"-s", "--max-time", "10", "http://127.0.0.1:" + std::to_string(port) + "/"},
    });
    return result.standardOutput;
}

// The runner over a two-threaded context, with short rounds and grace, a fixed login
// environment whose PATH holds only the system folders, and bash as the login shell.
struct RunnerFixture {
    // With rounds of 50 ms, the default of 400 allows a service about 20 seconds to become ready.
    // A test of the timeout passes a small number instead.
    explicit RunnerFixture(int rounds = 400)
    {
        // The options need the executor and the folder, so the runner is created in the body,
        // after those members exist.
        ProcessPreviewRunner::Options options{
            .staticSites = std::make_shared<LoopbackStaticSiteServer>(context.executor()),
            .approvalsFile = folder.path() / "preview-approvals.json",
            .loginEnvironment =
                [] {
                    // The pnpm cases of ReportsFailures count on these two folders holding no
                    // pnpm. HOME falls back to the root folder because a null pointer can't become
                    // a string.
                    return ProcessPreviewRunner::Environment{
                        {"PATH", "/usr/bin:/bin"}, {"HOME", std::getenv("HOME") ? std::getenv("HOME") : "/"},
                        {"LANG", "C.UTF-8"}};
                },
            .shell = "/bin/bash",
            .round = std::chrono::milliseconds(50),
            .rounds = rounds,
            .killGrace = std::chrono::milliseconds(300),
        };
        runner = ProcessPreviewRunner::create(context.executor(), std::move(options));
    }
    // Ends the services a test left running. This has to happen while the context's threads still
    // run, because call waits for the coroutine to finish on the strand.
    ~RunnerFixture() { context.call(runner->strand(), runner->stopAll()); }

    // The folder's name matters: the runner uses it as the service's name, so the default gives
    // log lines beginning with "[project] $ " and services such as "project :8000".
    fs::path project(const Files& files, const std::string& name = "project")
    {
        const fs::path root = folder.path() / name;
        fs::create_directories(root);
        writeFiles(root, files);
        return root;
    }

    // Blocks the test's thread until the start has ended. An error thrown in the coroutine comes
    // out of this call, which startFailure relies on.
    PreviewInfo start(const std::string& projectId, const fs::path& root, std::optional<std::string> path = std::nullopt)
    {
        return context.call(runner->strand(), runner->start(projectId, root, std::move(path)));
    }

    // The error the start fails with; fails the test when it succeeds.
    RPCErrorInfo startFailure(const std::string& projectId, const fs::path& root)
    {
        // Catches RPCErrorInfo alone, so an exception of another type leaves the helper and fails
        // the test with its own message.
        try {
            start(projectId, root);
        } catch (const RPCErrorInfo& error) {
            return error;
        }
        ADD_FAILURE() << "The start succeeded";
        return {};
    }

    // Approves the configuration as it stands on disk now, by its digest, so a file written later
    // needs a new approval. A failed assertion returns from this helper but not from the calling
    // test, which then carries on without an approval.
    void approve(const fs::path& root)
    {
        auto configuration = PreviewPlans::readConfiguration(root);
        ASSERT_TRUE(configuration);
        context.call(runner->strand(), runner->approve(root, configuration->digest));
    }

    std::string logs(const std::string& projectId) { return context.call(runner->strand(), runner->logs(projectId)); }
    void stop(const std::string& projectId) { context.call(runner->strand(), runner->stop(projectId)); }
    std::vector<PendingPreviewApproval> pending() { return context.call(runner->strand(), runner->pendingApprovals()); }

    // Members are destroyed in reverse order: the runner goes before the context whose executor it
    // was given, and the folder goes last, after the processes working in it have been stopped.
    TestSupport::TemporaryFolder folder;
    ThreadedContext context;
    std::shared_ptr<ProcessPreviewRunner> runner;
};

// Builds the text of a preview.json with one service. The members of extra, a JSON object, are
// merged into that service: the command "x" with {"port":5173} gives
// {"services":[{"command":"x","port":5173}]}.
std::string configuration(const std::string& command, const std::string& extra = "")
{
    nlohmann::json service{{"command", command}};
    if (!extra.empty())
        service.update(nlohmann::json::parse(extra));
    return nlohmann::json{{"services", {service}}}.dump();
}

// Counts matches that don't overlap, as the search goes on behind the last match: "aa" occurs
// twice in "aaaa". The part must not be empty, or the search would never advance.
std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

} // namespace

TEST(ProcessPreviewRunner, ParsesPortsFromOutput)
{
    // The wording is matched without regard to case. Where a text holds both a loopback URL and a
    // worded port, as in the fourth case, the URL's 4443 is expected and not 9000. A URL of
    // another host gives nothing, and neither does port 7, although its wording matches.
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"  VITE ready\n  ➜  Local:   http://127.0.0.1:5173/\n", 5173},
        {"Server listening on port 8080", 8080},
        {"INFO: Uvicorn running on http://localhost:8001 (Press CTRL+C)", 8001},
        {"open https://[::1]:4443 or Started on Port: 9000", 4443},
        {"STARTED dev server at PORT=3001", 3001},
        {"http://example.com:8080 and nothing else", std::nullopt},
        {"listening on port 7", std::nullopt},
        {"compiled successfully", std::nullopt},
    };
    for (const auto& [chunk, expected] : cases) {
        SCOPED_TRACE(chunk);
        EXPECT_EQ(ProcessPreviewRunner::parsePort(chunk), expected);
    }
}

TEST(ProcessPreviewRunner, PicksTheReadyPortFromTheScan)
{
    // The tree passed to readyPort below is {10, 11}, so the entry with pid 99 belongs to a
    // stranger. It comes first and answers HTTP, which would make it the choice if the pid were
    // not checked.
    const std::vector<PortInfo> scanned{
        {.port = 7000, .process = "other", .pid = 99, .label = std::nullopt, .isHTTP = true},
        {.port = 8000, .process = "python3", .pid = 10, .label = std::nullopt, .isHTTP = false},
        {.port = 8001, .process = "python3", .pid = 11, .label = std::nullopt, .isHTTP = true},
    };
    struct Case {
        const char* name;
        std::optional<std::int64_t> planPort;
        std::vector<PortInfo> ports;
        std::optional<std::int64_t> expected;
    };
    // Without HTTP on port 8001, the one entry that still answers HTTP is the stranger's 7000, so
    // the choice has to fall back to the tree's first port, 8000.
    std::vector<PortInfo> noHTTP = scanned;
    noHTTP[2].isHTTP = false;
    // Going down the cases, the choice falls from the plan's port to the tree's first HTTP port,
    // then to the tree's first port, then to none. A plan port of 9999 that nobody listens on is
    // passed over, and 8001 is chosen as if there were no plan port.
    const Case cases[] = {
        {"the plan's port", 8001, scanned, 8001},
        {"the first answering HTTP", std::nullopt, scanned, 8001},
        {"the plan's port not among them", 9999, scanned, 8001},
        {"the first of the tree", std::nullopt, noHTTP, 8000},
        {"nothing of the tree", std::nullopt, {scanned[0]}, std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(ProcessPreviewRunner::readyPort(testCase.ports, {10, 11}, testCase.planPort), testCase.expected);
    }
}

TEST(ProcessPreviewRunner, StartsDetectedFlaskAndFastAPIApps)
{
    struct Case {
        const char* name;
        Files files;
        const char* kind;
        const char* answer;
    };
    // FastAPI sends a returned string as JSON, so its expected answer includes the quotation
    // marks, while Flask sends the bare text.
    const Case cases[] = {
        {"flask",
         {{"app.py", "from flask import Flask\napp = Flask(__name__)\n\n@app.route('/')\ndef index():\n"
                     "    return 'hello from flask'\n"}},
         "flask", "hello from flask"},
        {"fastapi",
         {{"main.py", "from fastapi import FastAPI\napp = FastAPI()\n\n@app.get('/')\ndef index():\n"
                      "    return 'hello from fastapi'\n"}},
         "fastapi", "\"hello from fastapi\""},
    };
    // Both cases share one runner, so the Flask service is still running when FastAPI starts. The
    // project ids differ, which keeps their previews and logs apart.
    RunnerFixture fixture;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const fs::path root = fixture.project(testCase.files, testCase.name);
        const PreviewInfo info = fixture.start(testCase.name, root);
        EXPECT_EQ(info.kind, testCase.kind);
        EXPECT_EQ(info.path, "/");
        EXPECT_EQ(info.services, std::vector<std::string>{std::string(testCase.name) + " :" + std::to_string(info.port)});
        ASSERT_TRUE(info.command);
        // The port isn't known beforehand, so the command is checked against the reported one: the
        // port given to the server must be the port the preview names.
        EXPECT_TRUE(info.command->ends_with("--port " + std::to_string(info.port))) << *info.command;
        EXPECT_EQ(fetch(info.port), testCase.answer);

        // A second start finds it running and launches nothing.
        EXPECT_EQ(fixture.start(testCase.name, root), info);
        // A launch logs its command as "[flask] $ ..." or the like, so a single "] $ " in the log
        // stands for a single launch.
        EXPECT_EQ(occurrences(fixture.logs(testCase.name), "] $ "), 1u);
    }
}

TEST(ProcessPreviewRunner, FindsASilentServerByThePortScan)
{
    RunnerFixture fixture;
    // Binding to port 0 lets the system choose, and the script prints nothing, so the port can't
    // be read from its output. It goes to port.txt instead, a relative path that lands in the
    // project's folder because the service runs there.
    const fs::path root = fixture.project({{"server.py",
        "import http.server\n"
        "server = http.server.HTTPServer(('127.0.0.1', 0), http.server.SimpleHTTPRequestHandler)\n"
        "open('port.txt', 'w').write(str(server.server_address[1]))\n"
        "server.serve_forever()\n"}});
    const PreviewInfo info = fixture.start("silent", root);
    EXPECT_EQ(std::to_string(info.port), TestSupport::readFile(root / "port.txt"));
    EXPECT_EQ(info.kind, "python");
    EXPECT_EQ(info.services, std::vector<std::string>{"project :" + std::to_string(info.port)});
}

TEST(ProcessPreviewRunner, RunsConfiguredCommandsOnlyOnceApproved)
{
    RunnerFixture fixture;
    // The port has to be known before the configuration is written, as it is part of the file and
    // therefore of the digest that gets approved.
    const TestSupport::ClosedPort reserved(TestSupport::ClosedPort::Sharing::ForOwnServer);
    const std::int64_t port = reserved.port();
    // The exec puts Python in the place of the login shell. The shell expands $PORT, whose value
    // comes from the service's "port" entry.
    const fs::path root = fixture.project({{".ambrel/preview.json",
        configuration("exec python3 -m http.server --bind 127.0.0.1 $PORT", R"({"port":)" + std::to_string(port) + "}")}});

    const RPCErrorInfo refused = fixture.startFailure("configured", root);
    EXPECT_EQ(refused, RPCErrorInfo(Code::Forbidden, std::string(ProcessPreviewRunner::approvalNeeded)));
    // An empty log shows that the refused start launched nothing.
    EXPECT_EQ(fixture.logs("configured"), "");
    auto pending = fixture.pending();
    ASSERT_EQ(pending.size(), 1u);
    // An independent tool computes the expected digest over the file's raw bytes. Its output
    // begins with 64 hexadecimal digits followed by the file's name, hence the cut at 64 below.
    auto digest = Platform::runProcessToCompletion(
        {.executable = "/usr/bin/sha256sum", .arguments = {(root / ".ambrel/preview.json").string()}});
    EXPECT_EQ(pending[0].digest, digest.standardOutput.substr(0, 64));
    EXPECT_EQ(pending[0].projectId, "configured");
    // The pending entry shows the command as written, with $PORT not expanded, and the folder it
    // would run in.
    EXPECT_EQ(pending[0].commands,
              (std::vector<PreviewCommand>{{"exec python3 -m http.server --bind 127.0.0.1 $PORT", root}}));

    // Asking again keeps one entry.
    fixture.startFailure("configured", root);
    EXPECT_EQ(fixture.pending().size(), 1u);

    // An approval names both the folder and the digest, here taken straight from the pending
    // entry, and it also removes that entry from the list.
    fixture.context.call(fixture.runner->strand(), fixture.runner->approve(pending[0].folder, pending[0].digest));
    EXPECT_TRUE(fixture.pending().empty());
    // The approvals decide which commands may run, so just the owner may read or write the file.
    EXPECT_EQ(TestSupport::permissionsOf(fixture.folder.path() / "preview-approvals.json"), 0600u);
    const PreviewInfo info = fixture.start("configured", root);
    EXPECT_EQ(info.port, port);
    EXPECT_EQ(info.kind, "custom");
    EXPECT_EQ(fetch(port).empty(), false);
    // A start that finds the service running returns the existing preview, so the service has to
    // be gone before the changed file can be put to the test.
    fixture.stop("configured");

    // One changed byte asks again.
    std::string bytes = TestSupport::readFile(root / ".ambrel/preview.json");
    // The last byte is the closing brace. It becomes a space and a new brace follows, so "]}"
    // turns into "] }": the JSON means the same, but the digest differs.
    bytes.back() = ' ';
    bytes += "}";
    writeFiles(root, {{".ambrel/preview.json", bytes}});
    EXPECT_EQ(fixture.startFailure("configured", root).code, Code::Forbidden);
    pending = fixture.pending();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_NE(pending[0].digest, digest.standardOutput.substr(0, 64));

    // Declining approves nothing.
    fixture.context.call(fixture.runner->strand(), fixture.runner->decline(pending[0].folder, pending[0].digest));
    EXPECT_TRUE(fixture.pending().empty());
    EXPECT_EQ(fixture.startFailure("configured", root).code, Code::Forbidden);
}

TEST(ProcessPreviewRunner, ReportsFailures)
{
    // The approved flag is set for the cases that bring their own .ambrel/preview.json. Plans
    // detected from the project's files run without an approval.
    struct Case {
        const char* name;
        Files files;
        bool approved;
        int rounds;
        std::optional<Code> code; // Absent: the start succeeds.
        std::string message;      // The message's beginning, or the warning.
    };
    // The two server.py scripts mention serve_forever in a comment and never open a port. With
    // eight rounds of 50 ms the wait is 0.4 seconds, which the message gives as 0 seconds. The two
    // pnpm cases differ in node_modules: if it exists, the missing tool is reported directly; if
    // not, the installation runs first and fails. A failing side service or pre-start command
    // leaves the static site's preview usable and becomes a warning, while the same database
    // failure in the service to be opened is an error.
    const Case cases[] = {
        {"exits at once", {{"server.py", "import sys\nsys.exit(3)  # serve_forever\n"}}, false, 400, Code::InternalError,
         "The service exited after starting\n[project] $ python3 server.py\n"},
        {"never listens", {{"server.py", "import time\ntime.sleep(60)  # serve_forever\n"}}, false, 8, Code::Timeout,
         "The service didn't start within 0 seconds\n"},
        {"pnpm not on the path",
         {{"package.json", R"({"scripts":{"dev":"vite"}})"}, {"pnpm-lock.yaml", ""}, {"node_modules/", ""}}, false, 400,
         Code::Unavailable, "pnpm wasn't found; install it on the Mac first"},
        {"failing setup", {{"package.json", R"({"scripts":{"dev":"vite"}})"}, {"pnpm-lock.yaml", ""}}, false, 400,
         Code::InternalError, "Installing dependencies failed\n[project] $ pnpm install\npnpm: not found\n"},
        {"a side service that cannot reach its database",
         {{".ambrel/preview.json",
           R"({"services":[{"name":"api","command":"echo 'Error: connect ECONNREFUSED 127.0.0.1:5432'; exit 1","open":false},)"
           R"({"name":"site","cwd":"site"}]})"},
          {"site/index.html", "<p>site</p>"}},
         true, 400, std::nullopt, "api\xEF\xBC\x9A" + postgresAdvice},
        {"an opening service that cannot reach its database",
         {{".ambrel/preview.json", configuration("echo 'Error: connect ECONNREFUSED 127.0.0.1:5432'; exit 1")}}, true,
         400, Code::InternalError, postgresAdvice + "\n\n[project] $ /bin/bash -lc echo"},
        {"a failing pre-start command",
         {{".ambrel/preview.json", R"({"before":["exit 1"],"services":[{"cwd":"site"}]})"}, {"site/index.html", "<p>"}},
         true, 400, std::nullopt, "Pre-start command failed: exit 1"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A new fixture for each case, because the number of rounds is set at creation and the
        // cases reuse the same project id and folder name.
        RunnerFixture fixture(testCase.rounds);
        const fs::path root = fixture.project(testCase.files);
        if (testCase.approved)
            fixture.approve(root);
        if (!testCase.code) {
            const PreviewInfo info = fixture.start("project", root);
            // In the cases that succeed, the site that opens is a plain folder with an index.html,
            // served without a command of its own.
            EXPECT_EQ(info.kind, "static");
            EXPECT_EQ(info.warning, testCase.message);
            continue;
        }
        const RPCErrorInfo error = fixture.startFailure("project", root);
        EXPECT_EQ(error.code, *testCase.code);
        // Only the beginning is compared, since output of the process may follow it. The warning
        // above is compared whole.
        EXPECT_TRUE(error.message.starts_with(testCase.message)) << error.message;
        // A failed start leaves no log behind; the output is carried by the error's message
        // instead.
        EXPECT_EQ(fixture.logs("project"), "");
    }
}

TEST(ProcessPreviewRunner, StopEndsTheWholeTreeChildrenFirst)
{
    RunnerFixture fixture;
    // The marker's path serves twice: the server creates the file when it is terminated, and pgrep
    // finds this test's server by the path in its command line.
    const fs::path marker = fixture.folder.path() / "terminated";
    const fs::path root = fixture.project({{".ambrel/preview.json",
        configuration("exec " + python() + " " + TestSupport::fixturePath("preview/forking-server.py").string() + " "
                      + marker.string())}});
    fixture.approve(root);
    const PreviewInfo info = fixture.start("tree", root);
    ASSERT_GT(info.port, 0);
    // Has to run before the stop, while the server can still be found. Several processes may share
    // the command line, so the first id listed is taken as the leader, whose id is also that of
    // the process group checked below.
    auto leader = Platform::runProcessToCompletion(
        {.executable = "/usr/bin/pgrep", .arguments = {"-f", "forking-server.py " + marker.string()}, .timeout = std::chrono::seconds(5)});
    const std::string leaderId = leader.standardOutput.substr(0, leader.standardOutput.find('\n'));
    ASSERT_FALSE(leaderId.empty());

    fixture.stop("tree");
    ASSERT_TRUE(eventually([&] { return fs::exists(marker); }));
    // The server's record of the order in which the processes ended: the children had to be gone
    // before their parent was told to stop.
    EXPECT_EQ(TestSupport::readFile(marker), "children-first\n");

    // The group's members ignore SIGTERM; the grace ends them. Zombies left to init don't count.
    auto alive = [&] {
        auto result = Platform::runProcessToCompletion({.executable = "/usr/bin/pgrep",
            .arguments = {"-g", leaderId, "-r", "D,R,S,T,t"}, .timeout = std::chrono::seconds(5)});
        return result.standardOutput;
    };
    EXPECT_TRUE(eventually([&] { return alive().empty(); })) << alive();

    // The line the service printed after the stop reaches no project, not even a new one.
    fixture.start("tree", root, "page.html");
    EXPECT_EQ(fixture.logs("tree").find("late output"), std::string::npos);
}

TEST(ProcessPreviewRunner, BoundsTheLogInCharacters)
{
    RunnerFixture fixture;
    // Not there at first. The server is given this path and holds back its second burst of output
    // until the file appears, so the log can be inspected in between.
    const fs::path go = fixture.folder.path() / "go";
    const std::string command
        = "exec " + python() + " " + TestSupport::fixturePath("preview/chatty-server.py").string() + " " + go.string();
    const fs::path root = fixture.project({{".ambrel/preview.json", configuration(command)}});
    fixture.approve(root);
    fixture.start("chatty", root);

    using Foundation::UnicodeText::characterCount;
    ASSERT_TRUE(eventually([&] { return fixture.logs("chatty").find("PHASE1END") != std::string::npos; }));
    // More bytes than the limit, fewer characters: nothing is cut.
    std::string log = fixture.logs("chatty");
    // The letter takes two bytes in UTF-8, so 20000 of them are 40000 bytes. Finding them all, and
    // the command line still at the front, shows that the limit counts characters and not bytes.
    EXPECT_EQ(occurrences(log, "\u00e9"), 20000u);
    EXPECT_TRUE(log.starts_with("[project] $ /bin/bash -lc " + command + "\nReady at http://127.0.0.1:"));

    std::ofstream(go).put('\n');
    ASSERT_TRUE(eventually([&] { return fixture.logs("chatty").ends_with("FINISHED\n"); }));
    log = fixture.logs("chatty");
    // The end of the stream that must survive the cut: 10 + 15000 + 9 = 15019 characters.
    const std::string written = "PHASE1END\n" + std::string(15000, 'x') + "FINISHED\n";
    // The log can grow again after a cut, so its length lies between the two limits and isn't one
    // exact number.
    EXPECT_LE(characterCount(log), PreviewLog::maxCharacters);
    EXPECT_GE(characterCount(log), PreviewLog::keptCharacters);
    EXPECT_TRUE(log.ends_with(written));
    // The command line is gone from the front, which proves that a cut took place. A cut between
    // bytes could have left the second half of a letter here.
    EXPECT_TRUE(log.starts_with("\u00e9")) << "The cut falls between whole characters of the stream.";
}

TEST(ProcessPreviewRunner, SerialisesStartsOfOneProjectAcrossThreads)
{
    RunnerFixture fixture;
    // The sleep keeps the first start waiting long enough for the second to arrive while no port
    // is open yet.
    const fs::path root = fixture.project({{"server.py",
        "import http.server, time\n"
        "time.sleep(0.3)\n"
        "server = http.server.HTTPServer(('127.0.0.1', 0), http.server.SimpleHTTPRequestHandler)\n"
        "print('Serving on http://127.0.0.1:%d/' % server.server_address[1], flush=True)\n"
        "server.serve_forever()\n"}});
    // Goes around fixture.start, which would block until the first start had ended. The futures
    // let both be under way at once.
    auto first = asio::co_spawn(fixture.runner->strand(), fixture.runner->start("same", root, std::nullopt), asio::use_future);
    auto second = asio::co_spawn(fixture.runner->strand(), fixture.runner->start("same", root, std::nullopt), asio::use_future);
    ASSERT_EQ(first.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // Equal previews include equal ports. As the system picks a port for each server process, two
    // launches would have given different ones.
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(occurrences(fixture.logs("same"), "] $ "), 1u);

    // A static page of the project replaces the dead service's preview, its path encoded.
    fixture.stop("same");
    writeFiles(root, {{"docs/a b.html", "<p>"}});
    // In the reported path the space becomes %20 while the slash stays, so the path can be
    // appended to the address as it is.
    const PreviewInfo page = fixture.start("same", root, "docs/a b.html");
    EXPECT_EQ(page.path, "/docs/a%20b.html");
    EXPECT_EQ(page.kind, "static");
    EXPECT_EQ(page.services, std::vector<std::string>{"web :" + std::to_string(page.port)});
}

TEST(ProcessPreviewRunner, AFifoInOneProjectHoldsUpNoOtherStart)
{
    RunnerFixture fixture;
    // The empty .ambrel folder has to exist before the FIFO can be created inside it.
    const fs::path stuck = fixture.project({{".ambrel/", ""}, {"index.html", "<p>stuck</p>"}}, "stuck");
    // Opening a FIFO for reading normally blocks until a writer appears. These two stand where the
    // runner looks for its configuration and for package.json, so a plain read of either would
    // hang.
    const Fifo configuration(PreviewPlans::configurationFile(stuck));
    const Fifo package(stuck / "package.json");
    const fs::path other = fixture.project({{"index.html", "<p>other</p>"}}, "other");

    // Not waited for here, so that the other project's start has to get through while this one is
    // in progress.
    auto stuckStart = asio::co_spawn(fixture.runner->strand(), fixture.runner->start("stuck", stuck, std::nullopt),
        asio::use_future);
    const PreviewInfo otherInfo = fixture.start("other", other);
    EXPECT_EQ(otherInfo.kind, "static");
    EXPECT_EQ(fetch(otherInfo.port), "<p>other</p>");
    ASSERT_EQ(stuckStart.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // The start also ends for the project with the FIFOs: neither supplies a plan, and index.html
    // is served as a static page.
    EXPECT_EQ(stuckStart.get().kind, "static");
}

} // namespace ProcessPreviewRunnerTests
