/*
 * Checks how the synchronizer talks to the Proxy outside a transfer: sending single requests,
 * listing folders on one or both sides, and reading two versions of a file for comparison. The
 * fixture's gateway records each call, so tests can inspect what was sent or prove that nothing
 * was. Hooks that throw stand for a Proxy that refuses, and changes to the model or the bindings
 * stand for a lost or different connection. Refusals are collected as values, with an empty
 * optional meaning success.
 */
#include "Ambrel/Sync/ProjectSynchronizer.hpp"

#include "Ambrel/Sync/ProjectSynchronizerTestAccess.hpp"
#include "AsyncTestSupport.hpp"
#include "SyncHarness.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace ProjectSynchronizerProxyTests {

using namespace SyncHarness;
using Ambrel::Sync::ProjectSynchronizer;
using AmbrelProtocol::ProjectSyncResult;
using TestSupport::runToEnd;
using TestSupport::writeFile;
using Code = RPCErrorInfo::Code;

namespace {

// Leaves the workspace revision unset, since send() receives it as a separate argument.
ProjectSyncRequest requestFor(Operation operation)
{
    ProjectSyncRequest request;
    request.operation = operation;
    request.projectId = "project-1";
    return request;
}

// Looks at length and letter case only: 32 digits and 4 hyphens make 36 characters, and one
// capital letter is enough to fail.
bool isLowerCaseUUID(const std::string& text)
{
    return text.size() == 36 && std::none_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// A result without entries gives an empty list, the same as an empty folder. value_or returns a
// temporary vector, which the range-for keeps alive for the whole loop.
std::vector<std::string> namesOf(const ProjectSyncResult& result)
{
    std::vector<std::string> names;
    for (const auto& entry : result.entries.value_or(std::vector<AmbrelProtocol::FileEntry>{}))
        names.push_back(entry.name);
    return names;
}

} // namespace

// The order matters: each part reuses the same fixture, and later parts add a hook or change the
// model in ways that stay in force.
TEST(ProjectSynchronizerSend, SendsAsTheMacsInterfaceWithEachOperationsTimeout)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture fixture(executor);
        auto& model = fixture.model;
        auto& proxy = *fixture.gateway;
        const auto withRevision = [&](Operation operation) {
            return fixture.onMain(refusalOf(ProjectSynchronizer::send(requestFor(operation), revision, model)));
        };
        // The outcome of these two requests is ignored on purpose of the check: only the calls
        // recorded by the gateway count here.
        co_await withRevision(Operation::GitPull);
        co_await withRevision(Operation::CommitWrite);
        EXPECT_EQ(proxy.calls.size(), 2u);
        // Indexing needs both calls, and a failed EXPECT does not leave the coroutine by itself.
        if (proxy.calls.size() != 2u)
            co_return;
        // The timeout depends on the operation: a Git pull may take ten times as long as
        // committing one file.
        EXPECT_EQ(proxy.calls[0].timeout.count(), 900);
        EXPECT_EQ(proxy.calls[1].timeout.count(), 90);
        for (const ProxyCall& call : proxy.calls) {
            EXPECT_EQ(call.request.method, AmbrelProtocol::RPCMethod::ProjectSync);
            EXPECT_EQ(call.origin, "mac-ui");
            EXPECT_EQ(call.name, "Mac");
            EXPECT_TRUE(isLowerCaseUUID(call.request.id)) << call.request.id;
            EXPECT_EQ(call.sync->workspaceRevision, std::optional<std::string>(revision));
        }
        // Each request needs an id of its own; a constant would pass the format check above but
        // fail here.
        EXPECT_NE(proxy.calls[0].request.id, proxy.calls[1].request.id);

        // The argument replaces the request's own revision, also when it is absent.
        auto ownRevision = requestFor(Operation::Manifest);
        // A valid revision is placed in the request itself, so the refusal that follows can only
        // come from the absent argument replacing it.
        ownRevision.workspaceRevision = revision;
        auto sending = refusalOf(ProjectSynchronizer::send(ownRevision, std::nullopt, model));
        const auto stale = co_await fixture.onMain(std::move(sending));
        // The last recorded call lacks a revision, while the two before it had one. This shows
        // that the request did go out and was refused afterwards.
        EXPECT_FALSE(proxy.calls.back().sync->workspaceRevision.has_value());
        EXPECT_EQ(stale, RPCErrorInfo(Code::Unavailable,
                             "The Proxy workspace changed. Re-link the project before synchronizing."));

        // The Proxy's own refusal keeps its code and sentence.
        proxy.before[Operation::List] = [](const ProjectSyncRequest&) {
            throw RPCErrorInfo(Code::NotFound, "Project not found.");
        };
        const auto missing = co_await withRevision(Operation::List);
        EXPECT_EQ(missing, RPCErrorInfo(Code::NotFound, "Project not found."));

        // Local execution sends nothing, even with a gateway at hand.
        const auto calls = proxy.calls.size();
        // The gateway stays in place, so the execution mode alone must stop the request.
        model.mode = Ambrel::Host::ExecutionMode(AmbrelProtocol::MacRole::Client, Ambrel::Host::ClientExecutionMode::Local);
        const auto local = co_await withRevision(Operation::Manifest);
        EXPECT_EQ(local, RPCErrorInfo(Code::Unavailable, "Proxy is not connected. Local execution is disabled."));
        // Back to Proxy mode before the gateway is taken away, so that the missing connection is
        // the only cause left.
        model.mode = Ambrel::Host::ExecutionMode(AmbrelProtocol::MacRole::Client, Ambrel::Host::ClientExecutionMode::Proxy);
        model.proxy.reset();
        const auto offline = co_await withRevision(Operation::Manifest);
        EXPECT_EQ(offline, local);
        // The count was taken before both attempts, so one comparison covers local mode and the
        // missing gateway.
        EXPECT_EQ(proxy.calls.size(), calls);
    });
}

// Each case spoils one condition of an otherwise valid fixture, and all of them must end in the
// same refusal for both sides.
TEST(ProjectSynchronizerListing, RefusesBothSidesUnlessTheBindingIsTheCurrentWorkspaces)
{
    struct Case {
        const char* name;
        std::function<void(Fixture&)> change;
    };
    const Case cases[] = {
        {"unknown binding",
            [](Fixture& fixture) { ProjectSynchronizerTestAccess::bindings(*fixture.synchronizer).set({}); }},
        {"workspace revision changed",
            [](Fixture& fixture) { fixture.model.proxyHost->executionWorkspaceRevision = "rev-2"; }},
        {"no reported revision",
            [](Fixture& fixture) { fixture.model.proxyHost->executionWorkspaceRevision.reset(); }},
        {"no host information", [](Fixture& fixture) { fixture.model.proxyHost.reset(); }},
        {"another Client's binding",
            [](Fixture& fixture) {
                auto bindings = fixture.synchronizer->bindings().get();
                // The fixture's binding becomes one of a different Client; its id and project
                // still match the request.
                bindings[0].clientID = "88888888-2222-4333-8444-555555555555";
                ProjectSynchronizerTestAccess::bindings(*fixture.synchronizer).set(bindings);
            }},
        {"binding without revision",
            [](Fixture& fixture) {
                auto bindings = fixture.synchronizer->bindings().get();
                bindings[0].environmentRevision.reset();
                ProjectSynchronizerTestAccess::bindings(*fixture.synchronizer).set(bindings);
            }},
        {"a binding before it for the same project",
            [](Fixture& fixture) {
                auto bindings = fixture.synchronizer->bindings().get();
                // Inserted at the front, so binding-1 is no longer the first binding for
                // project-1. Its own data is unchanged, which makes the order alone the reason for
                // the refusal.
                bindings.insert(bindings.begin(), makeBinding("binding-0", "project-1", "/elsewhere"));
                ProjectSynchronizerTestAccess::bindings(*fixture.synchronizer).set(bindings);
            }},
        {"manual sync not reported",
            [](Fixture& fixture) { fixture.model.proxyHost->manualProjectSyncSupported.reset(); }},
        {"manual sync reported false",
            [](Fixture& fixture) { fixture.model.proxyHost->manualProjectSyncSupported = false; }},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        runToEnd([&testCase](asio::any_io_executor executor) -> asio::awaitable<void> {
            Fixture fixture(executor);
            testCase.change(fixture);
            auto& synchronizer = *fixture.synchronizer;
            // This Mac's side is refused too, although listing a local folder would need nothing
            // from the Proxy.
            for (const bool fromProxy : {true, false}) {
                auto listing = refusalOf(synchronizer.listFolder("binding-1", "", fromProxy, fixture.model));
                const auto refusal = co_await fixture.onMain(std::move(listing));
                EXPECT_EQ(refusal,
                    RPCErrorInfo(Code::Unavailable, "Update both Client and Proxy and connect to this project's "
                                                    "workspace to browse synchronized folders."));
            }
            // Neither side was touched: the conditions are checked before a request leaves or the
            // local store is read.
            EXPECT_TRUE(fixture.gateway->calls.empty());
            EXPECT_TRUE(fixture.localStore->operations.empty());
        });
    }
}

TEST(ProjectSynchronizerListing, ListsTheRootOfEitherSideWhileBusy)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture fixture(executor);
        writeFile(fixture.local() / "local.txt", "here");
        writeFile(fixture.remote() / "remote.txt", "there");
        auto& synchronizer = *fixture.synchronizer;
        // Busy is set by hand to imitate a running synchronization. Listing must neither wait for
        // it nor be refused because of it.
        ProjectSynchronizerTestAccess::busy(synchronizer).set(true);
        ProjectSynchronizerTestAccess::status(synchronizer).set("Synchronizing…");
        auto proxyListing = synchronizer.listFolder("binding-1", "", true, fixture.model);
        const auto proxySide = co_await fixture.onMain(std::move(proxyListing));
        auto localListing = synchronizer.listFolder("binding-1", "", false, fixture.model);
        const auto localSide = co_await fixture.onMain(std::move(localListing));
        EXPECT_EQ(namesOf(proxySide), std::vector<std::string>{"remote.txt"});
        EXPECT_EQ(namesOf(localSide), std::vector<std::string>{"local.txt"});
        EXPECT_EQ(fixture.gateway->calls.size(), 1u);
        if (fixture.gateway->calls.size() != 1u)
            co_return;
        const auto& sent = *fixture.gateway->calls[0].sync;
        EXPECT_EQ(sent.operation, Operation::List);
        // The root travels as an empty string that is present, not as a missing path.
        EXPECT_EQ(sent.path, std::optional<std::string>(""));
        EXPECT_EQ(sent.manual, std::optional<bool>(true));
        // One listing reached each side: the local request did not also go to the Proxy, nor the
        // other way round.
        EXPECT_EQ(fixture.localStore->operations, std::vector<Operation>{Operation::List});
        // Browsing must not overwrite the status or clear the busy flag of the run it happens
        // beside.
        EXPECT_EQ(synchronizer.status().get(), "Synchronizing…");
        EXPECT_TRUE(synchronizer.busy().get());
    });
}

TEST(ProjectSynchronizerListing, ListsBothSidesTogether)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture fixture(executor);
        writeFile(fixture.local() / "docs" / "local.txt", "here");
        writeFile(fixture.remote() / "docs" / "remote.txt", "there");
        auto listing = fixture.synchronizer->listBothSides("binding-1", "docs", fixture.model);
        // The pair comes in a fixed order, this Mac first and the Proxy second.
        const auto [here, there] = co_await fixture.onMain(std::move(listing));
        EXPECT_EQ(namesOf(here), std::vector<std::string>{"local.txt"});
        EXPECT_EQ(namesOf(there), std::vector<std::string>{"remote.txt"});

        // The Proxy's failure alone comes through; when this Mac refuses too, this Mac's.
        fixture.gateway->before[Operation::List] = [](const auto&) {
            throw RPCErrorInfo(Code::Unavailable, "Proxy down");
        };
        // The root is a valid path on this Mac, so only the Proxy side fails. The hook set above
        // also stays active for the calls that follow.
        auto proxyDown = refusalOf(fixture.synchronizer->listBothSides("binding-1", "", fixture.model));
        EXPECT_EQ(co_await fixture.onMain(std::move(proxyDown)), RPCErrorInfo(Code::Unavailable, "Proxy down"));
        // A path that climbs out of the project makes the local side fail as well. Only the origin
        // of the error is checked, not its wording.
        auto bothDown = refusalOf(fixture.synchronizer->listBothSides("binding-1", "../outside", fixture.model));
        const auto localError = co_await fixture.onMain(std::move(bothDown));
        EXPECT_TRUE(localError && localError->message != "Proxy down") << (localError ? localError->message : "none");

        // Without host information both sides are refused before the Proxy is asked, so the hook's
        // "Proxy down" must not appear here.
        fixture.model.proxyHost.reset();
        auto refused = refusalOf(fixture.synchronizer->listBothSides("binding-1", "", fixture.model));
        const auto refusal = co_await fixture.onMain(std::move(refused));
        // Both sides refuse: one plain error comes back.
        EXPECT_EQ(refusal, RPCErrorInfo(Code::Unavailable, "Update both Client and Proxy and connect to this "
                                                           "project's workspace to browse synchronized folders."));
    });
}

// Compare Versions reads one file whole on each side, in chunks past the first, absent on a
// side without it, and refuses a file too large to show.
TEST(ProjectSynchronizerListing, ReadsBothVersionsOfAFile)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture fixture(executor);
        // With "here" and its line break in front, the local file has 307,205 bytes. A lost or
        // repeated chunk would change the length and fail the exact comparison below.
        const std::string large(300 * 1024, 'x');
        writeFile(fixture.local() / "docs" / "a.txt", "here\n" + large);
        writeFile(fixture.remote() / "docs" / "a.txt", "there\n");
        writeFile(fixture.remote() / "only-there.txt", "there\n");
        // One byte above the limit, the smallest size that must be refused. The file exists only
        // on this Mac, so the refusal has to name that side.
        writeFile(fixture.local() / "big.bin", std::string(ProjectSynchronizer::maxComparedBytes + 1, 'b'));
        auto& synchronizer = *fixture.synchronizer;
        auto comparing = synchronizer.compareVersions("binding-1", "docs/a.txt", fixture.model);
        const auto both = co_await fixture.onMain(std::move(comparing));
        EXPECT_EQ(both.local, "here\n" + large);
        EXPECT_EQ(both.proxy, "there\n");

        auto oneSide = synchronizer.compareVersions("binding-1", "only-there.txt", fixture.model);
        const auto only = co_await fixture.onMain(std::move(oneSide));
        // A missing file is nullopt, which keeps it apart from a file that exists but is empty.
        EXPECT_EQ(only.local, std::nullopt);
        EXPECT_EQ(only.proxy, "there\n");

        auto tooLarge = refusalOf(synchronizer.compareVersions("binding-1", "big.bin", fixture.model));
        const auto refusal = co_await fixture.onMain(std::move(tooLarge));
        // If no refusal comes, the empty text fails the comparison, where reading the message of
        // an empty optional would be undefined.
        EXPECT_EQ(refusal ? refusal->message : "",
            "big.bin on this Mac is too large to compare here. Choose Upload or Download to keep one side.");
    });
}

} // namespace ProjectSynchronizerProxyTests
