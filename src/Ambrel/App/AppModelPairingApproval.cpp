// Approving a pairing request: on a Proxy the Client Mac first gets its policy and the place
// its tools run in, a workspace folder or a virtual machine.
#include "Ambrel/App/AppModel.hpp"

#include "Ambrel/Execution/VMIdentity.hpp"
#include "Ambrel/Host/HostStore.hpp"
#include "Ambrel/Host/SyncedProjectFolder.hpp"
#include "AmbrelClient/Service/APIClient.hpp"
#include "AmbrelProtocol/ExecutionVMBinding.hpp"
#include "AmbrelProtocol/ExecutionWorkspaceBinding.hpp"
#include "Foundation/Bytes.hpp"
#include "Foundation/UUIDText.hpp"
#include "Platform/ErrorDescription.hpp"
#include "Platform/SHA256.hpp"

#include <cassert>
#include <exception>
#include <utility>
#include <vector>

namespace Ambrel::App {

using AmbrelClient::Pairing;
using AmbrelProtocol::AccessLevel;

namespace {

// Where every Client's VM keeps its projects.
constexpr const char* vmWorkspacePath = "/Users/admin/AmbrelWorkspace";

// The folder of one Client under the data root: its name is the SHA-256 of the device id, so
// the same device always finds the same folder and no two devices share one.
std::filesystem::path clientWorkspaceFolder(const std::filesystem::path& dataRoot, const std::string& deviceId)
{
    const std::string name = Foundation::hexText(Platform::sha256(Foundation::textBytes(deviceId)));
    return (dataRoot / "client-workspaces" / name).lexically_normal();
}

// The VM bindings of every other device.
std::vector<AmbrelProtocol::ExecutionVMBinding> otherVMBindings(const Host::HostConfig& config, const std::string& deviceId)
{
    std::vector<AmbrelProtocol::ExecutionVMBinding> others;
    for (const auto& [id, policy] : config.policies)
        if (id != deviceId && policy.executionVM)
            others.push_back(*policy.executionVM);
    return others;
}

} // namespace

asio::awaitable<void> AppModel::approvePairing(Pairing pairing, bool fullAccess, std::optional<std::string> vmName)
{
    assert(main_.running_in_this_thread());
    const auto self = shared_from_this();
    const std::string device = pairing.iosDeviceId;
    // Each approval restores exactly what it found, even when another one runs meanwhile.
    std::optional<Host::DevicePolicy> previous;
    if (const auto found = host().config().policies.find(device); found != host().config().policies.end())
        previous = found->second;
    const bool proxyRole = mode().role() == AmbrelProtocol::MacRole::Proxy;

    std::optional<Pairing> confirmed;
    std::exception_ptr failure;
    try {
        if (proxyRole) {
            auto binding = bindClientEnvironment(device, fullAccess, vmName, previous);
            co_await std::move(binding);
            co_await refreshAgents();
        }
        const auto client = api;
        auto confirming = client->confirmPairing(pairing.id);
        confirmed = co_await std::move(confirming);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (proxyRole)
            host().update([&](Host::HostConfig& config) {
                if (previous)
                    config.policies[device] = *previous;
                else
                    config.policies.erase(device);
            });
        lastError.set(Platform::errorDescription(failure));
        co_return;
    }
    upsertPairing(*confirmed);
    if (confirmed->status == AmbrelClient::PairingStatus::Active)
        co_await pairingActivated(*confirmed);
}

// Stores the Client's policy with its workspace folder or its VM. Throws what the checks throw.
asio::awaitable<void> AppModel::bindClientEnvironment(std::string deviceId, bool fullAccess,
    std::optional<std::string> vmName, std::optional<Host::DevicePolicy> previous)
{
    Host::DevicePolicy policy;
    policy.defaultAccess = fullAccess ? AccessLevel::Full : AccessLevel::View;
    policy.allowScreen = true;
    policy.allowControl = fullAccess;
    policy.allowTunnels = true;
    policy.allowFiles = true;

    if (vmName) {
        const auto setup = services_.tart ? *services_.tart : Execution::TartDesktopRuntime::Setup::current();
        const Execution::TartDesktopRuntime runtime(setup);
        const std::string vm = *vmName;
        // Named: g++ 12 may destroy a temporary of a co_await expression twice.
        auto checking = runtime.ensureGuestCommands(vm);
        co_await std::move(checking);
        auto establishing = Execution::establishVMIdentity(setup, vm);
        const Execution::VMIdentity identity = co_await std::move(establishing);
        auto binding = AmbrelProtocol::ExecutionVMBinding::make(
            vm, identity.hardwareUUID, identity.guestID, vmWorkspacePath, Foundation::newUpperCaseUUIDText());
        binding.authorize(binding, otherVMBindings(host().config(), deviceId));
        policy.executionVM = std::move(binding);
        host().setPolicy(policy, deviceId);
        co_return;
    }

    const std::filesystem::path folder = clientWorkspaceFolder(dataRoot(), deviceId);
    // Made from the root without following links, so an agent in the workspace cannot plant
    // one between the check and the creation.
    Host::createFolderWithoutLinks(folder.string(), "The workspace directory must not contain symbolic links.");
    if (previous && previous->executionWorkspace)
        policy.executionWorkspace = previous->executionWorkspace;
    else
        policy.executionWorkspace
            = AmbrelProtocol::ExecutionWorkspaceBinding{Foundation::newUpperCaseUUIDText(), folder.string()};
    host().setPolicy(policy, deviceId);
}

} // namespace Ambrel::App
