#pragma once

#include "Ambrel/UIModels/Settings/AccountSettingsViewModel.hpp"

#include "Ambrel/UI/Kit/Sheet.hpp"

#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace Ambrel::UI {

class AvatarView;
class WrapLabel;
struct UIContext;

// The sheet that changes the account's display name and avatar, one of the built-in styles.
// It starts from the signed-in account each time it opens; Save sends both through the model
// and closes only once the service took them, Escape and Cancel close without saving.
class ProfileEditor : public Sheet {
    Q_OBJECT
public:
    // Window-modal over `parent`, deleted when closed.
    static ProfileEditor* openSheet(UIContext& context, QWidget* parent);

    ProfileEditor(UIContext& context, QWidget* parent = nullptr);

    const std::string& avatar() const { return avatar_; }

private:
    QWidget* buildGrid();
    void pick(const std::string& avatar);
    void save();
    void refresh();

    UIContext& context_;
    std::string avatar_;
    bool saving_ = false;
    std::optional<AmbrelClient::User> user_;
    std::optional<std::string> lastError_;
    AvatarView* preview_ = nullptr;
    QLineEdit* name_ = nullptr;
    std::vector<QPushButton*> cells_;
    WrapLabel* error_ = nullptr;
    QPushButton* save_ = nullptr;
};

} // namespace Ambrel::UI
