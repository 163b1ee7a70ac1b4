#pragma once

#include "Ambrel/App/AppModel.hpp"
#include "Ambrel/UIModels/Kit/Avatars.hpp"
#include "Ambrel/UIModels/Kit/Palette.hpp"
#include "AmbrelClient/Relay/AmbrelConnectionEvent.hpp"

#include <optional>
#include <string>

namespace Ambrel::UI {

// What the Account page shows: the sign-in form, or the account with its connection and the
// service address.
struct AccountSettingsViewModel {
    bool signedIn = false;
    AvatarStyle avatar;
    // The display name, or "No name set" when the account has none.
    std::string name;
    std::string email;
    std::string connectionText;
    // Green online, orange while connecting or waiting, grey otherwise.
    AdaptiveColor connectionInk = Palette::secondary;
    std::string server;
    bool operator==(const AccountSettingsViewModel&) const = default;

    static AccountSettingsViewModel make(
        const App::AppModel::Auth& auth, const AmbrelClient::ConnectionState& connection, std::string server);
};

// What the profile editor shows and allows, from what is typed and picked.
struct ProfileEditorViewModel {
    // The preview: the picked style, else the account's own.
    AvatarStyle preview;
    bool saveEnabled = false;
    std::optional<std::string> error;
    bool operator==(const ProfileEditorViewModel&) const = default;

    static ProfileEditorViewModel make(const std::string& name, const std::string& avatar, bool saving,
        const std::optional<AmbrelClient::User>& user, const std::optional<std::string>& lastError);

    // The editor's first name and avatar for the account: its display name (empty without),
    // and the id of its style.
    static std::pair<std::string, std::string> start(const std::optional<AmbrelClient::User>& user);
    // The name with spaces and tabs, not line breaks, removed from both ends.
    static std::string trimmedName(const std::string& name);
};

// The signed-in account, if any.
std::optional<AmbrelClient::User> signedInUser(const App::AppModel::Auth& auth);

} // namespace Ambrel::UI
