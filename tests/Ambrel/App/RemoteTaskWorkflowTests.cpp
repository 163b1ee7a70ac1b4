/*
 * Drives the sending side of the remote workflow against the loopback Proxy: new tasks,
 * follow-ups, rewinds and edits, and messages that could not go out. A send on a bound project
 * syncs it first, then delivers the prompt, then reads the session back, and the tests check that
 * order in the gateway's log. The later tests follow remote-outbox.json, where a message waits
 * with its sent flag until it is delivered or taken back. One rule joins them: a message whose
 * delivery is in doubt is not sent again, while one known not to have left can go later, once its
 * obstacle is gone.
 */
#include "Ambrel/App/AppModel.hpp"

#include "Ambrel/Store/AgentSettingsMemory.hpp"
#include "AppModelTestAccess.hpp"
#include "AsyncTestSupport.hpp"
#include "CommandOutput.hpp"
#include "RemoteTaskHarness.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace RemoteTaskWorkflowTests {

using namespace RemoteTaskHarness;
using Ambrel::App::AppModelTestAccess;
using AmbrelProtocol::OptionChoice;
using AmbrelProtocol::SessionSetting;
using SyncHarness::refusalOf;
using TestSupport::writeFile;
using Ambrel::App::RemoteTaskWorkflow;
using Code = RPCErrorInfo::Code;

namespace {

// The status a session ends with after a delivery, whether the message was a new task, a follow-up
// or one held for a time.
constexpr const char* delivered
    = "Directory synchronized \u00b7 Task sent to Proxy. Changes will sync back when the task finishes.";
// Ends in a space because the cause is appended to it: with a dropped answer the whole error ends
// in "before sending again. The Mac didn't answer in time". The sentence for an edit is built the
// same way.
constexpr const char* unconfirmed
    = "Could not confirm task delivery or status. Check the conversation on Proxy before sending again. ";
constexpr const char* editUnconfirmed = "Could not confirm the edit. Refresh the conversation before another action. "
                                        "It will not be sent again automatically. ";
constexpr const char* outsideFolder
    = "Attached files must belong to the selected workspace. Choose their project folder first.";
constexpr const char* noFolder = "Choose a local project folder to send file references to Proxy.";

PromptInput message(std::string text, std::vector<std::string> files = {})
{
    // files stays unset without mentions, as opposed to set and empty. Each path is given as the
    // test wrote it and the name is its last part: "/tmp/x.txt" gets the name "x.txt" and counts
    // as a file, not a folder.
    PromptInput input;
    input.text = std::move(text);
    if (!files.empty()) {
        input.files.emplace();
        for (std::string& path : files)
            input.files->push_back(PromptInput::FileMention{path, fs::path(path).filename().string(), false});
    }
    return input;
}

SessionSetting setting(std::string id, std::optional<std::string> category, std::string value,
    std::vector<std::string> options)
{
    // The id is copied before it is moved into the name, so these two lines cannot change places.
    // Each option string fills both leading fields of its choice.
    SessionSetting made;
    made.id = id;
    made.name = std::move(id);
    made.category = std::move(category);
    made.value = std::move(value);
    for (std::string& option : options)
        made.options.push_back(OptionChoice{option, option, std::nullopt});
    return made;
}

std::string proxyAgentKey(const std::string& proxy = SyncHarness::proxyID)
{
    // Remembered settings are kept per Proxy and agent. With "none" as the Proxy the key is
    // "proxy.none.claude", the one read when no pairing exists.
    return "proxy." + proxy + ".claude";
}

std::vector<std::string> tail(const std::vector<std::string>& log, std::size_t count)
{
    // The smaller of count and size keeps the iterator inside the log: asking for four of two
    // entries gives both. The order of the log is kept.
    return std::vector<std::string>(log.end() - static_cast<std::ptrdiff_t>(std::min(count, log.size())), log.end());
}

asio::awaitable<AmbrelProtocol::ProjectSyncResult> registered(SyncHarness::ProjectSyncRequest)
{
    // Answers a registration with the fixed project id and does not ask the store, so the
    // session.create that follows is expected to carry project-1.
    AmbrelProtocol::ProjectSyncResult result;
    result.projectId = projectID;
    co_return result;
}

} // namespace

TEST(RemoteTaskWorkflow, SendsANewTaskOnceAfterRegisteringItsFolderAndAppliesRememberedSettings)
{
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture rig(executor);
        AppModel& model = rig.model;
        rig.gateway->answers[Operation::Register] = registered;
        writeFile(rig.remote() / "from-proxy.txt", "proxy side\n");
        // The record is changed in the rig and then set in the model, which otherwise keeps the
        // copy it got when the fixture was built.
        rig.host.agentSettings = std::map<std::string, std::vector<SessionSetting>>{{"claude",
            {setting("model", "model", "sonnet", {"sonnet", "opus"}), setting("mode", "mode", "ask", {"ask", "plan"})}}};
        AppModelTestAccess::remoteHost(model).set(rig.host);
        // The remembered opus differs from the Proxy's current sonnet, so one session.setConfig is
        // due. The mode setting is offered too but is not one of those carried over, so it has to
        // cause no request.
        Ambrel::Store::rememberAgentSetting(rig.fixture.harness.defaults, proxyAgentKey(), "model", "opus");
        // The test makes neither "new" nor "app", so the folder has to come into being on the way
        // to the sync.
        const fs::path folder = rig.folder.path() / "new" / "app";

        std::optional<std::string> created;
        std::vector<std::string> logWhenCreated;
        // The callback notes the log at the moment it runs, which makes its place in the sequence
        // testable afterwards.
        auto starting = model.remoteTaskWorkflow().startRemoteTask(folder, std::nullopt, "claude", message("Fix the build"), std::nullopt,
            [&](const std::string& id) {
                created = id;
                logWhenCreated = rig.workflowLog();
            });
        co_await rig.fixture.onMain(std::move(starting));

        EXPECT_EQ(created, "session-1");
        const auto log = rig.workflowLog();
        EXPECT_GE(log.size(), 6u);
        // The ASSERT macros of gtest return with a plain return, which a coroutine does not allow.
        // The test therefore leaves by co_return before log.at(1) and the entries after it are
        // read.
        if (log.size() < 6)
            co_return;
        EXPECT_EQ(log.front(), "project.sync register");
        EXPECT_EQ(log.at(1), "project.sync manifest");
        // Everything between the registration and the last four entries has to belong to the sync.
        // With six entries the loop looks at index 1 alone, since 1 + 4 < 6 holds and 2 + 4 < 6
        // does not; with eight it looks at 1, 2 and 3.
        for (std::size_t index = 1; index + 4 < log.size(); ++index)
            EXPECT_EQ(log[index].rfind("project.sync ", 0), 0u) << log[index];
        EXPECT_EQ(tail(log, 4),
            (std::vector<std::string>{"session.create", "session.setConfig", "session.prompt", "session.sync"}));
        // The caller hears of the session after its settings were applied and before the prompt
        // goes out: setConfig is the last entry at that point.
        EXPECT_EQ(tail(logWhenCreated, 1), std::vector<std::string>{"session.setConfig"});

        // Named by the kept message, which a try after a stop would name again.
        auto create = rig.paramsOf(RPCMethod::SessionCreate).at(0);
        EXPECT_EQ(create["creationId"]->stringValue().value_or("").rfind("pending-", 0), 0u);
        EXPECT_EQ(create["agentId"]->stringValue(), "claude");
        EXPECT_EQ(create["projectId"]->stringValue(), "project-1");
        EXPECT_EQ(rig.paramsOf(RPCMethod::SessionSetConfig).at(0).compactString(),
            R"({"configId":"model","sessionId":"session-1","value":"opus"})");
        const auto prompt = rig.paramsOf(RPCMethod::SessionPrompt).at(0);
        // The prompt carries an operation id of its own. Its text is new for each run, so the
        // length is checked in its place; a missing id would give 0.
        EXPECT_EQ(prompt["operationId"].value_or(JSONValue(nullptr)).stringValue().value_or("").size(), 36u);
        EXPECT_EQ(rig.paramsOf(RPCMethod::SessionSync).at(0).compactString(),
            R"({"afterRev":0,"sessionId":"session-1"})");

        EXPECT_EQ(model.remoteTasks().remoteTaskStatus.get().at("session-1"), delivered);
        EXPECT_FALSE(model.remoteTasks().remoteTaskErrors.get().contains("session-1"));
        EXPECT_FALSE(model.remoteTasks().preparingRemoteTask.get());
        // The read-back showed the session Running, so nothing is due to come back yet.
        EXPECT_FALSE(model.remoteTasks().remoteAutoSyncTask.get());
        // Read from the file and not from memory, to show that the mark was saved. The outer list
        // has one entry for the one binding, the inner one its pending session.
        EXPECT_EQ(TestSupport::commandOutput(
                      "jq -c '[.[] | .pendingSessions]' '" + rig.synchronizer().stateFile().string() + "'"),
            "[[\"session-1\"]]\n");
        // Delivery alone does not take the message out of the pending map; it is still there to be
        // shown with the session.
        const auto pending = model.remoteTasks().pendingRemoteMessages.get();
        EXPECT_TRUE(pending.contains("session-1"));
        if (!pending.contains("session-1"))
            co_return;
        EXPECT_EQ(pending.at("session-1").input.text, "Fix the build");
        EXPECT_EQ(pending.at("session-1").id.rfind("pending-", 0), 0u);
        // The prefix "pending-" has 8 characters and 36 follow it, 44 in all.
        EXPECT_EQ(pending.at("session-1").id.size(), 44u);
        EXPECT_EQ(Ambrel::Store::lastSelectedAgent(rig.fixture.harness.defaults,
                      std::string("proxy.") + SyncHarness::proxyID),
            "claude");
        // The sync before the prompt works both ways, so the new local folder also gets what the
        // project already had on the Proxy.
        EXPECT_EQ(TestSupport::readFile(folder / "from-proxy.txt"), "proxy side\n");
        co_await rig.fixture.shutDownSessions();
    });
}

TEST(RemoteTaskWorkflow, ADroppedReadBackIsNeverResentAndSuspendsThePullBackUntilTheSessionRunsAgain)
{
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture rig(executor);
        AppModel& model = rig.model;
        rig.bindProject();
        // The prompt gets through, but the read-back after it brings no answer. The model then
        // cannot tell a running task from a lost one, and that doubt is what this test is about.
        rig.gateway->droppedAnswers = {RPCMethod::SessionSync};

        auto starting = refusalOf(model.remoteTaskWorkflow().startRemoteTask(
            std::nullopt, std::string(projectID), "claude", message("Add tests"), std::nullopt, {}));
        const auto failure = co_await rig.fixture.onMain(std::move(starting));
        EXPECT_TRUE(failure);
        if (!failure)
            co_return;
        EXPECT_EQ(failure->code, Code::Unavailable);
        EXPECT_EQ(failure->message, std::string(unconfirmed) + "The Mac didn't answer in time");
        EXPECT_EQ(model.remoteTasks().remoteTaskErrors.get().at("session-1"), failure->message);
        // The session is marked pending, since its task may have changed files on the Proxy, and
        // suspended at the same time, since its state is in doubt. The mark alone would let the
        // next Idle report start a pull.
        EXPECT_EQ(model.remoteTasks().failedAutoPulls.get(), std::set<std::string>{"session-1"});
        EXPECT_EQ(rig.paramsOf(RPCMethod::SessionPrompt).size(), 1u);
        EXPECT_EQ(rig.pendingSessions(), std::vector<std::string>{"session-1"});
        EXPECT_FALSE(model.remoteTasks().preparingRemoteTask.get());

        // The task ends on the Proxy: suspended, it is not pulled back.
        rig.gateway->calls.clear();
        co_await rig.report(summaryOf("session-1", SessionStatus::Idle));
        co_await rig.settle();
        EXPECT_TRUE(rig.gateway->operations().empty());
        EXPECT_EQ(rig.pendingSessions(), std::vector<std::string>{"session-1"});

        // Seen running again, it gets a fresh chance, taken once it stops.
        co_await rig.report(summaryOf("session-1", SessionStatus::Running));
        // The suspension is lifted as soon as Running arrives, but the pull itself has to wait for
        // the next Idle report, as the empty list of operations below shows.
        EXPECT_TRUE(model.remoteTasks().failedAutoPulls.get().empty());
        co_await rig.settle();
        EXPECT_TRUE(rig.gateway->operations().empty());
        co_await rig.report(summaryOf("session-1", SessionStatus::Idle));
        co_await rig.settle();
        // Nothing differs, so the one manifest request settles the sync.
        EXPECT_EQ(rig.count(Operation::Manifest), 1u);
        EXPECT_TRUE(rig.pendingSessions().empty());
        EXPECT_EQ(model.remoteTasks().remoteTaskStatus.get().at("session-1"),
            "Sync complete \u00b7 Code is available on this Mac.");
        // The successful pull also removes the delivery error, which no longer says anything about
        // the present state.
        EXPECT_FALSE(model.remoteTasks().remoteTaskErrors.get().contains("session-1"));
        EXPECT_EQ(rig.paramsOf(RPCMethod::SessionPrompt).size(), 0u);
        co_await rig.fixture.shutDownSessions();
    });
}

TEST(RemoteTaskWorkflow, FollowUpsSyncABoundProjectAndRefuseARunningSession)
{
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture rig(executor);
        AppModel& model = rig.model;
        rig.bindProject();
        writeFile(rig.local() / "notes.txt", "local\n");
        // One session belongs to the bound project and one to a project without a binding, so the
        // same call takes a different way for each.
        co_await rig.report(summaryOf("session-1", SessionStatus::Idle));
        co_await rig.report(summaryOf("other", SessionStatus::Idle, "unbound"));
        AppModelTestAccess::remoteTasks(model).remoteTaskErrors.set({{"session-1", "Earlier failure"}});

        // The mention is given as an absolute local path, which would mean nothing on the Proxy.
        // It leaves as "notes.txt", relative to the project's folder, as the recorded prompt
        // shows.
        auto sending = model.remoteTaskWorkflow().sendRemoteMessage(
            summaryOf("session-1", SessionStatus::Idle), message("Go on", {(rig.local() / "notes.txt").string()}));
        co_await rig.fixture.onMain(std::move(sending));
        // The local file is on the Proxy's side now, so the prompt mentions a file its agent can
        // find.
        EXPECT_EQ(TestSupport::readFile(rig.remote() / "notes.txt"), "local\n");
        const auto sent = rig.paramsOf(RPCMethod::SessionPrompt);
        EXPECT_EQ(sent.size(), 1u);
        if (sent.size() == 1) {
            EXPECT_EQ(sent[0]["prompt"]->compactString(),
                R"({"files":[{"isDirectory":false,"name":"notes.txt","path":"notes.txt"}],"images":[],"references":[],"text":"Go on"})");
        }
        EXPECT_EQ(model.remoteTasks().remoteTaskStatus.get().at("session-1"), delivered);
        EXPECT_FALSE(model.remoteTasks().remoteTaskErrors.get().contains("session-1"));
        // The read-back replaced the listed summary.
        EXPECT_EQ(model.summaries().get().at(1).status, SessionStatus::Running);

        // A project without a binding: no sync, straight to delivery; mentions are refused.
        rig.gateway->calls.clear();
        auto unbound = refusalOf(model.remoteTaskWorkflow().sendRemoteMessage(
            summaryOf("other", SessionStatus::Idle, "unbound"), message("Look", {"/tmp/x.txt"})));
        // Without a bound folder there is no root to make the mentioned path relative to. The
        // refusal is both thrown to the caller and recorded as the session's error.
        EXPECT_EQ(co_await rig.fixture.onMain(std::move(unbound)), RPCErrorInfo(Code::Invalid, noFolder));
        EXPECT_EQ(model.remoteTasks().remoteTaskErrors.get().at("other"), noFolder);
        auto plain = model.remoteTaskWorkflow().sendRemoteMessage(summaryOf("other", SessionStatus::Idle, "unbound"), message("Look"));
        co_await rig.fixture.onMain(std::move(plain));
        // The log was cleared before the refused call as well, so these two entries also show that
        // the refusal sent nothing.
        EXPECT_EQ(rig.workflowLog(), (std::vector<std::string>{"session.prompt", "session.sync"}));
        EXPECT_EQ(model.remoteTasks().remoteTaskStatus.get().at("other"), delivered);

        // session-1 has been running since its prompt above, and the summary handed in says so.
        auto running = refusalOf(model.remoteTaskWorkflow().sendRemoteMessage(summaryOf("session-1", SessionStatus::Running), message("More")));
        EXPECT_EQ(co_await rig.fixture.onMain(std::move(running)),
            RPCErrorInfo(Code::Unavailable, "Wait for the current task to finish before sending another message."));
        // Neither a folder nor a project id is given, so there is nothing to register or to sync
        // and the task ends before a session is made.
        auto nowhere = refusalOf(model.remoteTaskWorkflow().startRemoteTask(std::nullopt, std::nullopt, "claude", message("x"), std::nullopt, {}));
        EXPECT_EQ(co_await rig.fixture.onMain(std::move(nowhere)),
            RPCErrorInfo(Code::Invalid, "Choose a workspace before sending a task."));
        EXPECT_FALSE(model.remoteTasks().preparingRemoteTask.get());
        co_await rig.fixture.shutDownSessions();
    });
}

TEST(RemoteTaskWorkflow, RewindsAndEditsOnceWithTheirResultLines)
{
    // pending tells whether the rewind leaves work on the Proxy that has to come back. An edit
    // starts a new turn and a code restore changes the files, so both mark the session; a plain
    // rewind keeps the files and marks nothing.
    struct Case {
        const char* name;
        bool restoreCode;
        bool edit;
        const char* status;
        bool pending;
    };
    const Case cases[] = {
        {"plain rewind", false, false, "Conversation rewound \u00b7 Existing project files were kept.", false},
        {"edit", false, true, "Previous task stopped \u00b7 Edited message sent once.", true},
        {"code restore", true, false, "Conversation and code rewound \u00b7 Current code backed up on Proxy.", true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TestSupport::runOnThreads(3, [&row](asio::any_io_executor executor) -> asio::awaitable<void> {
            Fixture rig(executor);
            AppModel& model = rig.model;
            rig.bindProject();
            co_await rig.report(summaryOf("session-1", SessionStatus::Idle));
            AppModelTestAccess::remoteTasks(model).remoteTaskErrors.set({{"session-1", "Earlier failure"}});
            std::optional<PromptInput> replacement;
            // The test does not create a.txt: turning the mention into a relative path goes by the
            // path and does not need the file to exist.
            if (row.edit)
                replacement = message("Edited", {(rig.local() / "a.txt").string()});

            // Read as the rewind returns, before a pull-back it made due can run.
            std::vector<std::string> pendingAfter;
            std::vector<std::string> logAfter;
            std::string statusAfter;
            // The three values are taken inside the coroutine that made the call, directly after
            // it returns. Read after onMain they could already show the work of a pull-back: for
            // the code restore, an emptied list and the status of a finished sync.
            auto rewinding = [&]() -> asio::awaitable<Ambrel::App::RemoteTaskWorkflow::RemoteRewind> {
                auto answer = co_await model.remoteTaskWorkflow().rewindRemoteSession(
                    summaryOf("session-1", SessionStatus::Idle), "item-3", row.restoreCode, replacement, "op-1");
                pendingAfter = rig.pendingSessions();
                logAfter = rig.workflowLog();
                statusAfter = model.remoteTasks().remoteTaskStatus.get().at("session-1");
                co_return answer;
            };
            const auto answer = co_await rig.fixture.onMain(rewinding());
            // Both answers come back joined: rewind holds the text of the removed message, sync
            // the session as it is afterwards.
            EXPECT_EQ(answer.rewind.text, "Earlier message");
            EXPECT_EQ(answer.sync.session.id, "session-1");
            EXPECT_EQ(statusAfter, row.status);
            EXPECT_FALSE(model.remoteTasks().remoteTaskErrors.get().contains("session-1"));
            // No sync of the project comes before a rewind, not even for the edit with its file
            // mention, unlike an ordinary follow-up.
            EXPECT_EQ(logAfter, (std::vector<std::string>{"session.rewind", "session.sync"}));
            // The caller's operation id goes out unchanged, so a rewind can be named by whoever
            // asked for it.
            const auto sent = rig.paramsOf(RPCMethod::SessionRewind).at(0);
            EXPECT_EQ(sent["restoreCode"]->boolValue(), row.restoreCode);
            EXPECT_EQ(sent["operationId"]->stringValue(), "op-1");
            if (row.edit) {
                EXPECT_EQ(sent["replacement"]->compactString(),
                    R"({"files":[{"isDirectory":false,"name":"a.txt","path":"a.txt"}],"images":[],"references":[],"text":"Edited"})");
            }
            EXPECT_EQ(pendingAfter, row.pending ? std::vector<std::string>{"session-1"} : std::vector<std::string>{});
            // The restored code of a stopped session comes back at once.
            co_await rig.settle();
            if (row.restoreCode) {
                EXPECT_TRUE(rig.pendingSessions().empty());
                EXPECT_EQ(model.remoteTasks().remoteTaskStatus.get().at("session-1"),
                    "Sync complete \u00b7 Code is available on this Mac.");
            }
            // Counted after settling as well, so that a second rewind sent by later work would
            // show.
            EXPECT_EQ(rig.paramsOf(RPCMethod::SessionRewind).size(), 1u);
            EXPECT_FALSE(model.remoteTasks().preparingRemoteTask.get());
            co_await rig.fixture.shutDownSessions();
        });
    }
}

TEST(RemoteTaskWorkflow, AnEditWhoseReadBackIsLostIsNotSentAgain)
{
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture rig(executor);
        AppModel& model = rig.model;
        rig.bindProject();
        co_await rig.report(summaryOf("session-1", SessionStatus::Idle));

        // A replacement that mentions a file outside the folder is refused before anything goes.
        AppModelTestAccess::remoteTasks(model).remoteTaskStatus.set({{"session-1", "Before"}});
        // The mention is checked before the status, the error or the log is touched. This differs
        // from a follow-up to an unbound project, whose refusal is recorded as the session's
        // error.
        auto outside = refusalOf(model.remoteTaskWorkflow().rewindRemoteSession(summaryOf("session-1", SessionStatus::Idle), "item-3",
            false, message("Edited", {(rig.folder.path() / "elsewhere.txt").string()}), "op-0"));
        EXPECT_EQ(co_await rig.fixture.onMain(std::move(outside)), RPCErrorInfo(Code::Invalid, outsideFolder));
        EXPECT_EQ(model.remoteTasks().remoteTaskStatus.get().at("session-1"), "Before");
        EXPECT_FALSE(model.remoteTasks().remoteTaskErrors.get().contains("session-1"));
        EXPECT_TRUE(rig.workflowLog().empty());

        // The rewind itself is answered and its read-back is not, so the edited message may
        // already be running on the Proxy.
        rig.gateway->droppedAnswers = {RPCMethod::SessionSync};
        auto rewinding = refusalOf(model.remoteTaskWorkflow().rewindRemoteSession(
            summaryOf("session-1", SessionStatus::Idle), "item-3", false, message("Edited"), "op-1"));
        const auto failure = co_await rig.fixture.onMain(std::move(rewinding));
        const std::string text = std::string(editUnconfirmed) + "The Mac didn't answer in time";
        EXPECT_EQ(failure, RPCErrorInfo(Code::Unavailable, text));
        EXPECT_EQ(model.remoteTasks().remoteTaskErrors.get().at("session-1"), text);
        // The progress line stays as it was when the answer failed to come; no line for an outcome
        // may replace it while the outcome is unknown. The error says the rest.
        EXPECT_EQ(model.remoteTasks().remoteTaskStatus.get().at("session-1"),
            "Stopping the previous task before changing the conversation\u2026");
        // Suspended as after an unconfirmed prompt, so that no pull-back starts on the strength of
        // a doubtful state.
        EXPECT_EQ(model.remoteTasks().failedAutoPulls.get(), std::set<std::string>{"session-1"});
        // The log was not cleared after the refused edit, so this is all that both calls sent: one
        // rewind and one attempt to read back.
        EXPECT_EQ(rig.workflowLog(), (std::vector<std::string>{"session.rewind", "session.sync"}));
        EXPECT_FALSE(model.remoteTasks().preparingRemoteTask.get());
        co_await rig.fixture.shutDownSessions();
    });
}

TEST(RemoteTaskWorkflow, FileMentionsBecomeRelativeToTheResolvedRoot)
{
    TestSupport::TemporaryFolder folder;
    fs::create_directories(folder.path() / "root" / "src");
    fs::create_directories(folder.path() / "outside");
    // Gives a path that is spelled inside the root and leads out of it.
    fs::create_directory_symlink(folder.path() / "outside", folder.path() / "root" / "escape");
    // The temporary folder may itself be reached through a symbolic link, so the root is taken in
    // its resolved form, the one the mention is compared with.
    const std::string real = fs::canonical(folder.path() / "root").string();
    struct Case {
        std::string root;
        std::string path;
        std::optional<std::string> relative;
    };
    // The rows under /a/b name paths that need not exist. "/a/b/./d/../c.txt" has to be reduced to
    // "c.txt", and "/a/bc" shares the text "/a/b" with the root but not its last folder, so a
    // plain prefix test would wrongly take it. The last two rows use the real folder, where the
    // link matters.
    const Case cases[] = {
        {"/a/b", "/a/b", "."},
        {"/a/b", "/a/b/c.txt", "c.txt"},
        {"/a/b", "/a/b/./d/../c.txt", "c.txt"},
        {"/a/b", "/a/bc", std::nullopt},
        {"/a/b", "/a", std::nullopt},
        {real, real + "/src/main.c", "src/main.c"},
        {real, real + "/escape/secret.txt", std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.path);
        // The name and the folder flag differ from what the path would suggest, so the check shows
        // that both are carried over and the path alone is rewritten.
        const PromptInput::FileMention mention{row.path, "shown name", true};
        if (row.relative) {
            EXPECT_EQ(RemoteTaskWorkflow::relativeFileMention(mention, row.root),
                (PromptInput::FileMention{*row.relative, "shown name", true}));
            continue;
        }
        // Caught by hand because both the code and the sentence are compared; ADD_FAILURE marks
        // the case in which nothing was thrown.
        try {
            RemoteTaskWorkflow::relativeFileMention(mention, row.root);
            ADD_FAILURE() << "accepted";
        } catch (const RPCErrorInfo& error) {
            EXPECT_EQ(error, RPCErrorInfo(Code::Invalid, outsideFolder));
        }
    }
    // Inside the folder, the automatic sync's own rules still apply.
    try {
        // Lies inside the root and is refused all the same. The message names the path already
        // relative to the root, so the exclusion rule is applied after the conversion.
        RemoteTaskWorkflow::relativeFileMention({"/a/b/.env", ".env", false}, "/a/b");
        ADD_FAILURE() << "accepted";
    } catch (const RPCErrorInfo& error) {
        EXPECT_EQ(error.message, "Invalid or excluded project sync path: .env");
    }
}

TEST(RemoteTaskWorkflow, CarriesOnlyModelThoughtLevelAndFastSettingsWithTheirRememberedValues)
{
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture rig(executor);
        AppModel& model = rig.model;
        auto& defaults = rig.fixture.harness.defaults;
        // Model and effort are known by their category. fast and speed both come without one, so
        // what sets them apart is the id; speed and mode have to be left out.
        const std::vector<SessionSetting> offered{setting("model", "model", "sonnet", {"sonnet", "opus"}),
            setting("effort", "thought_level", "default", {"default", "low", "medium", "high"}),
            setting("fast", std::nullopt, "off", {"off", "on"}), setting("mode", "mode", "ask", {"ask", "plan"}),
            setting("speed", std::nullopt, "slow", {"slow", "quick"})};
        Ambrel::Store::rememberAgentSetting(defaults, proxyAgentKey(), "model", "opus");
        // A remembered value that is not among the offered options, next to valid ones for model,
        // fast and mode.
        Ambrel::Store::rememberAgentSetting(defaults, proxyAgentKey(), "effort", "extreme");
        Ambrel::Store::rememberAgentSetting(defaults, proxyAgentKey(), "fast", "on");
        Ambrel::Store::rememberAgentSetting(defaults, proxyAgentKey(), "mode", "plan");
        // Differs from the value kept for the paired Proxy, so the result shows which of the two
        // memories was read.
        Ambrel::Store::rememberAgentSetting(defaults, proxyAgentKey("none"), "model", "sonnet");
        auto listed = summaryOf("session-1", SessionStatus::Idle);
        // A second source of settings, used while the Proxy's record is absent. It holds the model
        // alone, which makes it easy to tell from the five settings of the record.
        listed.settings = std::vector<SessionSetting>{setting("model", "model", "opus", {"sonnet", "opus"})};
        // Shortens each setting to "id=value", so one comparison covers which settings were kept,
        // their order and their values.
        const auto ids = [](const std::vector<SessionSetting>& settings) {
            std::vector<std::string> values;
            for (const SessionSetting& kept : settings)
                values.push_back(kept.id + "=" + kept.value);
            return values;
        };

        auto checking = [&]() -> asio::awaitable<void> {
            // From the Proxy's host record, "default" thought level normalised and the
            // remembered level ignored since no option has it.
            rig.host.agentSettings = std::map<std::string, std::vector<SessionSetting>>{{"claude", offered}};
            AppModelTestAccess::remoteHost(model).set(rig.host);
            AppModelTestAccess::summaries(model).set({listed});
            const auto kept = model.remoteTaskWorkflow().proxyAgentSettings("claude");
            // The model goes from sonnet to opus and fast from off to on, both from memory. Effort
            // falls back from the unknown "extreme" to the offered "default", which is then given
            // as medium.
            EXPECT_EQ(ids(kept), (std::vector<std::string>{"model=opus", "effort=medium", "fast=on"}));
            // Four levels were offered and three remain, as "default" is no longer a choice of its
            // own once it is normalised.
            EXPECT_EQ(kept.at(1).options.size(), 3u);

            // An agent the Proxy lists without settings gets none, whatever a session has.
            rig.host.agentSettings = std::map<std::string, std::vector<SessionSetting>>{{"claude", {}}};
            AppModelTestAccess::remoteHost(model).set(rig.host);
            EXPECT_TRUE(model.remoteTaskWorkflow().proxyAgentSettings("claude").empty());

            // Without the Proxy's list: the first listed session of the agent; no pairing reads
            // the memory of "proxy.none".
            AppModelTestAccess::remoteHost(model).set(std::nullopt);
            EXPECT_EQ(ids(model.remoteTaskWorkflow().proxyAgentSettings("claude")), std::vector<std::string>{"model=opus"});
            AppModelTestAccess::pairing(model).pairings.set({});
            // The listed session still says opus, so sonnet can have come from nothing but the
            // memory kept without a pairing.
            EXPECT_EQ(ids(model.remoteTaskWorkflow().proxyAgentSettings("claude")), std::vector<std::string>{"model=sonnet"});
            // With no host record and no listed session of that agent there is no source left,
            // which gives an empty list and not an error.
            EXPECT_TRUE(model.remoteTaskWorkflow().proxyAgentSettings("codex").empty());
            co_return;
        };
        co_await rig.fixture.onMain(checking());
        co_await rig.fixture.shutDownSessions();
    });
}

} // namespace RemoteTaskWorkflowTests

namespace RemoteTaskWorkflowTests {

namespace {

// The messages the outbox file holds, as "session:text:sent", read with jq.
std::string keptMessages(const AppModel& model)
{
    // A missing file and an empty list both give an empty string, so "" means that nothing is
    // kept. A message without a session yet starts with the colon: ":Kept:false".
    const fs::path file = model.dataRoot() / "remote-outbox.json";
    if (!fs::exists(file))
        return "";
    return TestSupport::commandOutput(
        "jq -r '.[] | \"\\(.sessionId):\\(.input.text):\\(.sent)\"' '" + file.string() + "'");
}

// Yields on the main strand until `done` holds; the work it waits on runs there too.
asio::awaitable<void> until(RemoteTaskHarness::Fixture& rig, std::function<bool()> done)
{
    // Each post puts the loop behind the work already queued on the strand, which gives that work
    // its turn between two looks. The loop has no limit of its own, so the condition has to come
    // true in the end.
    auto waiting = [&rig, done = std::move(done)]() -> asio::awaitable<void> {
        while (!done())
            co_await asio::post(rig.fixture.harness.main, asio::use_awaitable);
    };
    co_await rig.fixture.onMain(waiting());
}

// Waits until a prompt went out and no sync runs, then until the work it started settles.
asio::awaitable<void> untilPrompted(RemoteTaskHarness::Fixture& rig)
{
    // Looks for a prompt in the whole log, so it waits for the first one since the log began or
    // was last cleared; with an older prompt in the log it would not wait for a new one. The busy
    // check keeps it from returning while that delivery's sync is still going on.
    co_await until(rig, [&rig] {
        return !rig.paramsOf(RPCMethod::SessionPrompt).empty() && !rig.model.remoteTaskWorkflow().isRemoteSyncBusy();
    });
    co_await rig.settle();
}

// The Proxy connected again, as the model learns it on its main strand.
asio::awaitable<void> proxyReturns(RemoteTaskHarness::Fixture& rig)
{
    // Tells the model of the return and nothing more. A test that took the host record away has to
    // set it again itself, before this signal.
    auto returning = [&rig]() -> asio::awaitable<void> {
        AppModelTestAccess::proxyReturned(rig.model);
        co_return;
    };
    co_await rig.fixture.onMain(returning());
}

// The outbox a program that stopped left on disk.
void keepInOutbox(AppModel& model, const std::string& stored)
{
    // Each test that uses this calls it before the first report or return of the Proxy, the events
    // after which the kept messages are expected to show their effect. The data folder may not
    // exist yet, hence its creation.
    fs::create_directories(model.dataRoot());
    writeFile(model.dataRoot() / "remote-outbox.json", stored);
}

// The Proxy's own answer to a sync request, from the rig's store.
asio::awaitable<AmbrelProtocol::ProjectSyncResult> storeAnswer(
    RemoteTaskHarness::Fixture& rig, SyncHarness::ProjectSyncRequest request)
{
    // Lets a test's own manifest handler fail or look around first and then answer as the default
    // one would, on the strand the store works on.
    auto handling = rig.gateway->store->handle(std::move(request), rig.gateway->root);
    co_return co_await Platform::onStrand(rig.gateway->store->strand(), std::move(handling));
}

} // namespace

// A follow-up is on disk from the start of its sync; when the way to the Proxy is lost during
// that sync it stays there, shown as the session's pending message with the reason, nothing
// is sent, and once the Proxy is back it goes by itself, once, and the error goes with it.
TEST(RemoteTaskWorkflow, AFollowUpWhoseSyncLosesTheProxyIsHeldOnDiskAndGoesWhenTheProxyIsBack)
{
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture rig(executor);
        AppModel& model = rig.model;
        rig.bindProject();
        co_await rig.report(summaryOf("session-1", SessionStatus::Idle));
        std::string keptDuringSync;
        // Takes the place of the store's answer and fails each manifest request. The outbox is
        // read before the throw, which shows the file as it was while the sync was still running.
        rig.gateway->answers[Operation::Manifest]
            = [&](SyncHarness::ProjectSyncRequest) -> asio::awaitable<AmbrelProtocol::ProjectSyncResult> {
            keptDuringSync = keptMessages(model);
            throw RPCErrorInfo(Code::Unavailable, "Connection lost");
        };

        auto sending = model.remoteTaskWorkflow().sendRemoteMessage(summaryOf("session-1", SessionStatus::Idle), message("Go on"));
        const auto outcome = co_await rig.fixture.onMain(std::move(sending));
        // A held message is a result and not an error: the call returns normally, and the reason
        // is found in the session's error line.
        EXPECT_EQ(outcome, RemoteTaskWorkflow::RemoteSend::Held);
        // The flag is false because the prompt had not gone out. That is what later allows the
        // message to be sent without the risk of a second copy.
        EXPECT_EQ(keptDuringSync, "session-1:Go on:false\n");
        EXPECT_EQ(keptMessages(model), "session-1:Go on:false\n");
        EXPECT_TRUE(rig.paramsOf(RPCMethod::SessionPrompt).empty());
        EXPECT_TRUE(model.remoteTasks().pendingRemoteMessages.get().contains("session-1"));
        if (!model.remoteTasks().pendingRemoteMessages.get().contains("session-1"))
            co_return;
        EXPECT_EQ(model.remoteTasks().pendingRemoteMessages.get().at("session-1").input.text, "Go on");
        // The cause comes first, then what becomes of the message, so the reader sees both why it
        // waits and that it did not leave.
        EXPECT_EQ(model.remoteTasks().remoteTaskErrors.get().at("session-1"),
            "Connection lost. Your message is kept here and is sent once the Proxy is back; nothing was sent yet.");
        EXPECT_FALSE(model.remoteTasks().preparingRemoteTask.get());
        // Nothing is tried again before the Proxy comes back.
        EXPECT_FALSE(model.remoteTaskWorkflow().resumeHeldRemoteMessages());

        // The Proxy comes back while the next try still meets the loss: that try is not the
        // last, and the one after it, with the Proxy answering, delivers the message.
        int tries = 0;
        rig.gateway->answers[Operation::Manifest]
            = [&](SyncHarness::ProjectSyncRequest request) -> asio::awaitable<AmbrelProtocol::ProjectSyncResult> {
            // The first retry announces the Proxy's return from within itself and then fails. The
            // announcement has to be remembered past that failure, or the message would wait for
            // another return that does not come. The dispatch brings it onto the main strand,
            // where the model is used.
            if (++tries == 1) {
                co_await asio::dispatch(rig.fixture.harness.main, asio::use_awaitable);
                AppModelTestAccess::proxyReturned(model);
                throw RPCErrorInfo(Code::Unavailable, "Connection lost");
            }
            co_return co_await storeAnswer(rig, std::move(request));
        };
        // Starts the first retry; the test gives no signal after this one besides the one inside
        // the handler.
        co_await proxyReturns(rig);
        co_await untilPrompted(rig);
        // One failing try and one that delivers; a third would mean that the message was taken up
        // again after it had gone.
        EXPECT_EQ(tries, 2);
        EXPECT_EQ(rig.paramsOf(RPCMethod::SessionPrompt).size(), 1u);
        EXPECT_EQ(model.remoteTasks().remoteTaskStatus.get().at("session-1"), delivered);
        EXPECT_FALSE(model.remoteTasks().remoteTaskErrors.get().contains("session-1"));
        // Once delivered the message leaves the disk, so a restart cannot send it a second time.
        EXPECT_EQ(keptMessages(model), "");
        co_await rig.fixture.shutDownSessions();
    });
}

// A sync refused because another sync of the project still runs on the Proxy (one of a Client
// that was stopped during it) holds the message; nothing else would try again, so it goes by
// itself once the other sync is over.
TEST(RemoteTaskWorkflow, AFollowUpHeldByAnotherSyncOnTheProxyGoesOnceThatSyncEnds)
{
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture rig(executor);
        AppModel& model = rig.model;
        rig.bindProject();
        co_await rig.report(summaryOf("session-1", SessionStatus::Idle));
        std::atomic<int> tries = 0;
        rig.gateway->answers[Operation::Manifest]
            = [&](SyncHarness::ProjectSyncRequest request) -> asio::awaitable<AmbrelProtocol::ProjectSyncResult> {
            // The first request alone is refused, with the sentence of a sync still in progress.
            // The way to the Proxy is not lost here, so no return will be announced and the retry
            // has to come from the workflow itself.
            if (++tries == 1)
                throw RPCErrorInfo(Code::Unavailable,
                    "Project synchronization is in progress. Finish or cancel it before running tools.");
            co_return co_await storeAnswer(rig, std::move(request));
        };

        auto sending = model.remoteTaskWorkflow().sendRemoteMessage(
            summaryOf("session-1", SessionStatus::Idle), message("Go on"));
        EXPECT_EQ(co_await rig.fixture.onMain(std::move(sending)), RemoteTaskWorkflow::RemoteSend::Held);
        EXPECT_EQ(keptMessages(model), "session-1:Go on:false\n");
        // No call to proxyReturns comes before this wait, so the prompt it waits for belongs to a
        // try the workflow began unasked.
        co_await untilPrompted(rig);
        EXPECT_EQ(tries, 2);
        EXPECT_EQ(rig.paramsOf(RPCMethod::SessionPrompt).size(), 1u);
        EXPECT_EQ(model.remoteTasks().remoteTaskStatus.get().at("session-1"), delivered);
        EXPECT_FALSE(model.remoteTasks().remoteTaskErrors.get().contains("session-1"));
        EXPECT_EQ(keptMessages(model), "");
        co_await rig.fixture.shutDownSessions();
    });
}

// What the outbox held when the program stopped: a message whose prompt had not gone out is
// sent once its session is listed; one that may have reached the Proxy is never sent again but
// shown back with the reason, and leaves the disk when the user takes it or the echo arrives.
TEST(RemoteTaskWorkflow, MessagesKeptWhenTheProgramStoppedAreSentOnceOrShownBackWithTheReason)
{
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture rig(executor);
        AppModel& model = rig.model;
        rig.bindProject();
        // The two entries differ in the sent flag, and that flag decides their fate: false means
        // the prompt did not go out and may go now, true means it may have arrived and has to be
        // left to the user.
        const std::string stored = R"([
            {"sessionId":"session-1","projectId":"project-1","id":"pending-A","createdAt":"2026-12-28T10:00:00Z",
             "sent":false,"input":{"text":"Held","images":[],"references":[]}},
            {"sessionId":"session-2","projectId":"project-1","id":"pending-B","createdAt":"2026-12-28T10:00:00Z",
             "sent":true,"input":{"text":"Maybe there","images":[],"references":[]}}])";
        keepInOutbox(model, stored);

        // session-2 is listed first, so its message has the earlier chance to go out. The single
        // prompt below, for session-1, therefore shows that it was held back and not merely late.
        co_await rig.report(summaryOf("session-2", SessionStatus::Idle));
        co_await rig.report(summaryOf("session-1", SessionStatus::Idle));
        co_await untilPrompted(rig);

        const auto prompts = rig.paramsOf(RPCMethod::SessionPrompt);
        EXPECT_EQ(prompts.size(), 1u);
        if (prompts.size() != 1)
            co_return;
        EXPECT_EQ(prompts[0]["sessionId"]->stringValue(), "session-1");
        EXPECT_EQ((*prompts[0]["prompt"])["text"]->stringValue(), "Held");
        EXPECT_EQ(model.remoteTasks().remoteTaskStatus.get().at("session-1"), delivered);
        EXPECT_FALSE(model.remoteTasks().remoteTaskErrors.get().contains("session-1"));
        EXPECT_EQ(model.remoteTasks().remoteTaskErrors.get().at("session-2"),
            "Ambrel stopped before the Proxy confirmed this message. Check the conversation on Proxy before sending again.");
        EXPECT_EQ(model.remoteTasks().pendingRemoteMessages.get().at("session-2").input.text, "Maybe there");
        // The delivered message is gone from the file while the doubtful one stays, so it would be
        // shown again after another stop.
        EXPECT_EQ(keptMessages(model), "session-2:Maybe there:true\n");

        auto forgetting = [&model]() -> asio::awaitable<void> {
            // The message is named by its session and by its own id, both as they stand in the
            // stored entry. It then leaves the pending map and the file together.
            model.remoteTaskWorkflow().forgetRemoteMessage("session-2", "pending-B");
            co_return;
        };
        co_await rig.fixture.onMain(forgetting());
        EXPECT_FALSE(model.remoteTasks().pendingRemoteMessages.get().contains("session-2"));
        EXPECT_EQ(keptMessages(model), "");
        co_await rig.fixture.shutDownSessions();
    });
}

// A new session's first message is on disk from Return, before its session exists. One the
// program kept when it stopped before the Proxy made the session waits for the Proxy, makes
// its session then and goes once; a try that loses the Proxy keeps it for the Proxy's return.
TEST(RemoteTaskWorkflow, ANewSessionsFirstMessageIsKeptFromReturnAndMakesItsSessionAfterARestart)
{
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture rig(executor);
        AppModel& model = rig.model;
        rig.bindProject();
        // The empty sessionId marks a message whose session was not made yet. The entry keeps the
        // agent and the project too, since both are needed to make that session later.
        const std::string stored = R"([
            {"sessionId":"","projectId":"project-1","id":"pending-N","createdAt":"2026-12-28T10:00:00Z",
             "sent":false,"agentId":"claude","input":{"text":"Kept","images":[],"references":[]}}])";
        keepInOutbox(model, stored);
        auto& answers = rig.gateway->methodAnswers;
        // A copy of the rig's own handler, taken before the entry is replaced, so that the second
        // try can be answered as usual.
        const auto create = answers.at(RPCMethod::SessionCreate);
        bool refused = false;
        answers[RPCMethod::SessionCreate] = [&](JSONValue) -> asio::awaitable<JSONValue> {
            refused = true;
            throw RPCErrorInfo(Code::Unavailable, "Connection lost");
        };
        co_await proxyReturns(rig);
        // Waits for the try to be over and not just refused: the flag is set before the throw, and
        // the message goes back to waiting after it.
        co_await until(rig, [&] { return refused && !model.remoteTaskWorkflow().isRemoteSyncBusy(); });
        EXPECT_TRUE(rig.paramsOf(RPCMethod::SessionPrompt).empty());
        // The code Unavailable counts as a lost way, so the message is kept unsent and still
        // without a session.
        EXPECT_EQ(keptMessages(model), ":Kept:false\n");
        EXPECT_FALSE(model.remoteTaskWorkflow().resumeHeldRemoteMessages());

        answers[RPCMethod::SessionCreate] = create;
        co_await proxyReturns(rig);
        co_await untilPrompted(rig);
        const auto creates = rig.paramsOf(RPCMethod::SessionCreate);
        // The refused request is in the log as well, so two entries mean one try for each return
        // of the Proxy.
        EXPECT_EQ(creates.size(), 2u);
        // Both tries name the kept message, so that a Proxy which made the session on the
        // first answers that one rather than making a second.
        for (const auto& params : creates)
            EXPECT_EQ(params.compactString(), R"({"agentId":"claude","creationId":"pending-N","projectId":"project-1"})");
        const auto prompts = rig.paramsOf(RPCMethod::SessionPrompt);
        EXPECT_EQ(prompts.size(), 1u);
        // The refused try left no entry in the Proxy's table, so the session made now is the first
        // and gets the number 1.
        EXPECT_EQ(prompts.at(0)["sessionId"]->stringValue(), "session-1");
        EXPECT_EQ((*prompts.at(0)["prompt"])["text"]->stringValue(), "Kept");
        EXPECT_EQ(model.remoteTasks().remoteTaskStatus.get().at("session-1"), delivered);
        EXPECT_EQ(keptMessages(model), "");

        // Sent from the new session screen, the message is on disk while its project syncs.
        std::string keptDuringSync;
        // Set after the first message has gone, so the text noted here can come from the second
        // one alone. Each manifest request writes it anew.
        rig.gateway->answers[Operation::Manifest]
            = [&](SyncHarness::ProjectSyncRequest request) -> asio::awaitable<AmbrelProtocol::ProjectSyncResult> {
            keptDuringSync = keptMessages(model);
            co_return co_await storeAnswer(rig, std::move(request));
        };
        auto starting
            = model.remoteTaskWorkflow().startRemoteTask(std::nullopt, projectID, "claude", message("Second"), std::nullopt, nullptr);
        co_await rig.fixture.onMain(std::move(starting));
        // The session id is still empty during the sync: the message is stored before its session
        // exists, so a stop at this point would not lose it.
        EXPECT_EQ(keptDuringSync, ":Second:false\n");
        // The earlier message and this one, each sent once.
        EXPECT_EQ(rig.paramsOf(RPCMethod::SessionPrompt).size(), 2u);
        EXPECT_EQ(keptMessages(model), "");
        co_await rig.fixture.shutDownSessions();
    });
}

// A new session's message kept from before a stop whose session the Proxy refuses for another
// reason than a lost way is given back to the new-session composer with that reason, on disk
// until the composer takes it, and never tried again on its own.
TEST(RemoteTaskWorkflow, ANewSessionsKeptMessageThatCannotMakeItsSessionGoesBackToTheComposerWithTheReason)
{
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture rig(executor);
        AppModel& model = rig.model;
        rig.bindProject();
        const std::string stored = R"([
            {"sessionId":"","projectId":"project-1","id":"pending-N","createdAt":"2026-12-28T10:00:00Z",
             "sent":false,"agentId":"claude","input":{"text":"Kept","images":[],"references":[]}}])";
        keepInOutbox(model, stored);
        int creates = 0;
        // Forbidden is a refusal of the request itself, which waiting for the connection would not
        // change. That sets it apart from the Unavailable of a lost way, after which the message
        // is tried again.
        rig.gateway->methodAnswers[RPCMethod::SessionCreate] = [&](JSONValue) -> asio::awaitable<JSONValue> {
            ++creates;
            throw RPCErrorInfo(Code::Forbidden, "This agent is not enabled on Proxy.");
        };
        co_await proxyReturns(rig);
        // A reference to the model's observable value, so each get below reads the present state
        // and not one noted here.
        const auto& returned = model.remoteTasks().returnedNewSessionMessages;
        co_await until(rig, [&] { return !returned.get().empty() && !model.remoteTaskWorkflow().isRemoteSyncBusy(); });
        EXPECT_EQ(returned.get().size(), 1u);
        if (returned.get().empty())
            co_return;
        EXPECT_EQ(returned.get().front().id, "pending-N");
        EXPECT_EQ(returned.get().front().input.text, "Kept");
        EXPECT_EQ(returned.get().front().reason, "This agent is not enabled on Proxy.");
        // Given back does not yet mean taken: until the composer takes it, the message stays in
        // the file, unsent and without a session.
        EXPECT_EQ(keptMessages(model), ":Kept:false\n");
        // The reason is stored along with the message, so the file itself tells a returned message
        // from one that still waits for the Proxy.
        EXPECT_NE(TestSupport::readFile(model.dataRoot() / "remote-outbox.json").find("\"returnedReason\""),
            std::string::npos);

        // Neither a later return of the Proxy nor a second look tries it again.
        co_await proxyReturns(rig);
        co_await rig.settle();
        // Still the one request from the first return; the stored reason keeps the message out of
        // further tries.
        EXPECT_EQ(creates, 1);
        EXPECT_EQ(returned.get().size(), 1u);

        auto taking = [&model]() -> asio::awaitable<void> {
            // Taking it by its id ends the workflow's part: the message leaves the list and the
            // file at once, so it cannot be offered twice.
            model.remoteTaskWorkflow().takeReturnedMessage("pending-N");
            co_return;
        };
        co_await rig.fixture.onMain(taking());
        EXPECT_TRUE(returned.get().empty());
        EXPECT_EQ(keptMessages(model), "");
        co_await rig.fixture.shutDownSessions();
    });
}

// A follow-up whose sync fails stays here as the session's pending message with the reason;
// nothing sends it again on its own until a sync of its project succeeds, and then the error
// goes and the message goes by itself, once.
TEST(RemoteTaskWorkflow, AFollowUpStoppedByAFailedSyncGoesWhenARetryOfTheSyncSucceeds)
{
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture rig(executor);
        AppModel& model = rig.model;
        rig.bindProject();
        // The two files differ and no baseline is recorded for them, so the sync cannot tell which
        // one is newer and stops with a conflict.
        writeFile(rig.local() / "both.txt", "here\n");
        writeFile(rig.remote() / "both.txt", "there\n");
        co_await rig.report(summaryOf("session-1", SessionStatus::Idle));

        auto sending = model.remoteTaskWorkflow().sendRemoteMessage(summaryOf("session-1", SessionStatus::Idle), message("Go on"));
        // A failed sync holds the message just as a lost connection does, but what frees it is a
        // successful sync and not the Proxy's return.
        EXPECT_EQ(co_await rig.fixture.onMain(std::move(sending)), RemoteTaskWorkflow::RemoteSend::Held);
        EXPECT_TRUE(rig.paramsOf(RPCMethod::SessionPrompt).empty());
        EXPECT_EQ(keptMessages(model), "session-1:Go on:false\n");
        EXPECT_EQ(model.remoteTasks().pendingRemoteMessages.get().at("session-1").input.text, "Go on");
        const std::string error = model.remoteTasks().remoteTaskErrors.get().at("session-1");
        // The list of files stays last, for the row to shorten.
        EXPECT_TRUE(error.ends_with(". Your message is kept and sent once sync succeeds.\nboth.txt")) << error;
        // Asks for the automatic sync by hand, on the main strand, to show that it does not carry
        // the message along while the conflict stands.
        auto scheduling = [&model]() -> asio::awaitable<void> {
            model.remoteTaskWorkflow().scheduleRemoteAutoSync();
            co_return;
        };
        co_await rig.fixture.onMain(scheduling());
        co_await rig.settle();
        EXPECT_FALSE(model.remoteTaskWorkflow().resumeHeldRemoteMessages());
        EXPECT_TRUE(rig.paramsOf(RPCMethod::SessionPrompt).empty());

        // The Proxy's file now equals the local one, which ends the conflict before the retry.
        writeFile(rig.remote() / "both.txt", "here\n");
        // A retry of the sync says nothing about a message. The prompt that follows comes from the
        // workflow, which takes up what it held for this project once the sync has succeeded.
        auto retrying = model.remoteTaskWorkflow().retryRemoteSync("session-1", "binding-1");
        co_await rig.fixture.onMain(std::move(retrying));
        co_await untilPrompted(rig);
        EXPECT_EQ(rig.paramsOf(RPCMethod::SessionPrompt).size(), 1u);
        EXPECT_EQ(model.remoteTasks().remoteTaskStatus.get().at("session-1"), delivered);
        EXPECT_FALSE(model.remoteTasks().remoteTaskErrors.get().contains("session-1"));
        EXPECT_EQ(keptMessages(model), "");
        co_await rig.fixture.shutDownSessions();
    });
}

// A message sent while the Proxy's record is gone (the relay or the Proxy down) is kept and
// shown pending with the reason, without a request; it goes once the Proxy is back.
TEST(RemoteTaskWorkflow, AMessageSentWhileTheProxyIsUnreachableIsKeptAndGoesWhenItIsBack)
{
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture rig(executor);
        AppModel& model = rig.model;
        rig.bindProject();
        co_await rig.report(summaryOf("session-1", SessionStatus::Idle));
        // Takes away the host record alone; the pairing, the binding and the listed session stay,
        // so the message still has a session to wait with.
        auto losing = [&model]() -> asio::awaitable<void> {
            AppModelTestAccess::remoteHost(model).set(std::nullopt);
            co_return;
        };
        co_await rig.fixture.onMain(losing());
        // Drops the requests of the setup, so an empty log means that the send below did not even
        // try the Proxy.
        rig.gateway->calls.clear();

        auto sending = model.remoteTaskWorkflow().sendRemoteMessage(summaryOf("session-1", SessionStatus::Idle), message("While away"));
        EXPECT_EQ(co_await rig.fixture.onMain(std::move(sending)), RemoteTaskWorkflow::RemoteSend::Held);
        EXPECT_TRUE(rig.workflowLog().empty());
        EXPECT_EQ(keptMessages(model), "session-1:While away:false\n");
        // The text is built as for a connection lost during the sync, with a cause of its own,
        // since here no request was made that could have failed.
        EXPECT_EQ(model.remoteTasks().remoteTaskErrors.get().at("session-1"),
            "Proxy is not connected. Your message is kept here and is sent once the Proxy is back; nothing was sent "
            "yet.");

        // The record is set before the return is announced, both in one step on the main strand:
        // the return sets off the retry, and without the record that retry would find the Proxy
        // still unconnected.
        auto returning = [&]() -> asio::awaitable<void> {
            AppModelTestAccess::remoteHost(model).set(rig.host);
            AppModelTestAccess::proxyReturned(model);
            co_return;
        };
        co_await rig.fixture.onMain(returning());
        co_await untilPrompted(rig);
        EXPECT_EQ(rig.paramsOf(RPCMethod::SessionPrompt).size(), 1u);
        EXPECT_FALSE(model.remoteTasks().remoteTaskErrors.get().contains("session-1"));
        EXPECT_EQ(keptMessages(model), "");
        co_await rig.fixture.shutDownSessions();
    });
}

} // namespace RemoteTaskWorkflowTests
