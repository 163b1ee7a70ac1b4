/*
 * Shows an alert box with a single text field and reports the edited GroupNaming when it is
 * accepted. The request is kept in naming_ from construction and changes only on acceptance.
 */
#include "Ambrel/UI/MainWindow/GroupNameDialog.hpp"

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace Ambrel::UI {

// The title is worked out from the argument before it is moved into naming_, because the base
// class is initialised ahead of the members.
GroupNameDialog::GroupNameDialog(GroupNaming naming, std::function<void(const GroupNaming&)> onCommit,
    QWidget* parent)
    : AlertBox(QString::fromStdString(SidebarViewModel::groupAlertTitle(naming)), QString(), parent)
    , naming_(std::move(naming))
    , name_(new QLineEdit)
{
    setObjectName(QStringLiteral("groupNameDialog"));
    name_->setObjectName(QStringLiteral("groupName"));
    name_->setPlaceholderText(QStringLiteral("Group name"));
    name_->setAccessibleName(QStringLiteral("Group name"));
    name_->setText(QString::fromStdString(naming_.name));
    name_->setMinimumWidth(260);
    addField(name_);
    addButton(QStringLiteral("Cancel"), Role::Cancel);
    confirm_ = addButton(QStringLiteral("OK"), Role::Default);
    confirm_->setObjectName(QStringLiteral("groupNameOK"));
    // Follows the dialog's accepted signal rather than a button's click, so each way of accepting
    // commits, and rejecting leaves the callback uncalled.
    connect(this, &QDialog::accepted, this, [this, onCommit = std::move(onCommit)] {
        naming_.name = name_->text().toStdString();
        onCommit(naming_);
    });
}

// Changes wording only: the request and the text in the field stay. The placeholder doubles as the
// field's accessible name.
void GroupNameDialog::setTexts(const QString& title, const QString& placeholder, const QString& confirm)
{
    setTitle(title);
    name_->setPlaceholderText(placeholder);
    name_->setAccessibleName(placeholder);
    confirm_->setText(confirm);
    confirm_->setAccessibleName(confirm);
}

GroupNameDialog* GroupNameDialog::openDialog(GroupNaming naming, std::function<void(const GroupNaming&)> onCommit,
    QWidget* parent)
{
    auto* dialog = new GroupNameDialog(std::move(naming), std::move(onCommit), parent);
    dialog->openModal({});
    return dialog;
}

} // namespace Ambrel::UI
