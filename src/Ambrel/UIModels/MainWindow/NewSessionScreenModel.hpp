#pragma once

#include "Ambrel/Host/HostConfig.hpp"
#include "Ambrel/UIModels/MainWindow/LandingRequest.hpp"
#include "Ambrel/UIModels/Shell/ModelState.hpp"
#include "AmbrelProtocol/PromptInput.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Ambrel::UI {

// The group `groupId` of `config`; none without an id or such a group.
const Host::SessionGroup* findSessionGroup(const Host::HostConfig& config, const std::optional<std::string>& groupId);

// "New Session · " and the name of the group `groupId` of `config`, else "New Session".
std::string newSessionTitle(const Host::HostConfig& config, const std::optional<std::string>& groupId);

// The state of one new-session screen and its rules: the defaults it applies when shown, the
// landing requests it takes, the composer's root and what a send starts. One screen exists per
// target group; nothing of it is kept beyond the remembered agent.
struct NewSessionScreenModel {
    // The agent chosen while none is remembered.
    static constexpr const char* fallbackAgent = "claude";
    // The key under which the agent choice is remembered, whatever project is chosen.
    static constexpr const char* agentScope = "local";

    // What a send starts: AppModel::startSession's arguments.
    struct Start {
        std::string projectId;
        std::string agentId;
        // None when the message is empty.
        std::optional<AmbrelProtocol::PromptInput> input;
        // The attached folders, which travel as folders of the session.
        std::vector<std::string> folders;
        bool operator==(const Start&) const = default;
    };

    std::optional<std::string> groupId;
    std::optional<std::string> projectId;
    std::string agentId = fallbackAgent;
    bool busy = false;

    bool operator==(const NewSessionScreenModel&) const = default;

    // A fresh screen for the group, with the remembered agent.
    static NewSessionScreenModel make(std::optional<std::string> groupId, std::optional<std::string> rememberedAgent);

    // "New Session · " and the group's name, else "New Session".
    std::string title(const Host::HostConfig& config) const;

    // Fills a missing project from the group (else the workspace), and replaces an agent that
    // is not enabled by the first enabled one; no enabled agent keeps it. True when the agent
    // changed, to be remembered.
    bool applyDefaults(const Host::HostConfig& config);

    // Takes the request's project, and gives the prompt to put into the draft only when the
    // draft is empty. The caller clears the request afterwards.
    std::optional<std::string> applyLandingRequest(const LandingRequest& request, bool draftIsEmpty);

    // The chosen project's folder, for the composer's mentions; none when nothing matches.
    std::optional<std::filesystem::path> composerRoot(const Host::HostConfig& config) const;

    // Said under the composer before anything is sent while the chosen agent's program was not
    // found on this computer; none otherwise.
    std::optional<std::string> agentNote(const ModelState& state) const;
    // Whether the composer's send button may send at all.
    bool canSend() const { return projectId.has_value(); }

    // A send: none without a project, with an empty draft, or while a start runs (nothing
    // changes then); otherwise marks the screen busy and gives what to start. A folder both
    // attached and mentioned goes as a session folder only.
    std::optional<Start> submit(bool draftIsEmpty, AmbrelProtocol::PromptInput input,
        const std::vector<std::filesystem::path>& folders);

    // The start ended: the screen is idle again. True when the saved draft is to be put back:
    // the start failed and the user has not typed or attached anything meanwhile.
    bool finish(bool created, bool draftIsEmpty);
};

} // namespace Ambrel::UI
