/*
 * Turns the auth variant, the connection state and the profile fields being edited into plain
 * values for the account page and the profile editor. Both work from an optional user, which
 * signedInUser takes out of the variant. For the editor, start gives the first name and style id,
 * and make derives the preview and the save state from the current ones.
 */
#include "Ambrel/UIModels/Settings/AccountSettingsViewModel.hpp"

#include "Ambrel/UIModels/Kit/ThemeTexts.hpp"

#include <algorithm>
#include <variant>

namespace Ambrel::UI {

namespace {

AdaptiveColor connectionInk(const AmbrelClient::ConnectionState& connection)
{
    using State = AmbrelClient::ConnectionState;
    if (std::holds_alternative<State::Connected>(connection.value))
        return Palette::success;
    if (std::holds_alternative<State::Connecting>(connection.value)
        || std::holds_alternative<State::Waiting>(connection.value))
        return Palette::orange;
    return Palette::secondary;
}

} // namespace

std::optional<AmbrelClient::User> signedInUser(const App::AppModel::Auth& auth)
{
    if (const auto* signedIn = std::get_if<App::AppModel::Auth::SignedIn>(&auth.value))
        return signedIn->user;
    return std::nullopt;
}

AccountSettingsViewModel AccountSettingsViewModel::make(
    const App::AppModel::Auth& auth, const AmbrelClient::ConnectionState& connection, std::string server)
{
    AccountSettingsViewModel model;
    const auto user = signedInUser(auth);
    // Signed out, the defaults stand: the texts stay empty, the ink secondary, and the given
    // server is not copied in.
    if (!user)
        return model;
    model.signedIn = true;
    model.avatar = Avatars::styleFor(user);
    model.name = user->displayName.value_or("No name set");
    model.email = user->email;
    model.connectionText = connectionStatusText(connection);
    // The qualifier is needed: in this member function the plain name finds the field
    // connectionInk, not the function.
    model.connectionInk = UI::connectionInk(connection);
    model.server = std::move(server);
    return model;
}

ProfileEditorViewModel ProfileEditorViewModel::make(const std::string& name, const std::string& avatar, bool saving,
    const std::optional<AmbrelClient::User>& user, const std::optional<std::string>& lastError)
{
    ProfileEditorViewModel model;
    const auto& styles = Avatars::all();
    const auto picked = std::find_if(styles.begin(), styles.end(), [&](const AvatarStyle& style) {
        return style.id == avatar;
    });
    model.preview = picked != styles.end() ? *picked : Avatars::styleFor(user);
    model.saveEnabled = !saving && !trimmedName(name).empty();
    model.error = lastError;
    return model;
}

std::pair<std::string, std::string> ProfileEditorViewModel::start(const std::optional<AmbrelClient::User>& user)
{
    return {user ? user->displayName.value_or("") : std::string(), Avatars::styleFor(user).id};
}

std::string ProfileEditorViewModel::trimmedName(const std::string& name)
{
    const auto first = name.find_first_not_of(" \t");
    // Empty or all-blank text ends here, which keeps npos out of the arithmetic below and leaves
    // Save disabled.
    if (first == std::string::npos)
        return {};
    // For " Ann\t" first is 1 and the last kept index 3, so 3 - 1 + 1 = 3 characters remain:
    // "Ann".
    return name.substr(first, name.find_last_not_of(" \t") - first + 1);
}

} // namespace Ambrel::UI
