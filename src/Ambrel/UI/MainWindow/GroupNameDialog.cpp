#include "Ambrel/UI/MainWindow/GroupNameDialog.hpp"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace Ambrel::UI {

GroupNameDialog::GroupNameDialog(GroupNaming naming, std::function<void(const GroupNaming&)> onCommit,
    QWidget* parent)
    : QDialog(parent)
    , naming_(std::move(naming))
    , name_(new QLineEdit)
{
    setObjectName(QStringLiteral("groupNameDialog"));
    setWindowTitle(QString::fromStdString(SidebarViewModel::groupAlertTitle(naming_)));
    auto* layout = new QVBoxLayout(this);
    name_->setObjectName(QStringLiteral("groupName"));
    name_->setPlaceholderText(QStringLiteral("Group name"));
    name_->setAccessibleName(QStringLiteral("Group name"));
    name_->setText(QString::fromStdString(naming_.name));
    name_->setMinimumWidth(260);
    layout->addWidget(name_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel | QDialogButtonBox::Ok);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("groupNameOK"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, this, [this, onCommit = std::move(onCommit)] {
        naming_.name = name_->text().toStdString();
        accept();
        onCommit(naming_);
    });
}

void GroupNameDialog::setTexts(const QString& title, const QString& placeholder, const QString& confirm)
{
    setWindowTitle(title);
    name_->setPlaceholderText(placeholder);
    name_->setAccessibleName(placeholder);
    findChild<QPushButton*>(QStringLiteral("groupNameOK"))->setText(confirm);
}

GroupNameDialog* GroupNameDialog::openDialog(GroupNaming naming, std::function<void(const GroupNaming&)> onCommit,
    QWidget* parent)
{
    auto* dialog = new GroupNameDialog(std::move(naming), std::move(onCommit), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

} // namespace Ambrel::UI
