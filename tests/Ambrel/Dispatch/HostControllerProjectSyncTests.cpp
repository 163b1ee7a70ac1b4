/*
 * Checks how a HostController in the Proxy role answers ProjectSync requests: which caller,
 * workspace revision, access level or running turn gets a request refused, and what reaches the
 * sync store or the Git store otherwise. SyncFixture builds a host with one synced project, runs a
 * test body against a fresh harness on three threads and can keep a turn of that project going
 * meanwhile. syncCall returns the answer together with the harness's call log, so a test also sees
 * that a refused request went no further. The fixture's fields must be set before run, which reads
 * them while it builds the harness.
 */
#include "Ambrel/Dispatch/HostController.hpp"

#include "DispatchHarness.hpp"

#include "Ambrel/Host/SyncedProjectFolder.hpp"
#include "Ambrel/Sessions/AgentSession.hpp"
#include "AmbrelClient/HistorySync/GitProjectStore.hpp"
#include "AmbrelClient/ProjectSync/FolderProjectSyncStore.hpp"
#include "AmbrelClient/ProjectSync/ProjectFileStates.hpp"
#include "AmbrelClient/Service/APIClient.hpp"
#include "AmbrelClient/Service/AuthResponse.hpp"
#include "AmbrelClient/Service/CredentialStore.hpp"
#include "AmbrelClient/Service/FakeService.hpp"
#include "AmbrelClient/Service/ServiceCoding.hpp"
#include "AmbrelProtocol/ProjectSyncRules.hpp"
#include "AmbrelProtocol/ProxyPrincipal.hpp"
#include "AmbrelProtocol/StreamFrame.hpp"
#include "AsyncTestSupport.hpp"
#include "CommandOutput.hpp"
#include "Platform/InMemorySecretStorage.hpp"
#include "TestSupport.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace HostControllerProjectSyncTests {

using namespace DispatchHarness;
using AmbrelProtocol::AccessLevel;
using AmbrelProtocol::MacRole;
using Code = RPCErrorInfo::Code;

namespace {

// The fixture binds the workspace under this revision and syncParams sends it by default, so a
// request passes the workspace gate unless its test names another revision or none.
const std::string revision = "1d5c7a9e-2b4f-4c6d-8e0a-3f5b7d9c1e2a";
const std::string sourceProject = "3c2b1a09-8f7e-4d6c-9b5a-4e3d2c1b0a98";
// The host knows the project under this derived id, not under the Client's own id. The
// registration test recomputes the derivation: "sync-" and the SHA-256 of the gateway, a colon and
// the source id.
const std::string syncedID = Ambrel::Host::syncedProjectID(gateway, sourceProject);

// The refusals are compared whole, code and text, so a change of wording in the controller has to
// be repeated here.
const RPCErrorInfo notTheClientMac{Code::Forbidden,
    "Project sync is available only to the paired Client Mac with an explicitly enabled Proxy workspace and file "
    "access."};
const RPCErrorInfo workspaceChanged{Code::Unavailable, "The Proxy workspace changed. Re-link the project before synchronizing."};
const RPCErrorInfo agentWorking{Code::Unavailable, "Wait for the Agent task to finish before synchronizing this project."};
const RPCErrorInfo noAccess{Code::Forbidden, "You don't have access to this project on this Mac"};
const RPCErrorInfo pairingRequired{Code::Forbidden, "An active Client\u2013Proxy pairing is required for Git sync."};

std::string macUI()
{
    // The requester that passes the caller gate. The plain via(gateway) of the first table row
    // comes through the same gateway and is refused.
    return AmbrelProtocol::ProxyPrincipal::id(gateway, "mac-ui");
}

using TestSupport::commandOutput;

// Builds the parameters as JSON text, to which a test can add more fields before the last brace.
// An absent revision or name leaves its key out altogether instead of sending null.
std::string syncParams(const std::string& operation, std::optional<std::string> workspaceRevision = revision,
    const std::string& projectID = syncedID, std::optional<std::string> name = std::nullopt)
{
    auto params = Foundation::JSONValue::object({{"operation", operation}, {"projectId", projectID}});
    std::string text = params.compactString();
    // Drops the closing brace so that fields can be appended, and the return puts it back:
    // {"operation":"list","projectId":"x"} loses its last character, gains
    // ,"workspaceRevision":"..." and is closed again. The values go in unescaped, so they must
    // hold no quotes or backslashes.
    text.pop_back();
    if (workspaceRevision)
        text += R"(,"workspaceRevision":")" + *workspaceRevision + "\"";
    if (name)
        text += R"(,"name":")" + *name + "\"";
    return text + "}";
}

// Stands in for the Git store: it runs no Git and leaves one line per synchronization in the log,
// which belongs to the fixture and outlives the harness.
class RecordingGitProjects : public AmbrelClient::GitProjectStore {
public:
    RecordingGitProjects(asio::any_io_executor executor, CallLog& log)
        : strand_(asio::make_strand(executor))
        , log_(log)
    {
    }
    const Platform::Strand& strand() const override { return strand_; }
    asio::awaitable<std::string> synchronize(std::filesystem::path root, std::filesystem::path metadata,
        std::string remote, std::string token, bool publish, Progress progress,
        std::optional<AmbrelProtocol::SyncManifest>, bool largeFilesByReference) override
    {
        // One line holds all that the tests compare. The token shows only as present or not, and "
        // with progress" appears when a callback was passed, so an expected line without these
        // words also asserts that there was none.
        log_.add("git " + root.string() + " " + metadata.string() + " " + remote + (publish ? " publish" : " pull")
            + (token.empty() ? "" : " with a token") + (progress ? " with progress" : "")
            + (largeFilesByReference ? " by reference" : ""));
        // The fixed commit that the Git test expects back as "gitCommit" in the answer.
        co_return "commit-1";
    }

private:
    Platform::Strand strand_;
    CallLog& log_;
};

// A Proxy whose Client gateway works in a Proxy workspace and owns the synced project.
class SyncFixture {
public:
    // Makes the host configuration of one case. The change is applied last, after the workspace is
    // bound, so a case can override whatever the policy holds; an empty function leaves the policy
    // as it is.
    Ambrel::Host::HostConfig config(const std::function<void(Ambrel::Host::DevicePolicy&)>& change) const
    {
        Ambrel::Host::HostConfig config;
        // The project's folder lies in the workspace under the project's id. Nothing here creates
        // it, so a test that needs files in it makes the folder first.
        config.projects.push_back(
            Ambrel::Host::Project{syncedID, "Synced", (workspace / syncedID).string(), "copilot", {}, gateway});
        Ambrel::Host::DevicePolicy policy;
        policy.executionWorkspace = AmbrelProtocol::ExecutionWorkspaceBinding{revision, workspace.string()};
        if (change)
            change(policy);
        config.policies[gateway] = policy;
        return config;
    }

    // Runs `body` on three threads against a fresh harness; with `turnRunning`, a turn of the
    // gateway's session in the synced project runs meanwhile.
    template <typename T>
    T run(const std::function<void(Ambrel::Host::DevicePolicy&)>& change, bool turnRunning,
        std::function<asio::awaitable<T>(Harness&)> body)
    {
        // The order matters: the turn is started before the body runs, so the body's requests meet
        // it, and it is released only after the body has its result. Without a turn the timer is
        // cancelled with nobody waiting on it.
        return TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<T> {
            auto release = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
            // The harness is a local of this coroutine, so it ends with the run; whatever a test
            // wants to look at afterwards must be returned by the body or kept in the fixture.
            Harness harness(executor, folder.path(), MacRole::Proxy, std::nullopt, config(change), {},
                [&](Ambrel::Dispatch::HostServices& services, const Platform::Strand&) {
                    services.dataRoot = folder.path() / "data";
                    services.gitProjects = std::make_shared<RecordingGitProjects>(executor, gitCalls);
                    services.sendFrame = sendFrame;
                    if (foldersServed)
                        services.projectSync = std::make_shared<AmbrelClient::FolderProjectSyncStore>(executor,
                            AmbrelClient::FolderProjectSyncOptions{.stagingFolder = folder.path(),
                                .backupsFolder = folder.path() / "backups"});
                },
                [release](Ambrel::Sessions::SessionServices& services) {
                    // The turn's saves must not outlast the test.
                    services.saveDelay = std::chrono::steady_clock::duration::zero();
                    // The turn does nothing but wait on a timer set to the end of time, so it
                    // counts as running until the cancel below completes the wait.
                    services.runTurn = [release](Ambrel::Sessions::AgentSession&, std::string,
                                           AmbrelProtocol::PromptInput) -> asio::awaitable<void> {
                        co_await release->async_wait(Platform::noThrow);
                    };
                });
            std::shared_ptr<Ambrel::Sessions::AgentSession> session;
            if (turnRunning) {
                // The session belongs to the synced project and to the gateway, which makes its
                // turn the one that the gate for running turns has to notice. Its id is looked up
                // again just below.
                std::vector<ListedSession> listed{{"s-1", syncedID, "u-1", gateway, 0}};
                co_await enterSessions(harness, std::move(listed));
                auto found = harness.sessions->session("s-1");
                session = co_await Platform::onStrand(harness.sessions->strand(), std::move(found));
                // The session's state belongs to its strand, so the start runs there.
                co_await Platform::onStrand(session->strand(), startTurn(session));
            }
            T result = co_await body(harness);
            release->cancel();
            if (session) {
                // Cancelling only lets the turn go on to its end; waiting for that end keeps it
                // from running on while the harness is torn down.
                co_await waitForTurnEnd(session);
            }
            co_return result;
        });
    }

    // Reads the state as a coroutine so that waitForTurnEnd can run it on the session's strand.
    // The shared pointer is taken by value, which keeps the session alive in the coroutine's
    // frame.
    static asio::awaitable<bool> turnRunning(std::shared_ptr<Ambrel::Sessions::AgentSession> session)
    {
        co_return session->isTurnRunning();
    }

    static asio::awaitable<void> waitForTurnEnd(std::shared_ptr<Ambrel::Sessions::AgentSession> session)
    {
        asio::steady_timer pause(co_await asio::this_coro::executor);
        // Polls every millisecond without a limit. Each round makes a new turnRunning, as an
        // awaitable can be awaited once only.
        while (co_await Platform::onStrand(session->strand(), turnRunning(session))) {
            pause.expires_after(std::chrono::milliseconds(1));
            co_await pause.async_wait(asio::use_awaitable);
        }
    }

    static asio::awaitable<void> startTurn(std::shared_ptr<Ambrel::Sessions::AgentSession> session)
    {
        // An asio awaitable starts when it is awaited, so this call happens on the strand given to
        // onStrand and not where startTurn(session) is written.
        session->sendOrQueue({"work", {}, {}, {}}, std::nullopt, false);
        co_return;
    }

    // Must stay declared before the workspace, whose initializer reads its path: members are
    // initialized in the order of declaration.
    TestSupport::TemporaryFolder folder;
    std::filesystem::path workspace = folder.path() / "workspace";
    // The store serves the folders themselves, not a record of its calls.
    bool foldersServed = false;
    // Empty unless a test sets it before run, which copies it into the harness's services.
    std::function<asio::awaitable<void>(std::string, AmbrelProtocol::StreamFrame)> sendFrame;
    CallLog gitCalls;
};

// An answer with the calls logged up to then. The log is the harness's own, so two syncCalls in
// one run share it and the second also shows the calls of the first.
struct Outcome {
    RPCResponse response;
    std::vector<std::string> calls;
};

asio::awaitable<Outcome> syncCall(Harness& harness, std::string requester, std::string params)
{
    // The awaitable gets a name before it is awaited, and the log is read only once the answer is
    // there, so the calls made on the way to it are included.
    auto answer = harness.handle(request("r-5", RPCMethod::ProjectSync, params), device(std::move(requester)));
    RPCResponse response = co_await std::move(answer);
    co_return Outcome{std::move(response), harness.log.calls()};
}

// Takes out the questions whether a project is shown, which may be asked even for a refused
// request, so that the rest can be compared exactly.
std::vector<std::string> withoutProjectListing(std::vector<std::string> calls)
{
    std::erase_if(calls, [](const std::string& call) { return call.starts_with("sync.showsProject"); });
    return calls;
}

} // namespace

// Each row runs one request against a policy and says whether a gate refuses it. The log proves
// the order: a refused request must not have reached the sync store.
TEST(HostControllerProjectSync, GatesTheCallerTheWorkspaceTheAccessAndRunningTurns)
{
    using Change = std::function<void(Ambrel::Host::DevicePolicy&)>;
    // An empty function, which the fixture's config skips.
    const Change none;
    const Change viewOnly = [](Ambrel::Host::DevicePolicy& policy) { policy.projectAccess[syncedID] = AccessLevel::View; };
    struct Case {
        const char* name;
        std::string requester;
        Change change;
        bool turnRunning;
        std::string params;
        std::optional<RPCErrorInfo> refusal; // Absent: the sync store answers.
    };
    // Rows differ from the accepted request in one point each. While a turn runs, "list" and
    // "abortWrite" still pass, but "read", "beginWrite" and "gitPull" must wait. View access is
    // enough for "read", not for "beginWrite" or "gitPublish". The register row names the Client's
    // source id, since no synced id is known before registering.
    const Case cases[] = {
        {"a phone behind the Client", via(gateway), none, false, syncParams("list"), notTheClientMac},
        {"an execution VM as well", macUI(),
            [](Ambrel::Host::DevicePolicy& policy) { policy.executionVM = AmbrelProtocol::ExecutionVMBinding{}; }, false,
            syncParams("list"), notTheClientMac},
        {"files off", macUI(), [](Ambrel::Host::DevicePolicy& policy) { policy.allowFiles = false; }, false,
            syncParams("list"), notTheClientMac},
        {"no revision", macUI(), none, false, syncParams("list", std::nullopt), workspaceChanged},
        {"an old revision", macUI(), none, false, syncParams("manifest", "0b7e5c9a-3d21-4f6b-8a0c-5e4d3c2b1a09"),
            workspaceChanged},
        {"register without a revision", macUI(), none, false,
            syncParams("register", std::nullopt, sourceProject, "App"), workspaceChanged},
        {"list while a turn runs", macUI(), none, true, syncParams("list"), std::nullopt},
        {"abortWrite while a turn runs", macUI(), none, true, syncParams("abortWrite"), std::nullopt},
        {"read while a turn runs", macUI(), none, true, syncParams("read"), agentWorking},
        {"beginWrite while a turn runs", macUI(), none, true, syncParams("beginWrite"), agentWorking},
        {"gitPull while a turn runs", macUI(), none, true, syncParams("gitPull"), agentWorking},
        {"read with view", macUI(), viewOnly, false, syncParams("read"), std::nullopt},
        {"beginWrite with view", macUI(), viewOnly, false, syncParams("beginWrite"), noAccess},
        {"gitPublish with view", macUI(), viewOnly, false, syncParams("gitPublish"), noAccess},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // A new fixture for each row, so no files and no logged calls carry over from the row
        // before.
        SyncFixture fixture;
        const auto outcome = fixture.run<Outcome>(row.change, row.turnRunning, [&](Harness& harness) {
            return syncCall(harness, row.requester, row.params);
        });
        EXPECT_EQ(outcome.response.error, row.refusal);
        // The whole list is compared: nothing at all for a refusal, and exactly one handling by
        // the store otherwise.
        EXPECT_EQ(withoutProjectListing(outcome.calls),
            row.refusal ? std::vector<std::string>{} : std::vector<std::string>{"sync.handle"});
    }
}

// Opening a stream for a write takes another call of the store than a plain request, so the access
// gate is checked for it separately, once with view access and once without.
TEST(HostControllerProjectSync, AStreamedBeginOpensTheRequestersStreamBehindTheSameGates)
{
    std::string streamed = syncParams("beginWrite");
    // The last character is the closing brace, so inserting at size minus one puts the field
    // inside the object.
    streamed.insert(streamed.size() - 1, R"(,"streamed":true)");
    for (const bool viewOnly : {false, true}) {
        SCOPED_TRACE(viewOnly ? "view only" : "interact");
        SyncFixture fixture;
        const auto outcome = fixture.run<Outcome>(
            [&](Ambrel::Host::DevicePolicy& policy) {
                if (viewOnly)
                    policy.projectAccess[syncedID] = AccessLevel::View;
            },
            false, [&](Harness& harness) { return syncCall(harness, macUI(), streamed); });
        if (viewOnly) {
            EXPECT_EQ(outcome.response.error, noAccess);
            EXPECT_EQ(withoutProjectListing(outcome.calls), std::vector<std::string>{});
            continue;
        }
        EXPECT_EQ(outcome.response.result, Foundation::JSONValue::object({{"transferId", "T"}, {"streamId", 1}}));
        // The logged call carries the requester, which shows that the stream was opened in the
        // name of the device that asked.
        EXPECT_EQ(withoutProjectListing(outcome.calls), std::vector<std::string>{"sync.beginStreamedWrite " + macUI()});
    }
}

// One frame as the controller handed it over, with the device it was meant for.
struct SentFrame {
    std::string to;
    AmbrelProtocol::StreamFrame::SyncData data;
};

// Sending a frame has to return an awaitable. The test's function has stored the frame by the time
// it calls this, so there is nothing left to wait for.
asio::awaitable<void> sent()
{
    co_return;
}

// Waits for `bytes` to arrive in the frames, or a second.
asio::awaitable<void> awaitFrameBytes(const Ambrel::Support::Locked<std::vector<SentFrame>>& frames, std::size_t bytes)
{
    // Gives up quietly after 1000 rounds of about a millisecond: a stream that stops early then
    // fails in the caller's checks instead of hanging the test.
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (int round = 0; round < 1000; ++round) {
        std::size_t arrived = 0;
        for (const SentFrame& frame : frames.get())
            arrived += frame.data.data.size();
        if (arrived >= bytes)
            co_return;
        pause.expires_after(std::chrono::milliseconds(1));
        co_await pause.async_wait(asio::use_awaitable);
    }
}

// The same read is sent plain and streamed. For an unchanged file the stream must bring the exact
// bytes in order; for a changed one the streamed read must fail just as the plain read does,
// without sending a frame.
TEST(HostControllerProjectSync, AStreamedReadAnswersItsStreamThenSendsTheFileInFramesOrIsRefusedAsAnyRead)
{
    // Long enough to need several frames; the test expects three for these 1300000 bytes.
    std::string content(1300000, '\0');
    for (std::size_t index = 0; index < content.size(); ++index)
        content[index] = static_cast<char>(index * 7919 % 251);
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed since the preview" : "unchanged");
        SyncFixture fixture;
        fixture.foldersServed = true;
        Ambrel::Support::Locked<std::vector<SentFrame>> frames{{}};
        fixture.sendFrame = [&frames](std::string to, AmbrelProtocol::StreamFrame frame) {
            frames.withLock([&](std::vector<SentFrame>& list) {
                // std::get throws if a frame of another kind is sent, so the test takes none but
                // sync data.
                list.push_back({to, std::get<AmbrelProtocol::StreamFrame::SyncData>(frame.value)});
            });
            return sent();
        };
        const auto file = fixture.workspace / syncedID / "big.bin";
        std::filesystem::create_directories(file.parent_path());
        // The unnamed stream is closed at the end of this statement, so the whole file is on disk
        // before its state is read in the next one.
        std::ofstream(file, std::ios::binary) << content;
        const auto state = *AmbrelClient::ProjectFileStates::fileState(file, false);
        // The request says which content the caller expects. A digest of the right length that is
        // not the file's plays the part of a file edited after the preview.
        const std::string sha = changed ? std::string(64, '0') : state.sha256;
        std::string read = syncParams("read");
        // The size and the flag go in as bare JSON values, the digest as a string.
        read.insert(read.size() - 1, R"(,"path":"big.bin","offset":0,"expected":{"sha256":")" + sha + R"(","size":)"
            + std::to_string(state.size) + R"(,"executable":false})");
        std::string streamed = read;
        // Built from the plain request, so the two differ only in the streaming fields and their
        // refusals can be compared.
        streamed.insert(streamed.size() - 1, R"(,"streamed":true,"streamId":7)");
        const auto [plain, outcome] = fixture.run<std::pair<RPCResponse, RPCResponse>>({}, false,
            [&](Harness& harness) -> asio::awaitable<std::pair<RPCResponse, RPCResponse>> {
                const Outcome plainRead = co_await syncCall(harness, macUI(), read);
                const Outcome streamedRead = co_await syncCall(harness, macUI(), streamed);
                // For the changed file this waits for one byte that should not come, and so gives
                // a wrongly sent frame a full second to show up. Otherwise it returns as soon as
                // the last byte is in.
                co_await awaitFrameBytes(frames, changed ? 1 : content.size());
                co_return std::pair{plainRead.response, streamedRead.response};
            });
        const auto list = frames.get();
        if (changed) {
            EXPECT_TRUE(plain.error);
            // The text of the refusal is not fixed here; what counts is that streaming does not
            // change it.
            EXPECT_EQ(outcome.error, plain.error);
            EXPECT_TRUE(list.empty());
            continue;
        }
        EXPECT_EQ(outcome.result, Foundation::JSONValue::object({{"streamId", 7}}));
        std::string arrived;
        for (const SentFrame& frame : list) {
            EXPECT_EQ(frame.to, macUI());
            EXPECT_EQ(frame.data.streamId, 7u);
            // The offset must equal the number of bytes collected so far, which rules out gaps,
            // overlaps and frames in the wrong order.
            EXPECT_EQ(frame.data.offset, arrived.size());
            EXPECT_LE(static_cast<std::int64_t>(frame.data.data.size()),
                AmbrelProtocol::ProjectSyncRules::streamChunkBytes);
            arrived.append(frame.data.data.begin(), frame.data.data.end());
        }
        EXPECT_EQ(list.size(), 3u);
        // Compared as a bool so that a failure prints the length and not more than a megabyte of
        // binary text.
        EXPECT_TRUE(arrived == content) << arrived.size();
    }
}

// Registers a project twice, the second time under another name. The repeat must answer the same
// id and leave the host file byte for byte as it was.
TEST(HostControllerProjectSync, RegistersTheClientsProjectInItsOwnWorkspaceFolderOnce)
{
    // A project of the Client that is not imported yet.
    const std::string newProject = "5e4d3c2b-1a09-4f8e-9d7c-6b5a4e3d2c1b";
    SyncFixture fixture;
    const auto hostFile = (fixture.folder.path() / "host.json").string();
    // A turn runs meanwhile in the already synced project, which must not hold up the registration
    // of another one.
    const auto [first, digestAfterFirst, again] = fixture.run<std::tuple<RPCResponse, std::string, RPCResponse>>(
        {}, true, [&](Harness& harness) -> asio::awaitable<std::tuple<RPCResponse, std::string, RPCResponse>> {
            const auto registered = co_await syncCall(harness, macUI(), syncParams("register", revision, newProject, "App"));
            // Taken between the two requests. sha256sum prints the path too, but it is the same
            // path in both outputs, so a difference can come only from the content.
            const std::string digest = commandOutput("sha256sum '" + hostFile + "'");
            const auto repeated = co_await syncCall(harness, macUI(), syncParams("register", revision, newProject, "Renamed"));
            co_return std::tuple(registered.response, digest, repeated.response);
        });
    // Computes the id with shell tools instead of the function under test: the digest of
    // "gateway:project" without a newline, cut to its 64 hex digits, behind "sync-".
    const std::string expectedID = "sync-" + commandOutput("printf '%s' '" + std::string(gateway) + ":" + newProject + "' | sha256sum | cut -c1-64 | tr -d '\\n'");
    EXPECT_EQ(first.result, Foundation::JSONValue::object({{"projectId", expectedID}})) << (first.error ? first.error->message : "");
    EXPECT_EQ(again.result, first.result);
    EXPECT_EQ(commandOutput("sha256sum '" + hostFile + "'"), digestAfterFirst);
    // The folder of a registered project is open to its owner alone.
    EXPECT_EQ(TestSupport::permissionsOf(fixture.workspace / expectedID), 0700u);
    // Reads the saved file with jq and makes one line of it: name, default agent, gateway and path
    // of the project, then the access that the gateway's policy gives on it.
    const std::string query = "jq -c --arg id '" + expectedID + "' --arg g '" + gateway
        + "' '[(.projects[] | select(.id == $id) | [.name, .defaultAgentId, .clientGatewayId, .path]), .policies[$g].projectAccess[$id]]' '" + hostFile + "'";
    // The name is still "App", so the repeated registration did not rename the project.
    EXPECT_EQ(commandOutput(query),
        "[[\"App\",\"copilot\",\"" + std::string(gateway) + "\",\"" + (fixture.workspace / expectedID).string() + "\"],\"interact\"]\n");
}

// Git sync needs a service connection and a pairing that is active, joins this Client to a Mac in
// the proxy role and has an id fit for a path. Where one of these fails, the Git store must not be
// called.
TEST(HostControllerProjectSync, SynchronizesGitHistoryOnlyWithAnActivePairingToThisProxy)
{
    TestSupport::FakeService fake;
    // Decoded once; each connected row hands a copy of it to its own client, because storing moves
    // the session away.
    const auto signIn = AmbrelClient::serviceDecodeDocument<AmbrelClient::AuthResponse>(fake.signedInAccount("ada@example.com"));
    const auto deviceRecord = [](const std::string& id, const char* kind, std::optional<std::string> role) {
        nlohmann::json record{{"id", id}, {"kind", kind}, {"name", "Mac"}, {"agreementKey", "a"}, {"signingKey", "s"},
            {"createdAt", "2026-01-01T00:00:00.000Z"}, {"online", false}};
        if (role)
            record["macRole"] = *role;
        return record;
    };
    const auto pairing = [&](const std::string& id, const char* status, const char* macRole) {
        // The Client Mac stands in the pairing's "ios" place, with the gateway as its id, and the
        // Proxy in the "mac" place. Only the latter's role varies between the rows.
        return nlohmann::json{{"id", id}, {"macDeviceId", "proxy-mac"}, {"iosDeviceId", gateway}, {"status", status},
            {"macConfirmed", true}, {"iosConfirmed", true}, {"createdAt", "2026-01-01T00:00:00.000Z"},
            {"mac", deviceRecord("proxy-mac", "mac", macRole)}, {"ios", deviceRecord(gateway, "mac", "client")}};
    };
    struct Case {
        const char* name;
        bool connected;
        nlohmann::json pairings;
        std::string operation;
        std::optional<RPCErrorInfo> refusal; // Absent: the history sync ran with pairing "P-1".
        // The pull also answers the digest of the pulled files.
        bool wantsDigest = false;
        // The Client carried the large files beside the history.
        bool byReference = false;
    };
    // The pairing's id becomes a folder name and a part of the remote address, hence the rows with
    // ".." and "../x". In the "pull" row the unfit pairing comes first and must be passed over,
    // not end the search.
    const Case cases[] = {
        {"not connected", false, nlohmann::json::array(), "gitPublish", pairingRequired},
        {"only a pending pairing", true, {pairing("P-1", "pending", "proxy")}, "gitPull", pairingRequired},
        {"a pairing with a Client Mac", true, {pairing("P-1", "active", "client")}, "gitPull", pairingRequired},
        {"an id that is not one path component", true, {pairing("..", "active", "proxy")}, "gitPull", pairingRequired},
        {"pull", true, {pairing("../x", "active", "proxy"), pairing("P-1", "active", "proxy")}, "gitPull", std::nullopt},
        {"publish", true, {pairing("P-1", "active", "proxy")}, "gitPublish", std::nullopt},
        {"pull with a digest", true, {pairing("P-1", "active", "proxy")}, "gitPull", std::nullopt, true},
        {"publish by reference", true, {pairing("P-1", "active", "proxy")}, "gitPublish", std::nullopt, false, true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // An unconnected row asks the service for nothing, so no answer is scripted for it.
        if (row.connected)
            fake.script({{"method", "GET"}, {"path", "/v1/pairings"}, {"body", {{"pairings", row.pairings}}}});
        SyncFixture fixture;
        // A digest is made from real files, so this row swaps in the store that reads folders and
        // puts one file into the project before the run.
        if (row.wantsDigest) {
            fixture.foldersServed = true;
            std::filesystem::create_directories(fixture.workspace / syncedID);
            std::ofstream(fixture.workspace / syncedID / "a.txt") << "pulled\n";
        }
        const auto outcome = fixture.run<Outcome>({}, false, [&](Harness& harness) -> asio::awaitable<Outcome> {
            if (row.connected) {
                auto api = AmbrelClient::APIClient::make(harness.main.get_inner_executor(), boost::urls::url(fake.address()),
                    std::make_shared<AmbrelClient::CredentialStore>(std::make_shared<Platform::InMemorySecretStorage>()),
                    std::make_shared<Platform::HTTPSession>());
                AmbrelClient::AuthResponse session = signIn;
                co_await api->storeSession(std::move(session));
                // Handing over this signed-in client is what makes the controller connected; the
                // first row leaves it out and is refused.
                harness.controller->gitAPI().set(api);
            }
            std::string params = syncParams(row.operation);
            if (row.wantsDigest)
                params.insert(params.size() - 1, R"(,"wantsManifestDigest":true)");
            if (row.byReference)
                params.insert(params.size() - 1, R"(,"largeFilesByReference":true)");
            co_return co_await syncCall(harness, macUI(), params);
        });
        const auto calls = fixture.gitCalls.calls();
        if (row.refusal) {
            EXPECT_EQ(outcome.response.error, row.refusal);
            EXPECT_TRUE(calls.empty());
            continue;
        }
        auto expected = Foundation::JSONValue::object({{"gitCommit", "commit-1"}});
        // The recording store pulls nothing, so the folder still holds just a.txt and its manifest
        // can be computed here after the run.
        if (row.wantsDigest)
            expected = Foundation::JSONValue::object({{"gitCommit", "commit-1"},
                {"manifestDigest", AmbrelProtocol::digestOf(AmbrelClient::ProjectFileStates::manifest(
                                       fixture.workspace / syncedID))}});
        EXPECT_EQ(outcome.response.result, expected);
        // Pairing and workspace revision are both part of the path, so another pairing or a
        // re-linked workspace gets Git metadata of its own.
        const auto metadata = fixture.folder.path() / "data" / "git-sync" / "P-1" / revision / (syncedID + ".git");
        // Fixes the whole call: project folder, metadata folder, remote address under the pairing,
        // direction and a token, with no progress callback.
        EXPECT_EQ(calls, std::vector<std::string>{"git " + (fixture.workspace / syncedID).string() + " " + metadata.string()
                             + " " + fake.address() + "/v1/git/P-1/" + syncedID
                             + (row.operation == "gitPublish" ? " publish" : " pull") + " with a token"
                             + (row.byReference ? " by reference" : "")});
    }
}

// Calls the choice of the pairing directly. For "c-1" it passes over "a" (another client), "b" (no
// role) and "c/d" (an id that is not one path component), takes "e" and does not go on to "f".
TEST(HostControllerActiveClientProxyPairing, TakesTheFirstActivePairingOfTheClientWithAProxy)
{
    const auto make = [](std::string id, AmbrelClient::PairingStatus status, std::string client,
                          std::optional<MacRole> role) {
        AmbrelClient::Pairing pairing;
        pairing.id = std::move(id);
        pairing.status = status;
        pairing.iosDeviceId = std::move(client);
        pairing.mac.macRole = role;
        return pairing;
    };
    using Status = AmbrelClient::PairingStatus;
    const std::vector<AmbrelClient::Pairing> pairings{make("a", Status::Active, "other", MacRole::Proxy),
        make("b", Status::Active, "c-1", std::nullopt), make("c/d", Status::Active, "c-1", MacRole::Proxy),
        make("e", Status::Active, "c-1", MacRole::Proxy), make("f", Status::Active, "c-1", MacRole::Proxy)};
    const auto found = Ambrel::Dispatch::HostController::activeClientProxyPairing(pairings, "c-1");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, "e");
    // No pairing names this client, so the result is empty.
    EXPECT_FALSE(Ambrel::Dispatch::HostController::activeClientProxyPairing(pairings, "c-2"));
}

} // namespace HostControllerProjectSyncTests
