#pragma once

#include "Ambrel/UIModels/Shell/ModelState.hpp"
#include "AmbrelProtocol/SessionSummary.hpp"

#include <optional>
#include <string>
#include <vector>

namespace Ambrel::UI {

// A Proxy's sessions grouped by the client user they belong to, then by folder (a session group
// or a project, per Client Mac), newest first in each folder. Computed afresh from one model
// state, to which it refers: the state must outlive it. Node identifiers depend only on the
// inputs, so a rebuilt tree keeps them.
class ProxySessionSidebarTree {
public:
    struct UserNode {
        std::string id;
        std::string name;
        // In the order of the model's summaries.
        std::vector<AmbrelProtocol::SessionSummary> sessions;
        bool operator==(const UserNode&) const = default;
    };

    struct FolderNode {
        std::string id;
        std::string name;
        // The Client Mac the sessions came through, "Proxy Mac" without one, empty without
        // sessions.
        std::string device;
        // Newest first.
        std::vector<AmbrelProtocol::SessionSummary> sessions;
        bool operator==(const FolderNode&) const = default;
    };

    struct Identity {
        std::string id;
        std::string name;
        bool operator==(const Identity&) const = default;
    };

    // With `remoteOnly`, sessions without a Client gateway and the Proxy's own user are left out.
    ProxySessionSidebarTree(const ModelState& state, bool remoteOnly);

    // The users, by name, then by identifier for identical names.
    std::vector<UserNode> userNodes() const;
    // The user's folders by name; a user without any gets the "Workspace" placeholder.
    std::vector<FolderNode> folders(const UserNode& user) const;
    // The user behind a Client gateway; none stands for this Proxy's own sessions.
    Identity identity(const std::optional<std::string>& gateway) const;
    // The gateway part ("proxy-local" without one), "/", then "group:" and the session's group
    // of the same gateway, or "project:" and its project.
    std::string folderKey(const AmbrelProtocol::SessionSummary& summary) const;
    // The folder of the non-empty `sessions` that share `key`, named after the first one's group
    // or project.
    FolderNode folderNode(const std::string& key, std::vector<AmbrelProtocol::SessionSummary> sessions,
        const UserNode& user) const;
    // The name of the Client Mac of the first pairing with that gateway, whatever its status.
    std::optional<std::string> deviceName(const std::string& gateway) const;

    // Whether the user is this Proxy's own.
    static bool isLocalUser(const std::string& userID);

private:
    std::optional<std::string> gatewayOf(const AmbrelProtocol::SessionSummary& summary) const;
    const Host::SessionGroup* groupOf(const AmbrelProtocol::SessionSummary& summary,
        const std::optional<std::string>& gateway) const;
    const AmbrelClient::Pairing* pairingOf(const std::string& gateway) const;

    const ModelState& state_;
    bool remoteOnly_;
};

} // namespace Ambrel::UI
