/*
 * Turns the sign-in form's text and progress into what it shows and what it sends. The free
 * function canSubmit both enables the primary button and guards submission, so the two cannot
 * disagree; the resulting LoginSubmission then picks its service call. The countdown is worked out
 * from the `now` passed in, so make has to be called again for it to move.
 */
#include "Ambrel/UIModels/MenuBar/LoginFormViewModel.hpp"

#include "Foundation/UnicodeText.hpp"

#include <cmath>

namespace Ambrel::UI {

namespace {

constexpr std::size_t shortestPassword = 8;
constexpr std::size_t shortestCode = 6;

bool looksLikeAddress(const std::string& email)
{
    return email.find('@') != std::string::npos;
}

// Whole seconds left of the cool-down, rounded up; 0 when none runs.
long cooldownSeconds(const LoginFormState& state, Foundation::Date now)
{
    if (!state.codeCooldownEnd)
        return 0;
    const double left = std::ceil(state.codeCooldownEnd->secondsSince1970 - now.secondsSince1970);
    // With 29.2 s left this gives 30 and with 0.2 s left 1; at the end or after it the rounded
    // value is 0 or negative and gives 0.
    return left < 1 ? 0 : static_cast<long>(left);
}

} // namespace

App::AppModel::ServiceCall LoginSubmission::serviceCall() const
{
    if (registering)
        return App::AppModel::registration(email, password, name, code);
    return App::AppModel::emailSignIn(email, password);
}

bool canSubmit(const LoginFormState& state)
{
    using Foundation::UnicodeText::characterCount;
    if (state.busy || !looksLikeAddress(state.email) || characterCount(state.password) < shortestPassword)
        return false;
    return !state.registering || characterCount(state.code) >= shortestCode;
}

std::optional<LoginSubmission> submission(const LoginFormState& state)
{
    if (!canSubmit(state))
        return std::nullopt;
    // A name or code still in the form from registering is not passed on with a sign-in.
    if (!state.registering)
        return LoginSubmission{false, state.email, state.password, {}, {}};
    using namespace Foundation::UnicodeText;
    return LoginSubmission{
        true, state.email, state.password, state.name, std::string(trimmed(state.code, Spaces::Horizontal))};
}

LoginFormViewModel LoginFormViewModel::make(
    const LoginFormState& state, const std::optional<std::string>& lastError, Foundation::Date now)
{
    LoginFormViewModel model;
    model.registering = state.registering;
    model.title = state.registering ? "Create Account" : "Sign In";
    model.primaryTitle = model.title;
    // Qualified because inside this struct the plain name means the model's own member.
    model.canSubmit = UI::canSubmit(state);
    model.busy = state.busy;
    model.appleTitle = state.waitingForApple ? "Waiting for the browser…" : "Continue with Apple";
    // Waiting for Apple disables this button but not the e-mail form, since canSubmit looks at
    // `busy` alone.
    model.appleEnabled = !state.busy && !state.waitingForApple;
    model.showsCancelApple = state.waitingForApple;
    const long seconds = cooldownSeconds(state, now);
    model.codeCooldownRuns = seconds > 0;
    model.codeButtonTitle = model.codeCooldownRuns ? "Resend in " + std::to_string(seconds) + " s" : "Get Code";
    // The password is not looked at, so a code can be requested before one is typed.
    model.codeButtonEnabled = !model.codeCooldownRuns && !state.sendingCode && looksLikeAddress(state.email);
    model.error = lastError;
    model.modePrompt = state.registering ? "Have an account?" : "No account?";
    model.modeButtonTitle = state.registering ? "Sign In" : "Sign Up";
    return model;
}

} // namespace Ambrel::UI
