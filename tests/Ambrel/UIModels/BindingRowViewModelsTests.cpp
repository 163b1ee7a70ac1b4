// The execution and desktop binding rows of a Proxy over the fake tart: what their pickers
// offer, and what binding, the Proxy workspace and shutting a VM down store and run.
#include "Ambrel/UIModels/Settings/DesktopBindingRowViewModel.hpp"
#include "Ambrel/UIModels/Settings/ExecutionBindingRowViewModel.hpp"

#include "Ambrel/App/ModelHarness.hpp"
#include "Ambrel/Host/ClientWorkspace.hpp"
#include "Ambrel/Host/HostStore.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AsyncTestSupport.hpp"
#include "FakeTart.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace Ambrel::UI;
using Ambrel::Host::DevicePolicy;
using Ambrel::Host::HostConfig;
using AmbrelProtocol::ExecutionVMBinding;
namespace fs = std::filesystem;

namespace {

// The fake ioreg prints this value and executionPolicy stores it, so a hand-made binding describes
// the same machine that IdentityTart reports.
const std::string hardware = "3C2A1B0D-0000-4000-8000-00000000ABCD";
// Written in capitals, so that a test can pass the same identifier in small letters and show that
// the two count as one guest.
const std::string guest = "9F8E7D6C-5B4A-4392-8170-6F5E4D3C2B1A";
// The revision of bindings written by hand. Tests of rebinding compare two stored revisions with
// each other and not with this value.
const std::string revision = "11111111-2222-4333-8444-555555555555";

// The fake tart whose machine answers the identity program with `hardware` and `guest`.
class IdentityTart : public TestSupport::FakeTart {
public:
    // Sets up both halves of the identity: a script in the tart's state folder that prints the
    // hardware identifier as a property list, and a file in the guest's home that holds the guest
    // identifier. bindExecutionVM is given neither value, so a test that finds them in the store
    // knows they were read.
    IdentityTart()
    {
        const fs::path ioreg = state() / "ioreg";
        // The quoted 'EOF' keeps the shell from expanding anything in the XML, and the line break
        // before the closing EOF is needed because the marker must stand on a line of its own.
        TestSupport::writeFile(ioreg,
            "#!/bin/sh\ncat <<'EOF'\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array><dict>"
            "<key>IOPlatformUUID</key><string>"
                + hardware + "</string></dict></array></plist>\nEOF\n");
        // The script is run as a program, so it needs the execute bit that owner_all includes.
        fs::permissions(ioreg, fs::perms::owner_all);
        const fs::path identity = guestHome() / "Library/Application Support/AmbrelExecution";
        fs::create_directories(identity);
        // This replaces the folder's permissions and does not add to them: the owner keeps full
        // access, group and others get none (0700).
        fs::permissions(identity, fs::perms::owner_all);
        TestSupport::writeFile(identity / "instance-id", guest);
    }
};

// Makes a policy with just an execution binding; its other fields keep their defaults. By default
// the guest is the one IdentityTart reports, so a caller that wants a different guest, or the same
// one spelled differently, passes guestID.
DevicePolicy executionPolicy(std::string vm, std::string guestID = guest)
{
    DevicePolicy policy;
    policy.executionVM = ExecutionVMBinding{revision, std::move(vm), std::move(guestID), hardware, "/w"};
    return policy;
}

// Makes a policy with just a desktop binding. The identifier "D" is the same for each VM, so
// policies made here differ by VM name alone.
DevicePolicy desktopPolicy(std::string vm)
{
    DevicePolicy policy;
    policy.desktopVM = Ambrel::Host::GuestDesktopBinding{std::move(vm), "D"};
    return policy;
}

// Turns a refusal into its message, so that a table can hold the expected text. An empty string
// means that the work ended normally. Exceptions of other types pass through and fail the test
// instead of being taken for a refusal.
std::string failureOf(const std::function<void()>& work)
{
    try {
        work();
    } catch (const AmbrelProtocol::RPCErrorInfo& error) {
        return error.message;
    }
    return "";
}

// Drops the leading entry that stands for no VM, which the tests check on its own. The list is
// taken by value, so the row stays whole. It must not be empty, since erasing begin() of an empty
// vector is undefined.
std::vector<VMPickerOption> withoutFirst(std::vector<VMPickerOption> options)
{
    options.erase(options.begin());
    return options;
}

} // namespace

// Three devices share the config: "other" holds vm-a for execution, "third" holds vm-b as its
// desktop, and "client" is the device whose rows are made. Both rows must disable vm-a and vm-b,
// whichever kind of binding holds them.
TEST(BindingRowViewModels, PickersListTheVMsAndDisableThoseAnotherDeviceHasInEitherBinding)
{
    const TestSupport::FakeTart tart;
    tart.set("list.json", R"([{"Name":"vm-a","Running":true},{"Name":"vm-b","Running":false},)"
                          R"({"Name":"vm-c","Running":false}])");
    const Ambrel::Execution::TartDesktopRuntime runtime(tart.setup());
    // One listing feeds both rows, so a difference between them can come only from the config and
    // the kind of row.
    const auto vms = TestSupport::runToEnd(runtime.listVMs());

    HostConfig config;
    config.policies["other"] = executionPolicy("vm-a");
    config.policies["third"] = desktopPolicy("vm-b");
    // The row's own device may hold any of them.
    config.policies["client"] = desktopPolicy("vm-gone");
    // Only the execution binding is assigned, so the desktop binding to vm-gone from the line
    // above stays and the device has both.
    config.policies["client"].executionVM = executionPolicy("vm-c").executionVM;

    ExecutionBindingRowState execution;
    execution.vms = vms;
    const auto executionRow = ExecutionBindingRowViewModel::make(config, "client", execution);
    // The last member tells whether the VM can be chosen. Running or stopped makes no difference
    // to it: vm-a runs and is disabled, vm-c is stopped and enabled.
    const std::vector<VMPickerOption> listed{
        {"vm-a \u00b7 Running", "vm-a", false}, {"vm-b \u00b7 Stopped", "vm-b", false}, {"vm-c \u00b7 Stopped", "vm-c", true}};
    EXPECT_EQ(executionRow.options.front(), (VMPickerOption{"Choose an existing VM", "", true}));
    EXPECT_EQ(withoutFirst(executionRow.options), listed);

    DesktopBindingRowState desktop;
    desktop.vms = vms;
    const auto desktopRow = DesktopBindingRowViewModel::make(config, "client", desktop);
    // The desktop row also lists its own bound VM when tart no longer has it, after the others and
    // still enabled. The execution row above gets no such entry, because vm-gone is not its
    // binding.
    std::vector<VMPickerOption> desktopListed = listed;
    desktopListed.push_back({"vm-gone \u00b7 Not Found", "vm-gone", true});
    EXPECT_EQ(desktopRow.options.front(), (VMPickerOption{"This Mac", "", true}));
    EXPECT_EQ(withoutFirst(desktopRow.options), desktopListed);
    // The index counts the leading entry: 0 is "This Mac", 1 to 3 are vm-a to vm-c, and 4 is
    // vm-gone.
    EXPECT_EQ(desktopRow.selectedIndex, 4u);
    EXPECT_EQ(desktopRow.boundVM, "vm-gone");

    // Without a binding: only "This Mac", selected, and no VM buttons.
    const auto unbound = DesktopBindingRowViewModel::make({}, "client", {});
    EXPECT_EQ(unbound.options.size(), 1u);
    EXPECT_EQ(unbound.selectedIndex, 0u);
    EXPECT_EQ(unbound.boundVM, std::nullopt);
}

// One state object goes through three configs: no binding, a VM binding and a Proxy workspace.
// Each load must overwrite what the earlier one left, and its result tells whether the VMs are to
// be listed right away.
TEST(BindingRowViewModels, ExecutionRowLoadsFromTheStoredBindingAndEnablesBindOnlyWithAChoice)
{
    HostConfig config;
    ExecutionBindingRowState state;
    EXPECT_TRUE(ExecutionBindingRowViewModel::load(config, "client", state));
    EXPECT_EQ(state.selected, "");
    EXPECT_EQ(state.root, "/Users/admin/AmbrelWorkspace");
    auto row = ExecutionBindingRowViewModel::make(config, "client", state);
    EXPECT_EQ(row.bindLabel, "Bind Execution VM");
    // The folder is already filled in with its default here, so it is the missing VM alone that
    // keeps the button off.
    EXPECT_FALSE(row.bindEnabled);
    EXPECT_FALSE(row.showsRemove);
    EXPECT_EQ(ExecutionBindingRowViewModel::listingMessage({}),
        "No local VMs found. Import your existing VM under Settings \u2192 Advanced \u2192 Proxy Environment, then "
        "refresh here.");

    config.policies["client"] = executionPolicy("vm-a");
    EXPECT_TRUE(ExecutionBindingRowViewModel::load(config, "client", state));
    EXPECT_EQ(state.selected, "vm-a");
    EXPECT_EQ(state.root, "/w");
    row = ExecutionBindingRowViewModel::make(config, "client", state);
    EXPECT_EQ(row.bindLabel, "Update Binding");
    EXPECT_TRUE(row.bindEnabled);
    EXPECT_TRUE(row.showsRemove);
    // Config and choice stay as they were, so the busy flag by itself must turn the buttons off
    // and the progress on.
    state.busy = true;
    row = ExecutionBindingRowViewModel::make(config, "client", state);
    EXPECT_FALSE(row.bindEnabled);
    EXPECT_FALSE(row.buttonsEnabled);
    EXPECT_TRUE(row.showsProgress);

    // A Proxy workspace: its folder shows and the VMs are listed only on Refresh.
    config.policies["client"] = DevicePolicy{};
    // The fresh policy assigned above has dropped the VM binding, so the row now sees a workspace
    // and nothing else.
    config.policies["client"].executionWorkspace = AmbrelProtocol::ExecutionWorkspaceBinding{revision, "/data/ws"};
    EXPECT_FALSE(ExecutionBindingRowViewModel::load(config, "client", state));
    EXPECT_EQ(ExecutionBindingRowViewModel::make(config, "client", state).workspacePath, "/data/ws");
}

// Each case is refused, and tartRuns shows at which stage. A VM name held by another device is
// found in the stored config before tart is asked; the guest's identity, the folder and the
// running state are judged after it.
TEST(BindingRowViewModels, BindingChecksOtherDevicesBeforeTartAndOtherClientsAfterIt)
{
    struct Case {
        const char* name;
        DevicePolicy other;
        std::string vm;
        std::string root;
        std::string failure;
        bool tartRuns;
    };
    // In the third case the names vm-renamed and vm1 differ, so the check by name passes. The
    // identifiers are equal apart from capitals, so the later check must ignore letter case to
    // refuse it.
    const Case cases[] = {
        {"another Client's execution VM", executionPolicy("vm1"), "vm1", "/w", std::string(vmAssignedToOtherClient),
            false},
        {"another device's desktop", desktopPolicy("vm1"), "vm1", "/w", std::string(vmAssignedToOtherClient), false},
        {"the same guest in other letters", executionPolicy("vm-renamed", "9f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a"), "vm1",
            "/w", "The execution VM is already assigned to another Client.", true},
        {"a relative workspace", DevicePolicy{}, "vm1", "relative/w",
            "Invalid execution VM binding or project directory.", true},
        {"a stopped VM", DevicePolicy{}, "vm2", "/w",
            "Start the selected VM in Tart yourself, then try again. Ambrel does not start VMs automatically. Use a "
            "dedicated Proxy workspace if you do not need a VM.",
            true},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A new tart for each case keeps its call log to that case, which the check of tartRuns
        // relies on.
        const IdentityTart tart;
        TestSupport::TemporaryFolder folder;
        Ambrel::Host::HostStore store(folder.path() / "host.json");
        store.setPolicy(testCase.other, "client-a");
        // A copy, not a view of the store, so that it still holds the old state when the two are
        // compared after the refusal.
        const HostConfig before = *store.config();
        EXPECT_EQ(failureOf([&] {
            TestSupport::runToEnd(bindExecutionVM(store, tart.setup(), "client-b", testCase.vm, testCase.root));
        }),
            testCase.failure);
        EXPECT_EQ(*store.config(), before);
        EXPECT_EQ(!tart.calls().empty(), testCase.tartRuns);
    }
}

// The policy starts with a workspace and with control turned off. Binding must take away the
// first, since a device has either a workspace or a VM here, and leave the second alone.
TEST(BindingRowViewModels, BindingAVMReplacesTheWorkspaceAndKeepsTheRestOfThePolicy)
{
    const IdentityTart tart;
    TestSupport::TemporaryFolder folder;
    Ambrel::Host::HostStore store(folder.path() / "host.json");
    DevicePolicy policy;
    policy.allowControl = false;
    policy.executionWorkspace = AmbrelProtocol::ExecutionWorkspaceBinding{revision, "/data/ws"};
    store.setPolicy(policy, "client");

    EXPECT_EQ(TestSupport::runToEnd(bindExecutionVM(store, tart.setup(), "client", "vm1", "/Users/admin/Work")),
        "Existing VM bound. Start a new Copilot session; existing sessions keep their original target.");
    // Copied so that its revision can be compared with the one made by the second binding below.
    const DevicePolicy stored = store.config()->policies.at("client");
    ASSERT_TRUE(stored.executionVM);
    EXPECT_EQ(stored.executionVM->vmName, "vm1");
    // The call passed just a VM name and a folder; this value comes from the instance-id file that
    // IdentityTart wrote.
    EXPECT_EQ(stored.executionVM->guestID, guest);
    EXPECT_EQ(stored.executionVM->workspacePath, "/Users/admin/Work");
    EXPECT_FALSE(stored.allowControl);
    EXPECT_EQ(stored.executionWorkspace, std::nullopt);

    // Binding the same VM again skips the Client's own entry and makes a new revision.
    TestSupport::runToEnd(bindExecutionVM(store, tart.setup(), "client", "vm1", "/Users/admin/Work"));
    EXPECT_NE(store.config()->policies.at("client").executionVM->revision, stored.executionVM->revision);

    EXPECT_EQ(removeExecutionVM(store, "client"), "Binding removed. Existing sessions can no longer execute tools.");
    EXPECT_EQ(store.config()->policies.at("client").executionVM, std::nullopt);
}

// Starts from a VM binding, so that enabling has something to replace. Then it enables, disables
// and enables again to tell apart what lasts, the folder, from what is made anew, the binding's
// revision.
TEST(BindingRowViewModels, TheProxyWorkspaceReplacesTheVMAndTheFolderOutlivesDisabling)
{
    TestSupport::TemporaryFolder folder;
    Ambrel::Host::HostStore store(folder.path() / "host.json");
    store.setPolicy(executionPolicy("vm1"), "client");
    const fs::path dataRoot = folder.path() / "data";

    EXPECT_EQ(enableProxyWorkspace(store, dataRoot, "client"),
        "Proxy workspace enabled. Allow the desired projects and enable Claude Code or Copilot, then refresh Client "
        "and start a new session.");
    const DevicePolicy enabled = store.config()->policies.at("client");
    EXPECT_EQ(enabled.executionVM, std::nullopt);
    ASSERT_TRUE(enabled.executionWorkspace);
    const fs::path workspace = Ambrel::Host::clientWorkspaceFolder(dataRoot, "client");
    EXPECT_EQ(enabled.executionWorkspace->workspacePath, workspace.string());
    // This file marks the folder's content: if disabling removed the folder, or enabling made it
    // afresh, the file would be gone at the end.
    TestSupport::writeFile(workspace / "kept.txt");

    EXPECT_EQ(disableProxyWorkspace(store, "client"),
        "Workspace disabled. Existing sessions cannot execute. Project files are retained.");
    EXPECT_EQ(store.config()->policies.at("client").executionWorkspace, std::nullopt);
    enableProxyWorkspace(store, dataRoot, "client");
    EXPECT_TRUE(fs::exists(workspace / "kept.txt"));
    EXPECT_NE(store.config()->policies.at("client").executionWorkspace->revision, enabled.executionWorkspace->revision);
}

// Walks through the three results for one device: refused, stored and unchanged.
TEST(BindingRowViewModels, ADesktopChoiceKeepsItsIdentifierAndIsRefusedForAnotherDevicesVM)
{
    TestSupport::TemporaryFolder folder;
    Ambrel::Host::HostStore store(folder.path() / "host.json");
    store.setPolicy(executionPolicy("vm-a"), "other");

    // The other device holds vm-a for execution, not as a desktop, and that is enough to refuse
    // it.
    EXPECT_EQ(selectDesktopVM(store, "phone", "vm-a"), DesktopSelection::Refused);
    // The refusal must not leave an empty policy behind for a device that had none.
    EXPECT_EQ(store.config()->policies.count("phone"), 0u);
    EXPECT_EQ(selectDesktopVM(store, "phone", "vm-b"), DesktopSelection::Stored);
    const auto bound = store.config()->policies.at("phone").desktopVM;
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->vmName, "vm-b");
    EXPECT_EQ(selectDesktopVM(store, "phone", "vm-b"), DesktopSelection::Unchanged);
    // Compares the whole binding, identifier included. Choosing the same VM again must not make a
    // new identifier.
    EXPECT_EQ(store.config()->policies.at("phone").desktopVM, bound);
    // The empty name is the value of the "This Mac" entry. It removes the binding, which changes
    // the config and so counts as stored.
    EXPECT_EQ(selectDesktopVM(store, "phone", ""), DesktopSelection::Stored);
    EXPECT_EQ(store.config()->policies.at("phone").desktopVM, std::nullopt);
}

// Checks two logs, that of the lease and that of tart. They are kept apart, so the test fixes
// which calls are made but not their order across the two.
TEST(BindingRowViewModels, ShuttingDownEndsOnlyThisDevicesLeaseAndIsRefusedForASharedVM)
{
    struct Case {
        const char* name;
        std::optional<std::string> leaseHolder;
        DevicePolicy other;
        std::string failure;
        std::vector<std::string> leaseCalls;
        std::vector<std::string> tartCalls;
    };
    // When another device holds the lease, the VM is still stopped but the lease is left alone. In
    // the last case "phone" holds the lease and yet nothing is released, so the refusal must come
    // before either step.
    const Case cases[] = {
        {"this device holds the lease", "phone", {}, "", {"lease.release phone"}, {"stop vm1 --timeout 60"}},
        {"another device holds it", "other", {}, "", {}, {"stop vm1 --timeout 60"}},
        {"another device's desktop is the VM", "phone", desktopPolicy("vm1"),
            "Another device uses this VM. Shut it down in Tart if you are sure.", {}, {}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const TestSupport::FakeTart tart;
        TestSupport::TemporaryFolder folder;
        HostConfig config;
        config.policies["phone"] = desktopPolicy("vm1");
        config.policies["other"] = testCase.other;
        std::string failure;
        std::vector<std::string> leaseCalls;
        TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
            // The last argument swaps in the fake tart while the model's services are set up, so
            // the stop command ends up in tart.calls().
            ModelHarness::ModelFixture fixture(executor, folder.path(), AmbrelProtocol::MacRole::Proxy, std::nullopt,
                config, {}, [&](Ambrel::App::AppModelServices& services) { services.tart = tart.setup(); });
            fixture.lease->holder = testCase.leaseHolder;
            try {
                co_await fixture.onMain(shutDownDesktopVM(*fixture.model, "phone", "vm1"));
            } catch (const AmbrelProtocol::RPCErrorInfo& error) {
                // The error is caught inside the coroutine, so that the sessions are shut down
                // below after a refusal too. The handler just keeps the text, because co_await is
                // not allowed in a catch block.
                failure = error.message;
            }
            // The log also holds calls of other kinds, hence the prefix. It is read before the
            // sessions are shut down, so calls made by that step do not count.
            for (const auto& call : fixture.harness.log.calls())
                if (call.starts_with("lease."))
                    leaseCalls.push_back(call);
            co_await fixture.shutDownSessions();
        });
        EXPECT_EQ(failure, testCase.failure);
        EXPECT_EQ(leaseCalls, testCase.leaseCalls);
        EXPECT_EQ(tart.calls(), testCase.tartCalls);
    }
}
