// The sign-in form's rules: when it may be sent, what it sends and the code button's cool-down.
#include "Ambrel/UIModels/MenuBar/LoginFormViewModel.hpp"

#include <gtest/gtest.h>

using namespace Ambrel::UI;

namespace {

// Seven user-perceived characters in eight code points: "é" is an "e" and a combining acute.
const std::string sevenCharacters = "pass\x65\xCC\x81rd";
// Must stay below sevenCharacters: globals of one file are initialised in the order they are
// defined, and this one reads the other.
const std::string eightCharacters = sevenCharacters + "!";

LoginFormState signingIn(std::string email, std::string password)
{
    LoginFormState state;
    state.email = std::move(email);
    state.password = std::move(password);
    return state;
}

// Email and password are already valid here, so in the tests that use this state the code is what
// decides.
LoginFormState registering(std::string code)
{
    auto state = signingIn("ada@example.com", eightCharacters);
    state.registering = true;
    state.code = std::move(code);
    return state;
}

} // namespace

TEST(LoginForm, CanSubmitCountsUserPerceivedCharactersAndNothingElse)
{
    auto busy = signingIn("ada@example.com", eightCharacters);
    busy.busy = true;
    struct Case {
        const char* name;
        LoginFormState state;
        bool expected;
    };
    // The password and the code are counted as typed, blanks included. "12345 " has six characters
    // and passes, although only the five digits are sent after trimming.
    const Case cases[] = {
        {"password of 7 characters in 8 code points", signingIn("ada@example.com", sevenCharacters), false},
        {"password of 8 characters", signingIn("ada@example.com", eightCharacters), true},
        {"anything with an at sign is an address", signingIn("a@", eightCharacters), true},
        {"no at sign", signingIn("ada.example.com", eightCharacters), false},
        {"a password of blanks counts untrimmed", signingIn("a@b", "        "), true},
        {"code of 5 while registering", registering("12345"), false},
        {"code of 5 and a space while registering", registering("12345 "), true},
        {"code of 6 while registering", registering("123456"), true},
        {"busy", busy, false},
    };
    for (const auto& [name, state, expected] : cases) {
        SCOPED_TRACE(name);
        // The same rule is reached by three ways: the check itself, the submission, which is empty
        // when sending is not allowed, and the model's flag. They must agree, or the button could
        // be enabled with nothing to send.
        EXPECT_EQ(canSubmit(state), expected);
        EXPECT_EQ(submission(state).has_value(), expected);
        EXPECT_EQ(LoginFormViewModel::make(state, std::nullopt, {}).canSubmit, expected);
    }
}

TEST(LoginForm, SubmitHandsOverTheTypedFieldsAndTheTrimmedCode)
{
    auto signIn = signingIn(" Foo@Example.com", eightCharacters);
    signIn.name = "ignored";
    signIn.code = "ignored";
    // Signing in blanks the name and code, even if they were typed before the form changed over.
    // The email keeps its leading space and its capitals.
    EXPECT_EQ(submission(signIn), (LoginSubmission{false, " Foo@Example.com", eightCharacters, "", ""}));

    auto signUp = registering("\t12345 ");
    signUp.email = " Foo@Example.com";
    signUp.name = "  ";
    // Only the code is trimmed; a name of two blanks goes out as it is. The code passes the length
    // check with its blanks, as seven characters, and leaves as five.
    EXPECT_EQ(submission(signUp), (LoginSubmission{true, " Foo@Example.com", eightCharacters, "  ", "12345"}));
}

TEST(LoginForm, TheCodeButtonCountsDownInWholeSecondsAfterASuccessOnly)
{
    const Foundation::Date success{1000};
    auto state = registering("");
    struct Case {
        const char* name;
        std::optional<Foundation::Date> cooldownEnd;
        double secondsAfterSuccess;
        std::string title;
        bool enabled;
    };
    // The remaining time is rounded up: at 59.2 s, 0.8 s are left and the title says 1 s, so "0 s"
    // never shows while the button is still disabled. At exactly 60 s the cool-down is over. A
    // failure sets no end, so another try is possible at once.
    const Case cases[] = {
        {"at the success", Foundation::Date{1060}, 0, "Resend in 60 s", false},
        {"59.2 s later", Foundation::Date{1060}, 59.2, "Resend in 1 s", false},
        {"60 s later", Foundation::Date{1060}, 60, "Get Code", true},
        {"after a failure", std::nullopt, 0, "Get Code", true},
    };
    for (const auto& [name, cooldownEnd, after, title, enabled] : cases) {
        SCOPED_TRACE(name);
        state.codeCooldownEnd = cooldownEnd;
        const auto model
            = LoginFormViewModel::make(state, std::nullopt, Foundation::Date{success.secondsSince1970 + after});
        EXPECT_EQ(model.codeButtonTitle, title);
        EXPECT_EQ(model.codeButtonEnabled, enabled);
        // The cool-down is the only thing that disables the button in these cases, so running and
        // enabled are opposites here. Below, the button is disabled without a cool-down.
        EXPECT_EQ(model.codeCooldownRuns, !enabled);
    }

    auto sending = registering("");
    sending.sendingCode = true;
    EXPECT_FALSE(LoginFormViewModel::make(sending, std::nullopt, success).codeButtonEnabled);
    // Starts from a fresh state, so that the email without an at sign is the only thing left to
    // disable the button.
    sending = registering("");
    sending.email = "ada";
    EXPECT_FALSE(LoginFormViewModel::make(sending, std::nullopt, success).codeButtonEnabled);
}

TEST(LoginForm, TheAppleButtonWaitsForTheBrowserWithACancelBeside)
{
    auto state = signingIn("", "");
    // Empty email and password do not matter to this button, unlike to the form's own submission.
    auto model = LoginFormViewModel::make(state, std::nullopt, {});
    EXPECT_EQ(std::tie(model.appleTitle, model.appleEnabled, model.showsCancelApple),
        std::make_tuple(std::string("Continue with Apple"), true, false));
    state.waitingForApple = true;
    model = LoginFormViewModel::make(state, std::nullopt, {});
    EXPECT_EQ(std::tie(model.appleTitle, model.appleEnabled, model.showsCancelApple),
        std::make_tuple(std::string("Waiting for the browser…"), false, true));
    // The fresh state clears the waiting flag, so only busy can disable the button here.
    state = signingIn("", "");
    state.busy = true;
    EXPECT_FALSE(LoginFormViewModel::make(state, std::nullopt, {}).appleEnabled);
}
