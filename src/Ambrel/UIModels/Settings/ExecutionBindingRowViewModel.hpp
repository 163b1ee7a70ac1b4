#pragma once

#include "Ambrel/Execution/TartDesktopRuntime.hpp"
#include "Ambrel/Host/HostConfig.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Ambrel::Host {
class HostStore;
}

namespace Ambrel::UI {

// One VM of a binding row's picker; a VM another device has is listed but cannot be chosen.
struct VMPickerOption {
    std::string label;
    // Empty for the entry that stands for none.
    std::string value;
    bool enabled = true;
    bool operator==(const VMPickerOption&) const = default;
};

// "<name> · Running" or "<name> · Stopped", disabled when a device other than `deviceID` has
// the VM as its execution VM or as its desktop.
VMPickerOption vmPickerOption(
    const Execution::TartDesktopRuntime::VM& vm, const Host::HostConfig& config, const std::string& deviceID);

// What the execution row remembers while it shows.
struct ExecutionBindingRowState {
    std::vector<Execution::TartDesktopRuntime::VM> vms;
    // The chosen VM's name; empty: none.
    std::string selected;
    // The workspace inside the VM, exactly as typed.
    std::string root;
    std::optional<std::string> message;
    // A bind runs.
    bool busy = false;

    ExecutionBindingRowState();
};

// Where one Client's tools run on this Proxy: a workspace folder of its own, or an existing VM.
struct ExecutionBindingRowViewModel {
    // Present while the Client has a Proxy workspace: its folder.
    std::optional<std::string> workspacePath;
    std::vector<VMPickerOption> options;
    // The selected entry of `options`; none while the selected VM is not listed.
    std::optional<std::size_t> selectedIndex;
    std::string root;
    std::string bindLabel;
    bool bindEnabled = false;
    bool showsRemove = false;
    // Remove, Refresh and the two workspace buttons; the picker and the field stay usable.
    bool buttonsEnabled = true;
    bool showsProgress = false;
    std::optional<std::string> message;

    static ExecutionBindingRowViewModel make(
        const Host::HostConfig& config, const std::string& deviceID, const ExecutionBindingRowState& state);

    // What showing the row sets: the selection and folder of the stored VM binding. Returns
    // whether to list the VMs, which it does not while a Proxy workspace is bound.
    static bool load(const Host::HostConfig& config, const std::string& deviceID, ExecutionBindingRowState& state);
    // The message after a listing: a hint when there is no VM, else none.
    static std::optional<std::string> listingMessage(const std::vector<Execution::TartDesktopRuntime::VM>& vms);

    bool operator==(const ExecutionBindingRowViewModel&) const = default;
};

// Tart's local VMs, in its order.
asio::awaitable<std::vector<Execution::TartDesktopRuntime::VM>> listLocalVMs(Execution::TartDesktopRuntime::Setup tart);

inline constexpr std::string_view vmAssignedToOtherClient = "This VM is already assigned to another Client Mac.";

// The row's actions, on the model's strand. Each returns the sentence for the row's message;
// a failure throws its sentence (RPCErrorInfo) and stores nothing.
//
// Binds the running VM for the Client: refused before any Tart command when another device has
// the VM, then checked, identified, validated with `root` and checked once more against the
// other Clients' bindings. The Proxy workspace binding goes.
asio::awaitable<std::string> bindExecutionVM(Host::HostStore& store, Execution::TartDesktopRuntime::Setup tart,
    std::string deviceID, std::string vm, std::string root);
std::string removeExecutionVM(Host::HostStore& store, const std::string& deviceID);
// Makes or reuses the Client's private folder under `dataRoot` and binds it with a new
// revision; the VM binding goes.
std::string enableProxyWorkspace(
    Host::HostStore& store, const std::filesystem::path& dataRoot, const std::string& deviceID);
// The folder and its files stay.
std::string disableProxyWorkspace(Host::HostStore& store, const std::string& deviceID);

} // namespace Ambrel::UI
