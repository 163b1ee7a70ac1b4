#pragma once

#include "Ambrel/UIModels/Kit/Palette.hpp"

#include "Ambrel/UI/Kit/Sheet.hpp"
#include <QList>

#include <functional>
#include <string>

class QBoxLayout;
class QLabel;
class QPushButton;

namespace Ambrel::UI {

class WrapLabel;

// The windows' alert: an optional symbol beside a bold title and a plain message, the buttons
// in a row under them in the order added, the whole sized to its content. Assistive tools see
// an alert named by its title. The message is shown as plain text, whatever it looks like.
class AlertBox : public Sheet {
    Q_OBJECT
public:
    enum class Role {
        // Closes the box as accepted.
        Action,
        // As Action, drawn as the call to action and pressed by Return.
        Default,
        // As Action, in the destructive colour.
        Destructive,
        // Closes the box as rejected; Escape presses it.
        Cancel,
    };

    AlertBox(const QString& title, const QString& message, QWidget* parent = nullptr);

    // A symbol of `symbolSource`'s names beside the text, tinted and drawn again on changes of
    // appearance.
    void setSymbol(std::string symbol, const AdaptiveColor& tint);
    // The title, as the box shows it and assistive tools name it.
    void setTitle(const QString& title);
    // A field under the message, such as a line to type into, which takes the first focus.
    void addField(QWidget* field);
    QPushButton* addButton(const QString& text, Role role);
    // Makes an added button the one Escape presses, whatever its role.
    void setEscapeButton(QPushButton* button);

    QString title() const;
    QString message() const;
    QList<QPushButton*> buttons() const { return buttons_; }
    // The button that closed the box, or none (closed otherwise, or still open).
    QPushButton* clickedButton() const { return clicked_; }
    int clickedIndex() const { return int(buttons_.indexOf(clicked_)); }

    // Shown window-modal over `parent`'s window, deleted once closed; `onFinished` gets the
    // index of the button that closed it, or -1.
    void openModal(std::function<void(int button)> onFinished);

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fitContent();

    QLabel* symbol_;
    QLabel* title_;
    WrapLabel* message_;
    QBoxLayout* text_;
    QBoxLayout* buttonRow_;
    QList<QPushButton*> buttons_;
    QPushButton* escape_ = nullptr;
    QPushButton* clicked_ = nullptr;
};

} // namespace Ambrel::UI
