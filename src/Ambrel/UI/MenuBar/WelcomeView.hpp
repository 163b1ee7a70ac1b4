#pragma once

#include <QWidget>

namespace Ambrel::UI {

class LoginForm;
struct UIContext;

// What the main window shows while signed out: the brand panel beside the sign-in form, with
// the legal links below it. The form sits near the middle of its column and the links near
// the bottom; a window too short for them scrolls the column.
class WelcomeView : public QWidget {
    Q_OBJECT
public:
    explicit WelcomeView(UIContext& context, QWidget* parent = nullptr);

    LoginForm& form() const { return *form_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    LoginForm* form_;
};

} // namespace Ambrel::UI
