#pragma once

#include "Ambrel/Execution/TartDesktopRuntime.hpp"
#include "Ambrel/Host/HostConfig.hpp"
#include "Ambrel/UIModels/Settings/ExecutionBindingRowViewModel.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Ambrel::App {
class AppModel;
}

namespace Ambrel::Host {
class HostStore;
}

namespace Ambrel::UI {

// What the desktop row remembers while it shows.
struct DesktopBindingRowState {
    std::vector<Execution::TartDesktopRuntime::VM> vms;
    // A button's action runs.
    bool busy = false;
    std::optional<std::string> message;
};

// What one device's remote desktop shows on this Proxy: this computer, or an existing VM.
struct DesktopBindingRowViewModel {
    // "This Mac" first, then the listed VMs, then the bound VM when it is not listed.
    std::vector<VMPickerOption> options;
    std::size_t selectedIndex = 0;
    // The bound VM, which the caption and the two VM buttons are about; none for this Mac.
    std::optional<std::string> boundVM;
    std::string caption;
    // The picker and every button.
    bool enabled = true;
    bool showsProgress = false;
    std::optional<std::string> message;

    static DesktopBindingRowViewModel make(
        const Host::HostConfig& config, const std::string& deviceID, const DesktopBindingRowState& state);
    bool operator==(const DesktopBindingRowViewModel&) const = default;
};

inline constexpr std::string_view vmAssignedToOtherDevice = "This VM is already assigned to another device.";

// How a choice in the picker ended: nothing to do (the VM is bound already), stored (the
// message clears), or refused because another device has the VM (the message says so).
enum class DesktopSelection { Unchanged, Stored, Refused };

// Binds the device's desktop to the VM, with a new desktop identifier, or to this Mac for "".
// Neither stops a VM nor closes a link. On the model's strand.
DesktopSelection selectDesktopVM(Host::HostStore& store, const std::string& deviceID, const std::string& vm);

// The row's VM actions, on the model's strand; each returns the sentence for the message and
// throws the sentence of a failure.
asio::awaitable<std::string> installDesktopComponent(Execution::TartDesktopRuntime::Setup tart, std::string vm);
// Refused while another device has the VM. Otherwise ends the device's control lease (only when
// it holds it), desktop link and screen streams, then stops the VM; the binding stays.
asio::awaitable<std::string> shutDownDesktopVM(App::AppModel& model, std::string deviceID, std::string vm);

// The row's three buttons. Each action is followed by a fresh listing of the VMs.
enum class DesktopRowAction { InstallComponent, ShutDown, RefreshVMs };

struct DesktopRowOutcome {
    // The action's sentence; none for a refresh.
    std::optional<std::string> message;
    std::vector<Execution::TartDesktopRuntime::VM> vms;
};

// Runs the action on `vm` for the device, then lists the VMs. A failure of either throws its
// sentence, so a listing that fails after an install replaces the install's message.
asio::awaitable<DesktopRowOutcome> runDesktopRowAction(
    App::AppModel& model, DesktopRowAction action, std::string deviceID, std::string vm);

} // namespace Ambrel::UI
