#pragma once

#include "Ambrel/UIModels/MainWindow/LandingRequest.hpp"
#include "Ambrel/UIModels/Shell/ModelState.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace Ambrel::UI {

// What the new-session form asks of where its session starts: this computer, or the Proxy a
// Client works through. The form keeps the draft and the pickers; the port keeps the choice and
// runs the start. GUI thread.
class NewSessionPort {
public:
    virtual ~NewSessionPort() = default;

    // "New Session · " and the group's name, else "New Session".
    virtual std::string title(const ModelState& state) const = 0;
    // The folder the composer's mentions look in; none when nothing matches.
    virtual std::optional<std::filesystem::path> composerRoot(const ModelState& state) const = 0;
    // Whether folders attached to the draft travel as folders of the session.
    virtual bool foldersAreWorkspaces() const { return false; }
    // Takes the request's project, and gives the prompt to put into the draft only when the
    // draft is empty.
    virtual std::optional<std::string> applyLandingRequest(const LandingRequest& request, bool draftIsEmpty) = 0;
    virtual void chooseProject(const std::string& projectId) = 0;
    // The card's send action.
    virtual void send() = 0;
};

} // namespace Ambrel::UI
