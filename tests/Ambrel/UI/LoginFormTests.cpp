// The sign-in form as the user drives it, over recorded model actions.
#include "Ambrel/App/AppModel.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/MenuBar/LoginForm.hpp"
#include "WidgetTestSupport.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace Ambrel::UI;

namespace {

// The form under test, shown over a fake context that records model actions instead of running
// them. A test drives the widgets, reads `recorded()`, and then answers an open action with
// `context.actions->complete`, so it decides when the model replies.
struct FormRig {
    explicit FormRig(LoginFormLayout layout = LoginFormLayout::Regular)
        : form(context, layout)
    {
        // `isVisible` is true only inside a shown window, so the checks on the error line and the
        // cancel button need the form on screen.
        form.resize(360, 640);
        form.show();
    }

    QPushButton* button(const char* name) { return UITest::child<QPushButton>(form, name); }
    // Types into the line edit inside the named field. Calls add up: "1234567" followed by "8"
    // leaves eight characters in the field.
    void type(const char* field, const QString& text)
    {
        QTest::keyClicks(UITest::child<AuthField>(form, field)->edit(), text);
    }
    // The names of all actions since the rig was made, in call order. Nothing clears the list
    // between steps, so later checks compare the whole list or only its last entry.
    const std::vector<std::string>& recorded() const { return context.actions->recorded(); }

    // Declared before `form` because members are built in this order and destroyed in reverse: the
    // form is given the context and must not outlive it.
    UITest::FakeUIContext context;
    LoginForm form;
};

} // namespace

TEST(LoginFormView, TheCompactAppleButtonOnlyShowsTheMainWindow)
{
    FormRig rig(LoginFormLayout::Compact);
    QTest::mouseClick(rig.button("appleButton"), Qt::LeftButton);
    EXPECT_EQ(rig.context.windows.calls, std::vector<std::string>{"show"});
    // In the compact layout the click goes to the window calls alone; no sign-in action starts.
    EXPECT_TRUE(rig.recorded().empty());
    EXPECT_EQ(rig.button("appleButton")->text(), "Continue with Apple");
}

TEST(LoginFormView, SignsInOnceWithWhatWasTypedAndIsBusyUntilTheModelAnswers)
{
    FormRig rig;
    auto* primary = rig.button("primaryButton");
    rig.type("emailField", " Foo@Example.com");
    rig.type("passwordField", "1234567");
    // Seven characters are too few and the eighth makes the form sendable. The blank before the
    // address and its capitals do not stand in the way.
    EXPECT_FALSE(primary->isEnabled());
    // Return does nothing while the form may not be sent.
    QTest::keyClick(UITest::child<AuthField>(rig.form, "passwordField")->edit(), Qt::Key_Return);
    EXPECT_TRUE(rig.recorded().empty());
    rig.type("passwordField", "8");
    EXPECT_TRUE(primary->isEnabled());

    QTest::keyClick(UITest::child<AuthField>(rig.form, "passwordField")->edit(), Qt::Key_Return);
    EXPECT_EQ(rig.recorded(), std::vector<std::string>{"signIn"});
    EXPECT_TRUE(rig.form.state().busy);
    EXPECT_FALSE(primary->isEnabled());
    EXPECT_FALSE(rig.button("appleButton")->isEnabled());
    // A click on a disabled button does nothing in Qt, so the count stays at one while the first
    // request is open.
    QTest::mouseClick(primary, Qt::LeftButton);
    EXPECT_EQ(rig.recorded().size(), 1u);

    // The busy state lasts until this answer, which carries no error. It is asserted because the
    // checks below mean nothing if no answer got through.
    ASSERT_TRUE(rig.context.actions->complete("signIn", ActionResult<void>{}));
    EXPECT_FALSE(rig.form.state().busy);
    EXPECT_TRUE(primary->isEnabled());
}

TEST(LoginFormView, SignUpKeepsTheTypedFieldsAndClearsTheError)
{
    FormRig rig;
    rig.type("emailField", "ada@example.com");
    rig.type("passwordField", "secret-password");
    // `apply` names the changed fields and edits the state. The form has to react within the call,
    // as no events are processed before the next check.
    rig.context.mirror.apply({ModelField::LastError}, [](ModelState& state) { state.lastError = "Incorrect email or password."; });
    EXPECT_TRUE(UITest::child<QWidget>(rig.form, "errorLine")->isVisible());
    // How the start's word on a kept sign-in that could not be read looks, in either appearance.
    rig.context.mirror.apply({ModelField::LastError},
        [](ModelState& state) { state.lastError = std::string(Ambrel::App::AppModel::unreadableSignIn); });
    rig.form.resize(420, 640);
    UITest::saveArtifact(UITest::grab(rig.form), "login-form-unreadable-sign-in");
    Theme::get().setChoice(AppearanceChoice::Dark);
    UITest::saveArtifact(UITest::grab(rig.form), "login-form-unreadable-sign-in-dark");
    // The theme is shared by the whole process, so the light choice is put back here for whatever
    // runs next.
    Theme::get().setChoice(AppearanceChoice::Light);

    QTest::mouseClick(rig.button("modeButton"), Qt::LeftButton);
    EXPECT_EQ(rig.recorded(), std::vector<std::string>{"clearLastError"});
    EXPECT_EQ(rig.button("primaryButton")->text(), "Create Account");
    EXPECT_EQ(rig.button("modeButton")->text(), "Sign In");
    // The hand goes on to the form's first field, in either direction.
    EXPECT_EQ(rig.form.focusWidget(), UITest::child<AuthField>(rig.form, "nameField")->edit());
    EXPECT_TRUE(UITest::child<AuthField>(rig.form, "codeField")->isVisible());
    EXPECT_EQ(rig.form.state().email, "ada@example.com");
    EXPECT_EQ(rig.form.state().password, "secret-password");
    // Registering also needs the code.
    EXPECT_FALSE(rig.button("primaryButton")->isEnabled());
}

TEST(LoginFormView, TheCodeButtonCoolsDownAfterASuccessAndNotAfterAFailure)
{
    FormRig rig;
    QTest::mouseClick(rig.button("modeButton"), Qt::LeftButton);
    auto* code = rig.button("codeButton");
    EXPECT_FALSE(code->isEnabled());
    rig.type("emailField", "ada@example.com");
    // An address is enough to ask for a code; the password is still empty here.
    ASSERT_TRUE(code->isEnabled());

    QTest::mouseClick(code, Qt::LeftButton);
    EXPECT_FALSE(code->isEnabled());
    // A `false` value without an error counts as a failure too: the button is ready again at once,
    // with its first text.
    ASSERT_TRUE(rig.context.actions->complete("sendEmailCode", ActionResult<bool>{false, std::nullopt}));
    EXPECT_EQ(code->text(), "Get Code");
    EXPECT_TRUE(code->isEnabled());

    QTest::mouseClick(code, Qt::LeftButton);
    ASSERT_TRUE(rig.context.actions->complete("sendEmailCode", ActionResult<bool>{true, std::nullopt}));
    EXPECT_EQ(code->text(), "Resend in 60 s");
    EXPECT_FALSE(code->isEnabled());
    // The clock is a plain value in the context, so the minute passes without waiting. Exactly 60
    // seconds are enough: 60 - 60 leaves nothing to count down.
    rig.context.now.secondsSince1970 += 60;
    // Any change of the form looks at the clock again, as the tick does.
    rig.type("nameField", "A");
    EXPECT_EQ(code->text(), "Get Code");
    EXPECT_TRUE(code->isEnabled());
}

TEST(LoginFormView, GetCodeFromTheKeyboardLeavesTheCaretInTheCodeField)
{
    FormRig rig;
    rig.form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&rig.form)) << "focus moves only in the active window";
    QTest::mouseClick(rig.button("modeButton"), Qt::LeftButton);
    rig.type("emailField", "ada@example.com");
    auto* code = rig.button("codeButton");
    // Disabling the focused button makes Qt move the focus off it, so the form itself has to send
    // the caret to the code field.
    code->setFocus();
    QTest::keyClick(code, Qt::Key_Space);
    ASSERT_EQ(rig.recorded().back(), "sendEmailCode");
    EXPECT_FALSE(code->isEnabled()) << "the button waits for the answer";
    EXPECT_EQ(QApplication::focusWidget(), UITest::child<AuthField>(rig.form, "codeField")->edit());
}

TEST(LoginFormView, AppleWaitsForTheBrowserAndCancelEndsTheWait)
{
    FormRig rig;
    auto* apple = rig.button("appleButton");
    auto* cancel = rig.button("cancelAppleButton");
    EXPECT_FALSE(cancel->isVisible());
    QTest::mouseClick(apple, Qt::LeftButton);
    EXPECT_EQ(rig.recorded(), std::vector<std::string>{"signInWithApple"});
    EXPECT_EQ(apple->text(), "Waiting for the browser…");
    EXPECT_FALSE(apple->isEnabled());
    EXPECT_TRUE(cancel->isVisible());
    // The browser's wait is no sign-in yet.
    EXPECT_FALSE(rig.form.state().busy);

    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(rig.recorded().back(), "cancelAppleSignIn");
    // Cancelling only records a request. The waiting look ends when the first action is answered,
    // here with `false` and no error.
    ASSERT_TRUE(rig.context.actions->complete("signInWithApple", ActionResult<bool>{false, std::nullopt}));
    EXPECT_EQ(apple->text(), "Continue with Apple");
    EXPECT_TRUE(apple->isEnabled());
    EXPECT_FALSE(cancel->isVisible());
    UITest::saveArtifact(UITest::grab(rig.form), "login-form");
}
