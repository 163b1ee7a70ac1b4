/*
 * Ties one device's remote desktop to this Mac or to an existing Tart VM. The binding lives in the
 * device's stored policy, while the row state holds the last VM listing, the busy flag and the
 * message. make merges the two into what is shown, and selectDesktopVM rewrites the policy.
 * runDesktopRowAction awaits the coroutine behind a button and then lists the VMs again for its
 * caller.
 */
#include "Ambrel/UIModels/Settings/DesktopBindingRowViewModel.hpp"

#include "Ambrel/App/AppModel.hpp"
#include "Ambrel/Host/ClientWorkspace.hpp"
#include "Ambrel/Host/HostStore.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"

#include <algorithm>
#include <utility>

namespace Ambrel::UI {

namespace {

using VM = Execution::TartDesktopRuntime::VM;

// Gives none both for a device without a stored policy and for a policy without a desktop VM, so
// callers treat the two alike.
std::optional<std::string> boundDesktopVM(const Host::HostConfig& config, const std::string& deviceID)
{
    const auto found = config.policies.find(deviceID);
    if (found == config.policies.end() || !found->second.desktopVM)
        return std::nullopt;
    return found->second.desktopVM->vmName;
}

} // namespace

DesktopBindingRowViewModel DesktopBindingRowViewModel::make(
    const Host::HostConfig& config, const std::string& deviceID, const DesktopBindingRowState& state)
{
    DesktopBindingRowViewModel model;
    model.boundVM = boundDesktopVM(config, deviceID);
    model.options.push_back({"This Mac", "", true});
    for (const VM& vm : state.vms)
        model.options.push_back(vmPickerOption(vm, config, deviceID));
    const bool listed = model.boundVM
        && std::ranges::any_of(state.vms, [&](const VM& vm) { return vm.name == *model.boundVM; });
    // A bound VM that the listing lacks still gets an option, so the loop below finds the binding
    // even before the first listing. With "dev" bound and only "test" listed, the options are This
    // Mac, "test" and "dev · Not Found", and selectedIndex becomes 2.
    if (model.boundVM && !listed)
        model.options.push_back({*model.boundVM + " \u00b7 Not Found", *model.boundVM, true});
    const std::string selected = model.boundVM.value_or("");
    for (std::size_t index = 0; index < model.options.size(); ++index)
        if (model.options[index].value == selected)
            model.selectedIndex = index;
    // Nothing starts the VM for the guest link, so the user has to.
    model.caption = "Start this VM in Tart before opening its desktop. Screen, mouse and keyboard stay inside it. "
                    "Applications and sign-ins are preserved.";
    model.enabled = !state.busy;
    model.showsProgress = state.busy;
    model.message = state.message;
    return model;
}

DesktopSelection selectDesktopVM(Host::HostStore& store, const std::string& deviceID, const std::string& vm)
{
    // An unbound device yields an empty optional, which equals no string, so choosing this Mac is
    // then stored rather than reported as Unchanged.
    if (boundDesktopVM(*store.config(), deviceID) == vm)
        return DesktopSelection::Unchanged;
    if (!vm.empty() && Host::isVMUsedByOtherDevice(*store.config(), deviceID, vm))
        return DesktopSelection::Refused;
    // Edits a copy of the whole policy and writes it back, so the device's other settings, such as
    // its execution VM, survive the change.
    Host::DevicePolicy policy = store.config()->policy(deviceID);
    if (vm.empty())
        policy.desktopVM.reset();
    else
        policy.desktopVM = Host::GuestDesktopBinding::make(vm);
    store.setPolicy(policy, deviceID);
    return DesktopSelection::Stored;
}

asio::awaitable<std::string> installDesktopComponent(Execution::TartDesktopRuntime::Setup tart, std::string vm)
{
    // The runtime is a local of the coroutine, so it lives until the awaited installation ends.
    const Execution::TartDesktopRuntime runtime(std::move(tart));
    auto installing = runtime.installGuestApplication(std::move(vm));
    co_await std::move(installing);
    co_return "Component copied to the VM. In the VM's System Settings, grant Screen Recording and Accessibility to "
              "Ambrel Guest, then reopen it.";
}

asio::awaitable<std::string> shutDownDesktopVM(App::AppModel& model, std::string deviceID, std::string vm)
{
    // Stopping it would end another device's desktop or tools unasked.
    if (Host::isVMUsedByOtherDevice(*model.host().config(), deviceID, vm))
        throw AmbrelProtocol::RPCErrorInfo{AmbrelProtocol::RPCErrorInfo::Code::Forbidden,
            "Another device uses this VM. Shut it down in Tart if you are sure."};
    // The device's sessions end before the VM stops; if ending them throws, stopVM is not reached.
    auto ending = model.endDeviceSessions(deviceID, false);
    co_await std::move(ending);
    const Execution::TartDesktopRuntime runtime(model.tartSetup());
    auto stopping = runtime.stopVM(std::move(vm));
    co_await std::move(stopping);
    co_return "VM shut down. Disk and sign-in data are preserved.";
}

asio::awaitable<DesktopRowOutcome> runDesktopRowAction(
    App::AppModel& model, DesktopRowAction action, std::string deviceID, std::string vm)
{
    DesktopRowOutcome outcome;
    switch (action) {
    case DesktopRowAction::InstallComponent: {
        auto installing = installDesktopComponent(model.tartSetup(), vm);
        outcome.message = co_await std::move(installing);
        break;
    }
    case DesktopRowAction::ShutDown: {
        auto stopping = shutDownDesktopVM(model, deviceID, vm);
        outcome.message = co_await std::move(stopping);
        break;
    }
    case DesktopRowAction::RefreshVMs: {
        // Listed twice, as the refresh itself and as the runner's listing after it.
        auto listing = listLocalVMs(model.tartSetup());
        outcome.vms = co_await std::move(listing);
        break;
    }
    }
    // An exception from the action skips this listing and drops the outcome. For a refresh, this
    // second answer overwrites the first.
    auto listing = listLocalVMs(model.tartSetup());
    outcome.vms = co_await std::move(listing);
    co_return outcome;
}

} // namespace Ambrel::UI
