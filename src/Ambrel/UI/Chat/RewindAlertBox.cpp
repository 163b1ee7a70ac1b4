/*
 * Turns an alert model into an AlertBox: the buttons are added in order, the last one is tied to
 * Escape, and then the box is opened with the callback moved into it.
 */
#include "Ambrel/UI/Chat/RewindAlertBox.hpp"

#include "Ambrel/UI/Kit/AlertBox.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"

#include <QPushButton>

namespace Ambrel::UI {

AlertBox* openRewindAlert(QWidget* parent, const RewindAlert& alert, std::function<void(int button)> onFinished)
{
    // The message may be the Proxy's or the session's sentence: the box shows it as plain text.
    auto* box = new AlertBox(QString::fromStdString(alert.title), QString::fromStdString(alert.message), parent);
    box->setObjectName(QStringLiteral("rewindAlert"));
    QPushButton* last = nullptr;
    for (std::size_t index = 0; index < alert.buttons.size(); ++index) {
        // Of two buttons, index 0 is an Action and index 1 the Cancel. A lone button stays an
        // Action, though Escape still presses it.
        const bool cancels = index + 1 == alert.buttons.size() && alert.buttons.size() > 1;
        last = box->addButton(plainActionText(alert.buttons[index]),
            cancels ? AlertBox::Role::Cancel : AlertBox::Role::Action);
        last->setAccessibleName(QString::fromStdString(alert.buttons[index]));
    }
    // An alert without buttons leaves this null, and no escape button is set.
    if (last)
        box->setEscapeButton(last);
    box->openModal(std::move(onFinished));
    return box;
}

} // namespace Ambrel::UI
