/*
 * Sends tool requests to a session as its agent would and checks the reply, the timeline items and
 * the calls that reach the execution behind the iOS tools. ToolFixture builds the session and
 * hands it a ScriptedExecution, so no real component starts. call() waits for the reply, while
 * startCall() only queues the request, which lets a test first answer a question, release the
 * execution's opening or shut the session down. Items and record are read on the session's strand,
 * and the harness's context has to be run for a queued call to advance.
 */
#include "Ambrel/Sessions/AgentSession.hpp"

#include "Ambrel/Store/AmbrelMCP.hpp"
#include "Ambrel/Support/UnixSocketServer.hpp"
#include "Foundation/CodingError.hpp"
#include "AgentStartHarness.hpp"
#include "FakeExecution.hpp"
#include "SessionTestSupport.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>
#include <vips/vips8>

#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace AgentSessionToolsTests {

using namespace SessionTestSupport;
using Ambrel::Sessions::AgentSessionTestAccess;
using Ambrel::Store::ToolResponse;
using AmbrelProtocol::SessionStatus;
using AmbrelProtocol::TimelineBody;
using Foundation::JSONValue;

namespace {

ToolResponse failure(std::string text)
{
    return {std::move(text), true, std::nullopt};
}

// An execution whose tool calls answer the test's result, and whose opening for a turn waits
// until the test lets it through.
class ScriptedExecution : public FakeExecution {
public:
    ScriptedExecution(Setup setup, asio::any_io_executor executor)
        : FakeExecution(std::move(setup))
        , opened(std::make_shared<Platform::OneShot<int>>(std::move(executor)))
    {
    }
    asio::awaitable<void> resumeTurn() override
    {
        // Recorded before the wait, so a test can see that the opening has begun while it is still
        // held back.
        calls.push_back("resumeTurn");
        const int value = co_await opened->wait();
        static_cast<void>(value);
    }
    // Drops the arguments and returns whatever `result` holds when the call comes, so a test sets
    // `result` first.
    asio::awaitable<JSONValue> callTool(std::string name, JSONValue) override
    {
        calls.push_back("callTool " + name);
        co_return result;
    }

    std::shared_ptr<Platform::OneShot<int>> opened;
    JSONValue result = JSONValue::object({});
};

// A local session of a real project folder, whose files go to a folder of the test.
class ToolFixture {
public:
    // The factory captures `this` and adds to `made`, so the fixture has to stay in place while
    // the session may still call it. Each execution is released before it is returned, so its
    // opening holds nothing up; tests of the opening itself put in their own factory.
    ToolFixture()
    {
        std::filesystem::create_directories(projectFolder);
        harness.services.attachmentsDirectory = harness.folder.path() / "attachments";
        harness.services.makeExecution = [this](Ambrel::Execution::VMExecution::Setup setup) {
            auto execution = std::make_shared<ScriptedExecution>(std::move(setup), harness.context.get_executor());
            execution->opened->resume(0);
            made.push_back(execution);
            return execution;
        };
    }

    // Unless told otherwise, marks a turn as current, because the iOS tools refuse to work outside
    // one. The mark is set on the strand, like other changes to the session.
    std::shared_ptr<AgentSession> start(Ambrel::Store::SessionFile file = emptyFile(), bool inTurn = true)
    {
        session = harness.make(std::move(file), project(projectFolder.string()));
        if (inTurn)
            harness.onStrand(*session, [&] { AgentSessionTestAccess::setCurrentTurn(*session, "turn-1"); });
        return session;
    }

    void write(const std::filesystem::path& file, const std::string& content)
    {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << content;
    }

    // Sends the session's own token, so the request passes the token check. A tool that waits for
    // the user would not come back from here; use startCall() for it.
    ToolResponse call(std::string tool, const std::string& arguments)
    {
        Ambrel::Store::ToolRequest request{sessionId, std::move(tool), JSONValue::parse(arguments), session->sessionToken()};
        return harness.run(session->handleToolRequest(std::move(request)));
    }

    std::future<ToolResponse> startCall(std::string tool, const std::string& arguments)
    {
        Ambrel::Store::ToolRequest request{sessionId, std::move(tool), JSONValue::parse(arguments), session->sessionToken()};
        return asio::co_spawn(harness.context, session->handleToolRequest(std::move(request)), asio::use_future);
    }

    std::vector<TimelineBody::Files> filesItems()
    {
        return harness.onStrand(*session, [&] {
            std::vector<TimelineBody::Files> found;
            for (const auto& item : session->items())
                if (const auto* files = std::get_if<TimelineBody::Files>(&item.body.value))
                    found.push_back(*files);
            return found;
        });
    }

    // Runs until an approval waits and returns its identifier.
    std::string waitingApproval()
    {
        // With 2000 rounds of up to 1 ms each, a decision that does not come ends in the exception
        // after some two seconds of running, not in a hanging test.
        for (int round = 0; round < 2000; ++round) {
            const auto found = harness.onStrand(*session, [&]() -> std::optional<std::string> {
                if (session->summary(AmbrelProtocol::AccessLevel::Full).pendingDecisions == 0)
                    return std::nullopt;
                // Takes the newest item to be the waiting one, so nothing may be added to the
                // timeline after the decision. Questions count as pending decisions too.
                return session->items().back().id;
            });
            if (found)
                return *found;
            harness.context.run_for(std::chrono::milliseconds(1));
        }
        throw std::runtime_error("no approval came");
    }

    // Declared first because projectFolder is built from its folder, and members are initialised
    // in the order of declaration.
    SessionHarness harness;
    const std::filesystem::path projectFolder = harness.folder.path() / "project";
    std::vector<std::shared_ptr<ScriptedExecution>> made;
    std::shared_ptr<AgentSession> session;
};

// Gives a file its size without writing that many bytes, which keeps the 50 MB cases quick.
// resize_file() needs an existing file, so the stream creates it; the braces make a temporary,
// where round brackets would be read as declaring a variable called `file`.
void sparseFile(const std::filesystem::path& file, std::uintmax_t size)
{
    std::ofstream{file};
    std::filesystem::resize_file(file, size);
}

std::string pngFile()
{
    static const bool started = VIPS_INIT("AgentSessionToolsTests") == 0;
    EXPECT_TRUE(started);
    // Adding 90 turns the pixels into floating point, so they are cast back to 8 bits. The width
    // of 960 is twice the 480 expected of the thumbnail.
    auto image = (vips::VImage::black(960, 200, vips::VImage::option()->set("bands", 3)) + 90).cast(VIPS_FORMAT_UCHAR);
    void* buffer = nullptr;
    std::size_t size = 0;
    image.write_to_buffer(".png", &buffer, &size);
    std::string bytes(static_cast<const char*>(buffer), size);
    // libvips allocated the buffer and leaves it to the caller, so it is freed with GLib's
    // function after the string has copied it.
    g_free(buffer);
    return bytes;
}

} // namespace

// Three files sent in a row share one files item, and its text stays the caption of the first
// call; the second caption is dropped. The third file is named by its absolute path, which is
// accepted without asking because it lies in the project.
TEST(AgentSessionSendFile, SendsProjectFilesAndGathersThemInOneItem)
{
    ToolFixture fixture;
    fixture.start();
    fixture.write(fixture.projectFolder / "build/log.txt", "done\n");
    fixture.write(fixture.projectFolder / "shot.png", pngFile());
    fixture.write(fixture.projectFolder / "LICENSE", "MIT");

    EXPECT_EQ(fixture.call("send_file", R"({"path":"build/log.txt","caption":"The log"})"),
        (ToolResponse{"Sent log.txt to the user's phone.", false, std::nullopt}));
    EXPECT_EQ(fixture.call("send_file", R"({"path":"shot.png","caption":"ignored"})").isError, false);
    EXPECT_EQ(fixture.call("send_file", R"({"path":")" + (fixture.projectFolder / "LICENSE").string() + R"("})").isError,
        false);

    const auto items = fixture.filesItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].text, "The log");
    ASSERT_EQ(items[0].attachments.size(), 3u);
    const auto& log = items[0].attachments[0];
    EXPECT_EQ(log.name, "log.txt");
    EXPECT_EQ(log.mimeType, "text/plain");
    EXPECT_EQ(log.size, 5);
    EXPECT_EQ(log.id.size(), 8u);
    // The recorded path is relative to the attachments folder: the session's identifier, then the
    // attachment's 8-character id, a dash and the file's name. Reading it back below shows that
    // the content was stored there.
    EXPECT_EQ(log.path, std::string(sessionId) + "/" + log.id + "-log.txt");
    EXPECT_FALSE(log.thumbnail);
    std::ifstream stored(fixture.harness.services.attachmentsDirectory / *log.path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), "done\n");
    const auto& image = items[0].attachments[1];
    EXPECT_EQ(image.mimeType, "image/png");
    ASSERT_TRUE(image.thumbnail);
    const auto jpeg = Foundation::base64Decode(*image.thumbnail).value();
    const auto thumbnail = vips::VImage::new_from_buffer(jpeg.data(), jpeg.size(), "");
    EXPECT_EQ(thumbnail.width(), 480);
    EXPECT_EQ(items[0].attachments[2].mimeType, "application/octet-stream");

    // Another item of the timeline in between starts a new files item.
    fixture.harness.onStrand(*fixture.session, [&] { fixture.session->addNotice("between", "info"); });
    EXPECT_EQ(fixture.call("send_file", R"({"path":"LICENSE"})").isError, false);
    EXPECT_EQ(fixture.filesItems().size(), 2u);
}

TEST(AgentSessionSendFile, RefusesWhatItCannotSend)
{
    ToolFixture fixture;
    fixture.start();
    std::filesystem::create_directories(fixture.projectFolder / "build");
    // The limit is decimal and inclusive: 50,000,000 bytes are sent, one byte more is refused.
    sparseFile(fixture.projectFolder / "big.bin", 50'000'001);
    sparseFile(fixture.projectFolder / "limit.bin", 50'000'000);
    // The link points at a file that can be sent on its own, so the refusal comes from its being a
    // link, not from the size or the target. The target is relative and is looked up from the
    // link's own folder.
    std::filesystem::create_symlink("limit.bin", fixture.projectFolder / "link.bin");
    struct Case {
        const char* arguments;
        ToolResponse expected;
    };
    const Case cases[] = {
        {R"({})", failure("`path` is required.")},
        {R"({"path":7})", failure("`path` is required.")},
        {R"({"path":"build"})", failure("File not found: build")},
        {R"({"path":"missing.txt"})", failure("File not found: missing.txt")},
        {R"({"path":"link.bin"})", failure("File not found: link.bin")},
        {R"({"path":"big.bin"})", failure("File is larger than 50 MB.")},
        {R"({"path":"limit.bin"})", {"Sent limit.bin to the user's phone.", false, std::nullopt}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.arguments);
        EXPECT_EQ(fixture.call("send_file", testCase.arguments), testCase.expected);
    }
    EXPECT_EQ(fixture.filesItems().size(), 1u);
}

// Every device of the session gets the file, so one from outside the project folder, also
// through a linked folder, is sent only when the user allows it.
TEST(AgentSessionSendFile, AsksBeforeSendingAFileFromOutsideTheProject)
{
    ToolFixture fixture;
    fixture.start();
    const auto outside = fixture.harness.folder.path() / "secrets";
    fixture.write(outside / "key", "secret");
    // Here the file itself is ordinary and a folder on the way to it is the link. The path looks
    // as if it were inside the project, so the check has to go by where it really leads.
    std::filesystem::create_symlink(outside, fixture.projectFolder / "linked");
    struct Case {
        std::string path;
        // Empty means that the user gives no answer and the turn is stopped while the approval
        // waits, which has to count as a refusal.
        std::optional<std::string> answer;
        ToolResponse expected;
    };
    const Case cases[] = {
        {(outside / "key").string(), "reject_once", failure("The user did not allow sending " + (outside / "key").string() + ".")},
        {"linked/key", std::nullopt, failure("The user did not allow sending linked/key.")},
        {"linked/key", "allow_once", {"Sent key to the user's phone.", false, std::nullopt}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.path);
        auto sent = fixture.startCall("send_file", R"({"path":")" + testCase.path + R"("})");
        const std::string approvalId = fixture.waitingApproval();
        fixture.harness.onStrand(*fixture.session, [&] {
            const auto& approval = std::get<TimelineBody::Approval>(fixture.session->items().back().body.value).item;
            EXPECT_EQ(approval.subject, testCase.path);
            EXPECT_EQ(fixture.session->record().status, SessionStatus::Waiting);
        });
        // The lambda captures the loop's locals by reference, so waitFor() must see it finished
        // before the next round. co_spawn keeps the lambda itself alive until then.
        auto answered = asio::co_spawn(fixture.session->strand(), [&]() -> asio::awaitable<void> {
            if (testCase.answer)
                fixture.session->answerDecision(approvalId, {*testCase.answer}, std::nullopt, "Phone");
            else
                co_await fixture.session->stopTurn();
        }, asio::use_future);
        fixture.harness.waitFor(answered);
        EXPECT_EQ(fixture.harness.waitFor(sent), testCase.expected);
    }
    const auto items = fixture.filesItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].attachments.size(), 1u);
}

TEST(AgentSessionSendFile, GatewaySessionsReadNoHostFiles)
{
    ToolFixture fixture;
    auto file = emptyFile();
    file.record.clientGatewayId = "gateway-1";
    fixture.start(file);
    fixture.write(fixture.projectFolder / "a.txt", "a");
    EXPECT_EQ(fixture.harness.run(fixture.session->handleToolRequest(
                  {sessionId, "send_file", JSONValue::parse(R"({"path":"a.txt"})"), fixture.session->sessionToken()})),
        failure("Unknown tool send_file"));
    // Calls sendFile() past the routing, which shows that it refuses gateway sessions by itself
    // and does not depend on handleToolRequest() turning the tool away.
    EXPECT_EQ(fixture.harness.run([&]() -> asio::awaitable<ToolResponse> {
        co_return co_await asio::co_spawn(
            fixture.session->strand(), fixture.session->sendFile(JSONValue::parse(R"({"path":"a.txt"})")), asio::use_awaitable);
    }()),
        failure("VM sessions cannot read host attachments."));
}

TEST(AgentSessionAsk, PutsTheQuestionAndWaitsForTheAnswer)
{
    ToolFixture fixture;
    fixture.start();
    EXPECT_EQ(fixture.call("ask_user", R"({"options":["Yes"]})"), failure("`question` is required."));
    // 200 characters are more than the alert takes: the item keeps the whole question, the alert
    // 160 characters and an ellipsis.
    const std::string question(200, 'q');
    // Options may be plain strings or objects. Of these four, the one with an empty label and the
    // one without a label are dropped, and the numbering starts after that, so `Yes` becomes o1
    // and `No` becomes o2.
    auto asked = fixture.startCall("ask_user",
        R"({"question":")" + question + R"(","options":[{"label":"","description":"x"},"Yes",{"label":"No","description":"Stop here"},{"description":"only"}]})");
    const std::string questionId = fixture.waitingApproval();
    fixture.harness.onStrand(*fixture.session, [&] {
        const auto& item = std::get<TimelineBody::Question>(fixture.session->items().back().body.value).item;
        EXPECT_EQ(item.question, question);
        EXPECT_EQ(item.options, (std::vector<AmbrelProtocol::OptionChoice>{{"o1", "Yes", std::nullopt}, {"o2", "No", "Stop here"}}));
        EXPECT_TRUE(item.allowsFreeText);
        EXPECT_FALSE(item.multiSelect);
        EXPECT_EQ(fixture.session->record().status, SessionStatus::Waiting);
    });
    const auto outputs = fixture.harness.drain();
    const auto decision = std::find_if(outputs.begin(), outputs.end(),
        [](const auto& output) { return std::holds_alternative<SessionOutput::Decision>(output.value); });
    ASSERT_NE(decision, outputs.end());
    const auto& announced = std::get<SessionOutput::Decision>(decision->value);
    EXPECT_EQ(announced.category, AmbrelProtocol::PushHint::Category::Question);
    EXPECT_EQ(announced.alert, (AmbrelProtocol::AlertContent{"Project \u00B7 The agent has a question",
                                   std::string(160, 'q') + "\u2026", sessionId, questionId, std::nullopt, std::nullopt}));
    fixture.harness.onStrand(*fixture.session, [&] { fixture.session->answerDecision(questionId, {"o2"}, {}, "Mac"); });
    EXPECT_EQ(fixture.harness.waitFor(asked), (ToolResponse{"The user chose: No", false, std::nullopt}));
}

TEST(AgentSessionTools, AnswersOnlyTheSessionsOwnAgent)
{
    ToolFixture fixture;
    fixture.start();
    const std::string inactive = "This session is no longer active in Ambrel.";
    std::string near = fixture.session->sessionToken();
    near.back() = near.back() == 'A' ? 'B' : 'A';
    // No token, an empty one, a near miss of the right length, and the near miss made one
    // character longer. All get the same answer, which does not say what was wrong with the token.
    const std::optional<std::string> tokens[] = {std::nullopt, "", near, near + "A"};
    for (const auto& token : tokens) {
        SCOPED_TRACE(token.value_or("none"));
        EXPECT_EQ(fixture.harness.run(fixture.session->handleToolRequest(
                      {sessionId, "ask_user", JSONValue::parse(R"({"question":"Hi?"})"), token})),
            failure(inactive));
    }
    EXPECT_EQ(fixture.call("draw", "{}"), failure("Unknown tool draw"));
    EXPECT_EQ(fixture.harness.onStrand(*fixture.session, [&] { return fixture.session->items().size(); }), 0u);
}

TEST(AgentSessionAutomation, RefusesOutsideATurnAndLocalVMTools)
{
    ToolFixture fixture;
    // `false` leaves the session without a turn. The turn set further down then makes the second
    // refusal come from the tool's name and not from the missing turn.
    fixture.start(emptyFile(), false);
    EXPECT_EQ(fixture.call("ios_environment", "{}"), failure("Tools require an active Ambrel turn."));
    fixture.harness.onStrand(*fixture.session, [&] { AgentSessionTestAccess::setCurrentTurn(*fixture.session, "t"); });
    EXPECT_EQ(fixture.call("vm_exec", R"({"command":"ls"})"), failure("Only iOS tools are exposed for local automation."));
    EXPECT_TRUE(fixture.made.empty());

    ToolFixture gateway;
    auto file = emptyFile();
    file.record.clientGatewayId = "gateway-1";
    file.record.executionWorkspace = workspaceBinding;
    // The session has a binding to a workspace, but it has expired. The iOS call must fail then
    // and not open a component on this machine, which the empty `made` confirms.
    file.record.executionExpired = true;
    gateway.start(file);
    EXPECT_EQ(gateway.call("ios_environment", "{}"),
        failure("The assigned Proxy execution is unavailable. No local fallback."));
    EXPECT_EQ(gateway.call("ask_user", R"({"question":"Hi?"})"), failure("Unknown tool ask_user"));
    EXPECT_TRUE(gateway.made.empty());
}

TEST(AgentSessionAutomation, ConcurrentFirstCallsShareOneLocalComponent)
{
    ToolFixture fixture;
    // Unlike the fixture's own factory, this one does not release the opening, so the first call
    // stays in resumeTurn() while the second arrives.
    fixture.harness.services.makeExecution = [&fixture](Ambrel::Execution::VMExecution::Setup setup) {
        auto execution = std::make_shared<ScriptedExecution>(std::move(setup), fixture.harness.context.get_executor());
        fixture.made.push_back(execution);
        return execution;
    };
    fixture.start();
    auto first = fixture.startCall("ios_environment", "{}");
    auto second = fixture.startCall("ios_simulator", "{}");
    // poll() runs what is ready without waiting and leaves the context stopped once it runs out of
    // work, hence the restart() in each round. Fifty rounds give both calls time to get as far as
    // they can with the opening held back.
    for (int round = 0; round < 50; ++round) {
        fixture.harness.context.restart();
        fixture.harness.context.poll();
    }
    ASSERT_EQ(fixture.made.size(), 1u);
    fixture.made[0]->opened->resume(0);
    EXPECT_EQ(fixture.harness.waitFor(first), (ToolResponse{"{}", false, std::nullopt}));
    EXPECT_EQ(fixture.harness.waitFor(second), (ToolResponse{"{}", false, std::nullopt}));
    EXPECT_EQ(fixture.call("ios_automation", "{}").isError, false);
    EXPECT_EQ(fixture.made.size(), 1u);
    const auto& setup = fixture.made[0]->setup;
    EXPECT_EQ(setup.gateway, std::string("local-ios-") + sessionId);
    ASSERT_TRUE(setup.localProject);
    EXPECT_EQ(setup.localProject->path, fixture.projectFolder.string());
    // One resumeTurn for three calls: the second shared the first one's opening, and the third,
    // made later, found the component open.
    EXPECT_EQ(fixture.made[0]->calls, (std::vector<std::string>{"resumeTurn", "callTool ios_environment",
                                          "callTool ios_simulator", "callTool ios_automation"}));
}

TEST(AgentSessionAutomation, AComponentThatOpensAfterTheShutdownIsClosed)
{
    ToolFixture fixture;
    fixture.harness.services.makeExecution = [&fixture](Ambrel::Execution::VMExecution::Setup setup) {
        auto execution = std::make_shared<ScriptedExecution>(std::move(setup), fixture.harness.context.get_executor());
        fixture.made.push_back(execution);
        return execution;
    };
    fixture.start();
    auto call = fixture.startCall("ios_environment", "{}");
    for (int round = 0; round < 50; ++round) {
        fixture.harness.context.restart();
        fixture.harness.context.poll();
    }
    ASSERT_EQ(fixture.made.size(), 1u);
    auto shutdown = asio::co_spawn(fixture.session->strand(), fixture.session->shutdown(), asio::use_future);
    // The shutdown has to end while the opening is still held back; only afterwards is the
    // component released. It must end up closed, and the waiting call gets an error without
    // reaching callTool.
    fixture.harness.waitFor(shutdown);
    fixture.made[0]->opened->resume(0);
    EXPECT_TRUE(fixture.harness.waitFor(call).isError);
    EXPECT_TRUE(fixture.made[0]->closed);
    EXPECT_EQ(fixture.made[0]->calls, (std::vector<std::string>{"resumeTurn", "close"}));
}

TEST(AgentSessionAutomation, ResultsBecomeToolResponses)
{
    struct Case {
        const char* tool;
        const char* result;
        ToolResponse expected;
    };
    // An exitCode counts as a failure when it is a number other than 0, and the result's text is
    // still handed on: 2 fails, the string `2` does not, and 1e300 does although it fits no
    // integer type. An imageBase64 becomes a text part and a JPEG part, with a standing text when
    // the result brings none.
    const Case cases[] = {
        {"ios_automation", R"({"exitCode":0,"log":"a/b"})", {R"({"exitCode":0,"log":"a\/b"})", false, std::nullopt}},
        {"ios_automation", R"({"exitCode":2})", {R"({"exitCode":2})", true, std::nullopt}},
        {"ios_automation", R"({"exitCode":"2"})", {R"({"exitCode":"2"})", false, std::nullopt}},
        {"ios_automation", R"({"exitCode":1e300})", {R"({"exitCode":1e+300})", true, std::nullopt}},
        {"ios_simulator", R"({"imageBase64":"/9j/"})",
         {"iOS Simulator screenshot", false,
          JSONValue::parse(R"([{"type":"text","text":"iOS Simulator screenshot"},
                               {"type":"image","mimeType":"image/jpeg","data":"/9j/"}])")}},
        {"ios_simulator", R"({"imageBase64":"/9j/","text":"Home"})",
         {"Home", false,
          JSONValue::parse(R"([{"type":"text","text":"Home"},{"type":"image","mimeType":"image/jpeg","data":"/9j/"}])")}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.result);
        ToolFixture fixture;
        fixture.start();
        // The first call makes the component; its result is then set for the next.
        fixture.call("ios_environment", "{}");
        ASSERT_EQ(fixture.made.size(), 1u);
        fixture.made[0]->result = JSONValue::parse(testCase.result);
        const ToolResponse response = fixture.call(testCase.tool, "{}");
        EXPECT_EQ(response.isError, testCase.expected.isError);
        EXPECT_EQ(response.content, testCase.expected.content);
        // With structured content the text is plain and compared as it is. Otherwise it is JSON,
        // compared as a value, so that 1e300 and 1e+300 agree. Parsed, `a\/b` equals `a/b`, so the
        // escaping needs the separate check on the raw text below.
        if (testCase.expected.content)
            EXPECT_EQ(response.text, testCase.expected.text);
        else
            EXPECT_EQ(JSONValue::parse(response.text), JSONValue::parse(testCase.expected.text));
        EXPECT_EQ(response.text.find("a/b"), std::string::npos) << "the solidus is escaped as the bridge writes it";
    }
}

// The bridge's forwarding against the application's socket, served on two threads by a
// router written as the application's tool handler routes: unknown sessions and lines that do
// not decode are answered as inactive.
TEST(AgentSessionTools, ServesTheBridgeOverTheSocket)
{
    ToolFixture fixture;
    const auto session = fixture.start();
    // The socket server has its own context, run by the two threads below, while the session stays
    // on the harness's context, which the test runs. A request crosses from one to the other and
    // back.
    asio::io_context serving;
    auto work = asio::make_work_guard(serving);
    const auto socketPath = fixture.harness.folder.path() / "mcp.sock";
    Ambrel::Support::UnixSocketServer server(serving.get_executor(), [&](std::string line) -> asio::awaitable<std::string> {
        Ambrel::Store::ToolRequest request;
        try {
            request = Ambrel::Store::decodeToolRequest(line);
        } catch (const Foundation::DecodeError&) {
            co_return Ambrel::Store::toolMessageLine(failure("This session is no longer active in Ambrel."));
        }
        if (request.sessionId != session->id())
            co_return Ambrel::Store::toolMessageLine(failure("This session is no longer active in Ambrel."));
        const ToolResponse response = co_await session->handleToolRequest(std::move(request));
        co_return Ambrel::Store::toolMessageLine(response);
    });
    server.start(socketPath);
    std::thread threads[2];
    for (auto& thread : threads)
        thread = std::thread([&serving] { serving.run(); });

    const JSONValue askArguments = JSONValue::parse(R"({"question":"Tabs?","options":[{"label":"Yes"},{"label":"No"}]})");
    // forward() blocks until the reply has come over the socket, so it gets a thread of its own
    // and this one stays free to run the harness's context.
    auto asked = std::async(std::launch::async, [&] {
        return Ambrel::Store::AmbrelMCP::forward({sessionId, "ask_user", askArguments, session->sessionToken()}, socketPath);
    });
    const std::string questionId = fixture.waitingApproval();
    fixture.harness.onStrand(*session, [&] { session->answerDecision(questionId, {"o1"}, {}, "Phone"); });
    while (asked.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        fixture.harness.context.run_for(std::chrono::milliseconds(1));
    EXPECT_EQ(asked.get(), (ToolResponse{"The user chose: No", false, std::nullopt}));

    const std::string inactive = "This session is no longer active in Ambrel.";
    // This thread blocks in forward() without running the harness's context, so both refusals have
    // to come about without it.
    EXPECT_EQ(Ambrel::Store::AmbrelMCP::forward({sessionId, "ask_user", askArguments, "wrong"}, socketPath), failure(inactive));
    EXPECT_EQ(Ambrel::Store::AmbrelMCP::forward({"other", "ask_user", askArguments, session->sessionToken()}, socketPath),
        failure(inactive));

    // stop() makes run() return even with the server still listening. The threads are joined
    // before the locals go, since the handler uses the session by reference.
    work.reset();
    serving.stop();
    for (auto& thread : threads)
        thread.join();
}

} // namespace AgentSessionToolsTests
