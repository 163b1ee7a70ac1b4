/*
 * Chooses where one device's tools run, in an existing Tart VM or in a workspace folder on the
 * Proxy, and builds the settings row for it. load seeds the row state from the stored policy, and
 * make turns policy and state into what is shown. The bind, remove, enable and disable functions
 * change the policy and return the sentence to show. VM and workspace exclude each other here:
 * setting one clears the other in the same policy write.
 */
#include "Ambrel/UIModels/Settings/ExecutionBindingRowViewModel.hpp"

#include "Ambrel/Execution/VMIdentity.hpp"
#include "Ambrel/Host/ClientWorkspace.hpp"
#include "Ambrel/Host/HostStore.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UUIDText.hpp"

#include <utility>

namespace Ambrel::UI {

namespace {

using VM = Execution::TartDesktopRuntime::VM;

// The pointer leads into the config's own map, so it is good only while that config lives and
// keeps the entry. Null means nothing is stored for the device.
const Host::DevicePolicy* storedPolicy(const Host::HostConfig& config, const std::string& deviceID)
{
    const auto found = config.policies.find(deviceID);
    return found == config.policies.end() ? nullptr : &found->second;
}

void refuseVMOfOtherDevice(const Host::HostConfig& config, const std::string& deviceID, const std::string& vm)
{
    if (Host::isVMUsedByOtherDevice(config, deviceID, vm))
        throw AmbrelProtocol::RPCErrorInfo{
            AmbrelProtocol::RPCErrorInfo::Code::Forbidden, std::string(vmAssignedToOtherClient)};
}

} // namespace

// The value stays the bare VM name, which selection compares, while the text adds the running
// state. The last field is false when another device uses the VM.
VMPickerOption vmPickerOption(const VM& vm, const Host::HostConfig& config, const std::string& deviceID)
{
    return {vm.name + (vm.running ? " \u00b7 Running" : " \u00b7 Stopped"), vm.name,
        !Host::isVMUsedByOtherDevice(config, deviceID, vm.name)};
}

ExecutionBindingRowState::ExecutionBindingRowState()
    : root(Host::vmWorkspacePath)
{
}

ExecutionBindingRowViewModel ExecutionBindingRowViewModel::make(
    const Host::HostConfig& config, const std::string& deviceID, const ExecutionBindingRowState& state)
{
    const Host::DevicePolicy* policy = storedPolicy(config, deviceID);
    const bool hasVM = policy && policy->executionVM;

    ExecutionBindingRowViewModel model;
    if (policy && policy->executionWorkspace)
        model.workspacePath = policy->executionWorkspace->workspacePath;
    model.options.push_back({"Choose an existing VM", "", true});
    for (const VM& vm : state.vms)
        model.options.push_back(vmPickerOption(vm, config, deviceID));
    // The selection comes from the row state, not the policy, so a pick that is not bound yet
    // survives a rebuild. A name absent from the options leaves selectedIndex at its default.
    for (std::size_t index = 0; index < model.options.size(); ++index)
        if (model.options[index].value == state.selected)
            model.selectedIndex = index;
    model.root = state.root;
    model.bindLabel = hasVM ? "Update Binding" : "Bind Execution VM";
    model.bindEnabled = !state.busy && !state.selected.empty();
    model.showsRemove = hasVM;
    model.buttonsEnabled = !state.busy;
    model.showsProgress = state.busy;
    model.message = state.message;
    return model;
}

// Copies the stored VM binding into the row state. Without one the selection is cleared, but root
// keeps what it held. The result is false only when a workspace binding is stored; a device
// without a policy gives true.
bool ExecutionBindingRowViewModel::load(
    const Host::HostConfig& config, const std::string& deviceID, ExecutionBindingRowState& state)
{
    const Host::DevicePolicy* policy = storedPolicy(config, deviceID);
    state.selected = policy && policy->executionVM ? policy->executionVM->vmName : "";
    if (policy && policy->executionVM)
        state.root = policy->executionVM->workspacePath;
    return !(policy && policy->executionWorkspace);
}

std::optional<std::string> ExecutionBindingRowViewModel::listingMessage(const std::vector<VM>& vms)
{
    if (!vms.empty())
        return std::nullopt;
    return "No local VMs found. Import your existing VM under Settings \u2192 Advanced \u2192 Proxy Environment, "
           "then refresh here.";
}

asio::awaitable<std::vector<VM>> listLocalVMs(Execution::TartDesktopRuntime::Setup tart)
{
    const Execution::TartDesktopRuntime runtime(std::move(tart));
    auto listing = runtime.listVMs();
    co_return co_await std::move(listing);
}

// The store is held by reference across the wait, so it has to outlive the coroutine.
asio::awaitable<std::string> bindExecutionVM(Host::HostStore& store, Execution::TartDesktopRuntime::Setup tart,
    std::string deviceID, std::string vm, std::string root)
{
    // Checking before Tart is asked refuses a taken VM without starting that work.
    refuseVMOfOtherDevice(*store.config(), deviceID, vm);
    auto establishing = Execution::establishVMBinding(std::move(tart), vm, std::move(root));
    AmbrelProtocol::ExecutionVMBinding binding = co_await std::move(establishing);
    // Another device may have taken the VM while Tart answered.
    refuseVMOfOtherDevice(*store.config(), deviceID, vm);
    // Comes before the policy is written, so an exception here leaves the stored binding as it
    // was.
    binding.authorize(binding, Host::otherVMBindings(*store.config(), deviceID));

    // Read after the wait, so changes made to the policy meanwhile are kept.
    Host::DevicePolicy policy = store.config()->policy(deviceID);
    policy.executionVM = std::move(binding);
    policy.executionWorkspace.reset();
    store.setPolicy(policy, deviceID);
    co_return "Existing VM bound. Start a new Copilot session; existing sessions keep their original target.";
}

// Clears the execution VM alone; a desktop VM in the same policy stays bound.
std::string removeExecutionVM(Host::HostStore& store, const std::string& deviceID)
{
    Host::DevicePolicy policy = store.config()->policy(deviceID);
    policy.executionVM.reset();
    store.setPolicy(policy, deviceID);
    return "Binding removed. Existing sessions can no longer execute tools.";
}

std::string enableProxyWorkspace(
    Host::HostStore& store, const std::filesystem::path& dataRoot, const std::string& deviceID)
{
    // The folder comes first, so a failure to create it leaves the policy unchanged.
    const std::filesystem::path folder = Host::createClientWorkspace(dataRoot, deviceID);
    Host::DevicePolicy policy = store.config()->policy(deviceID);
    policy.executionVM.reset();
    // Each call makes a new identifier, so enabling again replaces the earlier binding even when
    // the folder is the same.
    policy.executionWorkspace
        = AmbrelProtocol::ExecutionWorkspaceBinding{Foundation::newUpperCaseUUIDText(), folder.string()};
    store.setPolicy(policy, deviceID);
    return "Proxy workspace enabled. Allow the desired projects and enable Claude Code or Copilot, then refresh "
           "Client and start a new session.";
}

// Does not bring back a VM that enableProxyWorkspace cleared; that one has to be bound again.
std::string disableProxyWorkspace(Host::HostStore& store, const std::string& deviceID)
{
    Host::DevicePolicy policy = store.config()->policy(deviceID);
    policy.executionWorkspace.reset();
    store.setPolicy(policy, deviceID);
    return "Workspace disabled. Existing sessions cannot execute. Project files are retained.";
}

} // namespace Ambrel::UI
