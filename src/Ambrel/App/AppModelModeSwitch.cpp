/*
 * Stores a newly chosen client mode in the defaults, then restarts the application. The switching
 * flag is raised once the mode is saved and stays up on success, so further requests are ignored
 * until the process ends. A restart that fails to start restores the stored value and lowers the
 * flag.
 */
#include "Ambrel/App/AppModel.hpp"

#include "Platform/UserDefaults.hpp"

#include <nlohmann/json.hpp>

#include <cassert>

namespace Ambrel::App {

void AppModel::switchClientMode(Host::ClientExecutionMode requested)
{
    assert(main_.running_in_this_thread() && relauncher_);
    if (mode().role() == AmbrelProtocol::MacRole::Proxy || switchingClientMode_.get())
        return;
    if (mode().storedMode() == requested)
        return;
    if (!std::holds_alternative<Auth::SignedIn>(account_.auth.get().value)) {
        lastError_.set("Sign in before choosing a mode.");
        return;
    }
    auto& defaults = relauncher_->defaults;
    const std::string key(Host::executionModeDefaultsKey);
    const auto previous = defaults.value(key);
    try {
        defaults.save(key, Host::toWire(requested));
    } catch (const std::exception& error) {
        lastError_.set(errorMessage(error));
        return;
    }
    switchingClientMode_.set(true);
    try {
        relauncher_->startAfterExit();
    } catch (const std::exception& error) {
        // A key that was absent before is removed again, so no choice is left stored that nobody
        // made.
        if (previous)
            defaults.set(key, *previous);
        else
            defaults.remove(key);
        switchingClientMode_.set(false);
        lastError_.set("Could not restart Ambrel. Your mode was not changed: " + errorMessage(error));
        return;
    }
    // Reached only once the successor is arranged; quitting earlier could leave nothing running.
    relauncher_->quit();
}

void AppModel::relaunchApplication()
{
    assert(main_.running_in_this_thread() && relauncher_);
    relauncher_->relaunch();
}

} // namespace Ambrel::App
