// The sentences the user sees for failed account calls.
#include "Ambrel/App/AppModel.hpp"

#include "AmbrelClient/Service/APIError.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Platform/Desktop/KeychainStore.hpp"
#include "Platform/Logger.hpp"
#include "Platform/StorageFailure.hpp"

#include <array>
#include <string_view>
#include <system_error>
#include <utility>

namespace Ambrel::App {

namespace {

// The account service's codes with their sentences; codes compare exactly.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> accountErrorSentences{{
    {"network", "Can't reach the server. Check your connection."},
    {"invalid_credentials", "Incorrect email or password."},
    {"email_taken", "An account with this email already exists."},
    {"invalid_code", "The code is wrong or has expired. Request a new one."},
    {"rate_limited", "Too many attempts. Try again later."},
    {"email_failed", "Couldn't send the code email. Try again later."},
    {"account_disabled", "This account has been disabled. Contact your administrator."},
}};

} // namespace

std::string AppModel::errorMessage(const std::exception& error)
{
    if (const auto* apiError = dynamic_cast<const AmbrelClient::APIError*>(&error)) {
        for (const auto& [code, sentence] : accountErrorSentences)
            if (apiError->code() == code)
                return std::string(sentence);
        return apiError->message();
    }
    // A locked keyring, or its prompt dismissed: the library's text names D-Bus objects.
    if (dynamic_cast<const Platform::Desktop::KeychainError*>(&error)) {
        static const Platform::Logger log("credentials");
        log.error(error.what());
        return "Ambrel could not save the sign-in to the desktop's keyring. Unlock the keyring in Passwords and Keys, "
               "then sign in again.";
    }
    if (dynamic_cast<const Platform::UserFacingError*>(&error) || dynamic_cast<const AmbrelProtocol::RPCErrorInfo*>(&error))
        return error.what();
    if (const auto* system = dynamic_cast<const std::system_error*>(&error))
        if (auto sentence = Platform::storageFailureSentence(system->code()))
            return *sentence;
    // Any other text is the program's own wording, not the user's: it goes to the log only.
    static const Platform::Logger log("app");
    log.error(std::string("Shown as the generic failure: ") + error.what());
    return std::string(genericFailure);
}

std::string AppModel::errorMessage(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const std::exception& error) {
        return errorMessage(error);
    } catch (...) {
        static const Platform::Logger log("app");
        log.error("Shown as the generic failure: an exception of unknown type");
        return std::string(genericFailure);
    }
}

} // namespace Ambrel::App
