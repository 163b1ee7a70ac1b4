#pragma once

#include "Ambrel/App/AppModel.hpp"
#include "Foundation/Date.hpp"

#include <optional>
#include <string>

namespace Ambrel::UI {

// What the user typed into the sign-in form, and the form's own progress. Nothing is trimmed.
struct LoginFormState {
    bool registering = false;
    std::string email;
    std::string password;
    std::string name;
    std::string code;
    // A sign-in or registration runs.
    bool busy = false;
    // From then on "Get Code" may be used again; set only by a code request that succeeded.
    std::optional<Foundation::Date> codeCooldownEnd;
    bool sendingCode = false;
    // The browser shows Apple's page; the sign-in is not busy until Apple answers.
    bool waitingForApple = false;
    bool operator==(const LoginFormState&) const = default;
};

// What a submitted form hands to the model: the e-mail and password as typed, the name as
// typed and the code without the spaces and tabs around it when registering.
struct LoginSubmission {
    bool registering = false;
    std::string email;
    std::string password;
    std::string name;
    std::string code;
    bool operator==(const LoginSubmission&) const = default;

    App::AppModel::ServiceCall serviceCall() const;
};

// Whether the form may be sent: not busy, an "@" in the e-mail, a password of at least 8
// user-perceived characters and, when registering, a code of at least 6.
bool canSubmit(const LoginFormState& state);
// What the form sends, or none when it may not be sent.
std::optional<LoginSubmission> submission(const LoginFormState& state);

// What the sign-in form shows at `now`.
struct LoginFormViewModel {
    std::string title;
    bool registering = false;
    bool canSubmit = false;
    bool busy = false;
    std::string primaryTitle;
    std::string appleTitle;
    bool appleEnabled = false;
    bool showsCancelApple = false;
    std::string codeButtonTitle;
    bool codeButtonEnabled = false;
    // A cool-down counts down, so the form must look again every second.
    bool codeCooldownRuns = false;
    std::optional<std::string> error;
    std::string modePrompt;
    std::string modeButtonTitle;
    bool operator==(const LoginFormViewModel&) const = default;

    static LoginFormViewModel make(
        const LoginFormState& state, const std::optional<std::string>& lastError, Foundation::Date now);
};

} // namespace Ambrel::UI
