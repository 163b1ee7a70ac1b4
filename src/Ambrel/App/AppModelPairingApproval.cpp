// Approving a pairing request: on a Proxy the Client Mac first gets its policy and the place
// its tools run in, a workspace folder or a virtual machine.
#include "Ambrel/App/AppModel.hpp"

#include "Ambrel/Execution/VMIdentity.hpp"
#include "Ambrel/Host/ClientWorkspace.hpp"
#include "Ambrel/Host/HostStore.hpp"
#include "AmbrelClient/Service/APIClient.hpp"
#include "AmbrelProtocol/ExecutionVMBinding.hpp"
#include "AmbrelProtocol/ExecutionWorkspaceBinding.hpp"
#include "Foundation/UUIDText.hpp"

#include <cassert>
#include <exception>
#include <utility>

namespace Ambrel::App {

using AmbrelClient::Pairing;
using AmbrelProtocol::AccessLevel;

asio::awaitable<void> AppModel::approvePairing(Pairing pairing, bool fullAccess, std::optional<std::string> vmName)
{
    assert(main_.running_in_this_thread());
    const auto self = shared_from_this();
    const std::string device = pairing.iosDeviceId;
    // Each approval restores exactly what it found, even when another one runs meanwhile.
    std::optional<Host::DevicePolicy> previous;
    const auto config = host().config();
    if (const auto found = config->policies.find(device); found != config->policies.end())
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
        const auto client = api_;
        auto confirming = client->confirmPairing(pairing.id);
        confirmed = co_await std::move(confirming);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (proxyRole) {
            try {
                host().update([&](Host::HostConfig& config) {
                    if (previous)
                        config.policies[device] = *previous;
                    else
                        config.policies.erase(device);
                });
            } catch (const std::exception&) {
                // Logged by the store; the user hears of the failure that stopped the approval.
            }
        }
        lastError_.set(errorMessage(failure));
        co_return;
    }
    // Already active when the service's notice came first.
    if (upsertPairing(*confirmed))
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
        auto establishing = Execution::establishVMBinding(tartSetup(), *vmName, std::string(Host::vmWorkspacePath));
        auto binding = co_await std::move(establishing);
        binding.authorize(binding, Host::otherVMBindings(*host().config(), deviceId));
        policy.executionVM = std::move(binding);
        host().setPolicy(policy, deviceId);
        co_return;
    }

    const std::filesystem::path folder = Host::createClientWorkspace(dataRoot(), deviceId);
    if (previous && previous->executionWorkspace)
        policy.executionWorkspace = previous->executionWorkspace;
    else
        policy.executionWorkspace
            = AmbrelProtocol::ExecutionWorkspaceBinding{Foundation::newUpperCaseUUIDText(), folder.string()};
    host().setPolicy(policy, deviceId);
}

} // namespace Ambrel::App
