#include "Ambrel/App/AppleAccountSignIn.hpp"

#include "Ambrel/App/SignIn/AppleSignIn.hpp"
#include "Ambrel/App/SignIn/WebAuthenticator.hpp"

#include <cassert>
#include <exception>
#include <optional>
#include <utility>

namespace Ambrel::App {

asio::awaitable<bool> signInWithApple(
    AppModel& model, std::shared_ptr<Platform::BrowserOpener> browser, PrepareAppleCall prepare)
{
    assert(model.mainStrand().running_in_this_thread());
    model.clearLastError();
    std::optional<SignIn::AppleSignIn::Authorization> authorization;
    try {
        const auto authenticator = std::make_shared<SignIn::WebAuthenticator>(
            model.mainStrand(), std::move(browser), model.waitClock());
        auto signingIn = SignIn::AppleSignIn::signIn(authenticator);
        authorization = co_await std::move(signingIn);
    } catch (const std::exception& error) {
        model.reportError(AppModel::errorMessage(error));
        co_return false;
    }
    // Cancelled, at Apple or here: no error to show.
    if (!authorization)
        co_return false;
    auto& credential = authorization->credential;
    auto call = AppModel::appleSignIn(std::move(credential.identityToken), std::move(authorization->nonce),
        std::move(credential.authorizationCode), std::move(credential.displayName));
    if (prepare)
        call = prepare(std::move(call));
    co_await model.signIn(std::move(call));
    co_return true;
}

} // namespace Ambrel::App
