#pragma once

#include "Ambrel/UIModels/MainWindow/SidebarViewModel.hpp"

#include "Ambrel/UI/Kit/AlertBox.hpp"

#include <functional>

class QLineEdit;
class QPushButton;

namespace Ambrel::UI {

// Asks for the name of a new group or a group's new name. OK hands the request with the typed
// name to `onCommit`; Cancel and Escape drop it.
class GroupNameDialog : public AlertBox {
    Q_OBJECT
public:
    GroupNameDialog(GroupNaming naming, std::function<void(const GroupNaming&)> onCommit, QWidget* parent = nullptr);

    // A window-modal dialog over `parent`, deleted when closed.
    static GroupNameDialog* openDialog(GroupNaming naming, std::function<void(const GroupNaming&)> onCommit,
                                       QWidget* parent);

    // The title, the field's placeholder and name, and the confirming button's text.
    void setTexts(const QString& title, const QString& placeholder, const QString& confirm);

private:
    GroupNaming naming_;
    QLineEdit* name_;
    QPushButton* confirm_;
};

} // namespace Ambrel::UI
