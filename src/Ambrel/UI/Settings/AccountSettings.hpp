#pragma once

#include "Ambrel/UI/Settings/ProfileEditor.hpp"
#include "Ambrel/UIModels/Settings/AccountSettingsViewModel.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QLabel;
class QVBoxLayout;

namespace Ambrel::UI {

class AvatarView;
struct UIContext;

// The Account page: the account with its connection and service address, "Edit…" for the
// profile editor and "Sign Out"; the sign-in form while nobody is signed in or a stored
// sign-in is restored.
class AccountSettings : public QWidget {
    Q_OBJECT
public:
    // `serverAddress` gives the service address in use; by default the user default's.
    explicit AccountSettings(UIContext& context, std::function<std::string()> serverAddress = {},
        QWidget* parent = nullptr);

    // The open profile editor, if any.
    ProfileEditor* profileEditor() const { return editor_; }

private:
    void render(const AccountSettingsViewModel& model);
    QWidget* buildAccount();
    void editProfile();
    // Asks before signing out.
    void signOut();

    UIContext& context_;
    std::function<std::string()> serverAddress_;
    std::optional<AccountSettingsViewModel> shown_;
    QVBoxLayout* body_ = nullptr;
    QWidget* content_ = nullptr;
    AvatarView* avatar_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* email_ = nullptr;
    QWidget* connectionDot_ = nullptr;
    QLabel* connection_ = nullptr;
    QLabel* server_ = nullptr;
    QPointer<ProfileEditor> editor_;
    // The sign-out question is open.
    bool signOutAsked_ = false;
};

} // namespace Ambrel::UI
