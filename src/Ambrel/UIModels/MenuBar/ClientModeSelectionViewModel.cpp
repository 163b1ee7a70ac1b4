/*
 * Builds the mode chooser afresh from the stored mode, the user's selection and whether a switch
 * runs. Both variants offer the same two options; the first run differs in its title, subtitle,
 * primary label and missing cancel button. Nothing is stored or applied here, so the caller has to
 * make the model again after a change.
 */
#include "Ambrel/UIModels/MenuBar/ClientModeSelectionViewModel.hpp"

namespace Ambrel::UI {

namespace {

using Host::ClientExecutionMode;
using Option = ClientModeSelectionViewModel::Option;

std::vector<Option> modeOptions()
{
    // The two flags at the end of each option are placeholders that make overwrites. It matches
    // options by mode, so their order here matters only for display.
    return {
        {ClientExecutionMode::Local, "laptopcomputer", "Use Local Agents", "Work directly on this Mac",
            "Use the coding agents already installed and signed in on this Mac. Tasks, project files and usage "
            "queries use your local environment. No Proxy connection is required.",
            false, false},
        {ClientExecutionMode::Proxy, "network", "Connect to Proxy", "Work through your remote Mac",
            "Connect to an Ambrel Proxy using a connection code or link. Agents and usage queries use Proxy; "
            "commands and files use your dedicated Proxy workspace or an optional VM. If Proxy disconnects, local "
            "execution stays disabled.",
            false, false},
    };
}

} // namespace

ClientModeSelectionViewModel ClientModeSelectionViewModel::make(bool initialSetup,
    std::optional<ClientExecutionMode> stored, std::optional<ClientExecutionMode> selection, bool switching,
    const std::optional<std::string>& lastError)
{
    ClientModeSelectionViewModel model;
    model.title = initialSetup ? "How would you like to use Ambrel?" : "Choose your mode";
    model.subtitle = initialSetup ? "Choose one mode to continue. You can change it later in Settings → Mode."
                                  : "Choose where your agents, tools and usage queries run.";
    model.options = modeOptions();
    for (auto& option : model.options) {
        // An empty optional equals no mode, so without a selection or a stored mode no option is
        // marked. One option can carry both marks.
        option.selected = selection == option.mode;
        option.current = stored == option.mode;
    }
    model.note = "Your sign-in, paired devices and session history are kept. Switching restarts Ambrel and stops "
                 "local tasks; tasks already running on Proxy may continue. Old commands are never replayed.";
    model.error = lastError;
    model.showsCancel = !initialSetup;
    model.primaryTitle = initialSetup ? "Continue" : "Apply and Restart";
    // Needs a selection that differs from the stored mode. With nothing stored, either selection
    // will do; with Local stored, only Proxy enables the button. A running switch disables it, so
    // that a second one cannot be started from it.
    model.primaryEnabled = selection && selection != stored && !switching;
    model.switching = switching;
    return model;
}

} // namespace Ambrel::UI
