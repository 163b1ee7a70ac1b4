#include "Ambrel/UI/Chat/RewindAlertBox.hpp"

#include "Ambrel/UI/Kit/PlainLabel.hpp"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <vector>

namespace Ambrel::UI {

namespace {

constexpr int messageWidth = 400;

} // namespace

QMessageBox* openRewindAlert(QWidget* parent, const RewindAlert& alert, std::function<void(int button)> onFinished)
{
    auto* box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("rewindAlert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::NoIcon);
    box->setWindowTitle(QString::fromStdString(alert.title));
    box->setTextFormat(Qt::PlainText);
    box->setText(QString::fromStdString(alert.title));
    box->setInformativeText(QString::fromStdString(alert.message));
    if (auto* title = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
    }
    // The message may be the Proxy's or the session's sentence: never read as markup. Wide
    // enough for a backup reference on one line.
    if (auto* message = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        message->setTextFormat(Qt::PlainText);
        message->setMinimumWidth(messageWidth);
    }
    // Action buttons come before the cancel button in every platform's button order.
    std::vector<QPushButton*> buttons;
    for (std::size_t index = 0; index < alert.buttons.size(); ++index) {
        const bool last = index + 1 == alert.buttons.size();
        auto* button = box->addButton(plainActionText(alert.buttons[index]),
            last && alert.buttons.size() > 1 ? QMessageBox::RejectRole : QMessageBox::ActionRole);
        button->setAccessibleName(QString::fromStdString(alert.buttons[index]));
        buttons.push_back(button);
    }
    if (!buttons.empty())
        box->setEscapeButton(buttons.back());
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, onFinished = std::move(onFinished)] {
        int chosen = -1;
        for (std::size_t index = 0; index < buttons.size(); ++index) {
            if (box->clickedButton() == buttons[index])
                chosen = int(index);
        }
        onFinished(chosen);
    });
    box->open();
    return box;
}

} // namespace Ambrel::UI
