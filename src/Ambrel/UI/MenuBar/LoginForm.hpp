#pragma once

#include "Ambrel/UI/MenuBar/AuthField.hpp"
#include "Ambrel/UIModels/MenuBar/LoginFormViewModel.hpp"

#include <QWidget>

class QLabel;
class QPushButton;
class QTimer;

namespace Ambrel::UI {

class WrapLabel;
struct UIContext;

// The one form that signs this computer in or creates an account: Apple through the browser,
// or e-mail and password, with a code the service e-mails for a new account. It keeps only
// what is typed and its own progress; the model does the account work and reports failures in
// `lastError`, which the form shows. Its host decides when it shows and how wide it is.
class LoginForm : public QWidget {
    Q_OBJECT
public:
    LoginForm(UIContext& context, LoginFormLayout layout, QWidget* parent = nullptr);

    const LoginFormState& state() const { return state_; }

    void render(const LoginFormViewModel& model);
    // Puts the caret in the Email field, where signing in starts.
    void focusEmail();

private:
    void build();
    QWidget* buildHeader();
    QWidget* buildDivider();
    QWidget* buildCodeRow();
    QWidget* buildErrorLine();
    QWidget* buildModeRow();
    void connectFields();
    void refresh();

    void submit();
    void requestCode();
    void continueWithApple();
    void cancelApple();
    void toggleMode();
    void appleAuthorized();

    UIContext& context_;
    LoginFormLayout layout_;
    LoginFormState state_;
    std::optional<std::string> lastError_;
    std::optional<LoginFormViewModel> shown_;

    QLabel* title_ = nullptr;
    QPushButton* apple_ = nullptr;
    QPushButton* cancelApple_ = nullptr;
    AuthField* name_ = nullptr;
    AuthField* email_ = nullptr;
    QWidget* codeRow_ = nullptr;
    AuthField* code_ = nullptr;
    QPushButton* codeButton_ = nullptr;
    AuthField* password_ = nullptr;
    QWidget* errorLine_ = nullptr;
    WrapLabel* errorText_ = nullptr;
    QPushButton* primary_ = nullptr;
    QLabel* modePrompt_ = nullptr;
    QPushButton* modeButton_ = nullptr;
    // Ticks once a second while a cool-down runs.
    QTimer* cooldownTick_ = nullptr;
};

} // namespace Ambrel::UI
