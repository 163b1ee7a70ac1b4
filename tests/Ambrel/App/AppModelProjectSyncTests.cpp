/*
 * Checks that the model hands out one git-based project synchronizer and that the synchronizer's
 * lookups see the model's present state. The test seeds a binding, asks for it through the view
 * from projectSyncModel(), then changes the model and asks again through that same view. All of it
 * runs in one coroutine on the main strand.
 */
#include "Ambrel/App/AppModel.hpp"

#include "Ambrel/App/AppModelTestAccess.hpp"
#include "Ambrel/Sync/ProjectSynchronizer.hpp"
#include "Ambrel/Sync/ProjectSynchronizerTestAccess.hpp"
#include "AsyncTestSupport.hpp"
#include "ModelHarness.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace AppModelProjectSyncTests {

using namespace ModelHarness;
using Ambrel::Sync::ProjectSynchronizerTestAccess;

namespace {

constexpr const char* thisMac = "4E5F6071-8293-44A5-B6B7-C8D9E0F1A2B3";
constexpr const char* proxyMac = "0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9";

} // namespace

// The binding joins proxyMac, the configured upstream, with thisMac, and is found once the model
// knows its own device id and has a pairing between the two.
TEST(AppModelProjectSync, HoldsOneGitSynchronizerThatReadsTheModel)
{
    TestSupport::TemporaryFolder folder;
    Ambrel::Host::HostConfig config;
    config.upstreamProxyID = proxyMac;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        ModelFixture fixture(executor, folder.path(), MacRole::Client, ClientExecutionMode::Proxy, config);
        AppModel& model = *fixture.model;
        auto checking = [&]() -> asio::awaitable<void> {
            const auto synchronizer = model.projectSynchronizer();
            EXPECT_TRUE(synchronizer);
            // EXPECT_TRUE does not stop the coroutine, and the lines below dereference the
            // pointer.
            if (!synchronizer)
                co_return;
            EXPECT_EQ(synchronizer->defaultTransport(), "git");
            EXPECT_EQ(synchronizer->stateFile().parent_path().filename(), "project-sync");
            EXPECT_EQ(synchronizer->stateFile().filename(), "bindings.json");

            // The lookup reads the model's device, upstream and pairings through its view.
            Ambrel::Sync::Bindings::ProjectSyncBinding binding;
            binding.id = "binding-1";
            binding.proxyID = proxyMac;
            binding.clientID = thisMac;
            binding.projectID = "project-1";
            ProjectSynchronizerTestAccess::bindings(*synchronizer).set({binding});
            auto view = model.projectSyncModel();
            // Not found yet: the binding exists, but the model has neither its device id nor a
            // pairing.
            EXPECT_FALSE(synchronizer->binding("project-1", view).has_value());
            Ambrel::App::AppModelTestAccess::localDeviceId(model) = thisMac;
            // A pairing that is still Pending is enough for the lookup. The view was made before
            // this change, so it must read the model live and not from a copy.
            Ambrel::App::AppModelTestAccess::pairing(model).pairings.set(
                {makePairing("pairing-1", proxyMac, RoutingHarness::clientMac(thisMac), PairingStatus::Pending)});
            EXPECT_TRUE(synchronizer->binding("project-1", view).has_value());

            EXPECT_FALSE(view.tasks.isRemoteSyncBusy());
            // Set on the synchronizer and read back through the view, which shows that the two are
            // connected.
            ProjectSynchronizerTestAccess::busy(*synchronizer).set(true);
            EXPECT_TRUE(view.tasks.isRemoteSyncBusy());
            EXPECT_EQ(model.projectSynchronizer(), synchronizer);
        };
        co_await fixture.onMain(checking());
        co_await fixture.shutDownSessions();
    });
}

} // namespace AppModelProjectSyncTests
