// The account state of this Mac: signing in with the device registration, the e-mail code,
// the profile, signing out, an expired sign-in and the move to another service address.
#include "Ambrel/App/AppModel.hpp"

#include "Ambrel/Sessions/SessionManager.hpp"
#include "Ambrel/Support/AppVersion.hpp"
#include "Ambrel/Support/HostFacts.hpp"
#include "Ambrel/Support/StandardDefaults.hpp"
#include "AmbrelClient/Service/APIClient.hpp"
#include "AmbrelClient/Service/CredentialStore.hpp"
#include "Foundation/UnicodeText.hpp"

#include <boost/asio/post.hpp>

#include <cassert>
#include <exception>
#include <utility>

namespace Ambrel::App {

using AmbrelClient::APIClient;
using AmbrelClient::AuthResponse;
using AmbrelClient::DeviceRegistration;

namespace {

// The address as the service keeps it: the code is sent there, so signing in and registering
// must name the same one.
std::string accountAddress(const std::string& typed)
{
    using namespace Foundation::UnicodeText;
    return lowercased(trimmed(typed, Spaces::Horizontal));
}

// Sets the current user of the session registry on its strand.
asio::awaitable<void> setSessionsUser(std::shared_ptr<Sessions::SessionManager> sessions, std::optional<std::string> user)
{
    auto setting = sessions->setCurrentUserId(std::move(user));
    co_await Platform::onStrand(sessions->strand(), std::move(setting));
}

} // namespace

AppModel::ServiceCall AppModel::registration(
    std::string email, std::string password, std::string displayName, std::string code)
{
    return [email = accountAddress(email), password = std::move(password), displayName = std::move(displayName),
               code = std::move(code)](std::shared_ptr<APIClient> api, DeviceRegistration device) {
        // Empty fields are left out: the service takes "" for a name the user chose.
        std::optional<std::string> sentName;
        if (!displayName.empty())
            sentName = displayName;
        std::optional<std::string> sentCode;
        if (!code.empty())
            sentCode = code;
        return api->registerAccount(email, password, std::move(sentName), std::move(sentCode), std::move(device));
    };
}

AppModel::ServiceCall AppModel::emailSignIn(std::string email, std::string password)
{
    return [email = accountAddress(email), password = std::move(password)](
               std::shared_ptr<APIClient> api, DeviceRegistration device) {
        return api->login(email, password, std::move(device));
    };
}

AppModel::ServiceCall AppModel::appleSignIn(std::string identityToken, std::string nonce,
    std::optional<std::string> authorizationCode, std::optional<std::string> displayName)
{
    return [identityToken = std::move(identityToken), nonce = std::move(nonce),
               authorizationCode = std::move(authorizationCode), displayName = std::move(displayName)](
               std::shared_ptr<APIClient> api, DeviceRegistration device) {
        return api->signInWithApple(identityToken, nonce, authorizationCode, displayName, std::move(device));
    };
}

DeviceRegistration AppModel::deviceRegistration() const
{
    const auto identity = credentials()->identity();
    DeviceRegistration registration;
    registration.macRole = mode().role();
    registration.installationId = credentials()->installationId();
    registration.kind = AmbrelClient::DeviceKind::Mac;
    registration.name = Support::hostDeviceName();
    registration.model = Support::hostModelName();
    registration.osVersion = Support::hostOSVersion();
    registration.appVersion = Support::appVersionString();
    registration.agreementKey = identity.publicAgreementKey();
    registration.signingKey = identity.publicSigningKey();
    return registration;
}

asio::awaitable<void> AppModel::signIn(ServiceCall call)
{
    assert(main_.running_in_this_thread());
    lastError_.set(std::nullopt);
    DeviceRegistration registration;
    try {
        registration = deviceRegistration();
    } catch (const std::exception& error) {
        lastError_.set(errorMessage(error));
        co_return;
    }
    std::optional<AuthResponse> response;
    try {
        auto calling = call(api_, std::move(registration));
        response = co_await std::move(calling);
    } catch (const std::exception& error) {
        lastError_.set(errorMessage(error));
        co_return;
    }
    account_.auth.set(Auth{Auth::SignedIn{response->user}});
    auto settingUser = setSessionsUser(sessions(), response->user.id);
    co_await std::move(settingUser);
    co_await refreshSummaries();
    auto connecting = connect(response->device.id);
    co_await std::move(connecting);
}

asio::awaitable<bool> AppModel::sendEmailCode(std::string email)
{
    assert(main_.running_in_this_thread());
    lastError_.set(std::nullopt);
    try {
        auto sending = api_->sendEmailCode(accountAddress(email), AmbrelClient::CodePurpose::Register);
        co_await std::move(sending);
    } catch (const std::exception& error) {
        lastError_.set(errorMessage(error));
        co_return false;
    }
    co_return true;
}

asio::awaitable<bool> AppModel::updateProfile(std::optional<std::string> displayName, std::optional<std::string> avatar)
{
    assert(main_.running_in_this_thread());
    lastError_.set(std::nullopt);
    try {
        auto updating = api_->updateProfile(std::move(displayName), std::move(avatar));
        auto user = co_await std::move(updating);
        account_.auth.set(Auth{Auth::SignedIn{std::move(user)}});
    } catch (const std::exception& error) {
        lastError_.set(errorMessage(error));
        co_return false;
    }
    co_return true;
}

asio::awaitable<void> AppModel::signOut()
{
    assert(main_.running_in_this_thread());
    co_await disconnect();
    const auto client = api_;
    co_await client->logout();
    co_await signOutLocally();
    // An error of the signed-in screens would otherwise greet the sign-in form.
    lastError_.set(std::nullopt);
}

asio::awaitable<void> AppModel::handleSessionExpired()
{
    assert(main_.running_in_this_thread());
    // A refusal that lands after a sign-out or a change of server ends nothing: there was no
    // sign-in to expire.
    if (!std::holds_alternative<Auth::SignedIn>(account_.auth.get().value))
        co_return;
    co_await disconnect();
    co_await signOutLocally();
    lastError_.set("Your sign-in expired. Please sign in again");
}

// What signing out and an expired sign-in share after the relay link is gone.
asio::awaitable<void> AppModel::signOutLocally()
{
    account_.auth.set(Auth{Auth::SignedOut{}});
    pairing_.pairings.set({});
    auto clearingUser = setSessionsUser(sessions(), std::nullopt);
    co_await std::move(clearingUser);
    summaries_.set({});
}

// A task of its own: the caller may be the hub's control handler, which the sign-out's
// disconnect waits for.
void AppModel::startSessionExpiry()
{
    startMainTask("Ending the expired sign-in", [](AppModel& model) { return model.handleSessionExpired(); });
}

void AppModel::startMainTask(std::string what, std::function<asio::awaitable<void>(AppModel&)> work)
{
    const std::weak_ptr<AppModel> weakModel = weak_from_this();
    // Posted, so that it starts only after the caller has returned.
    asio::post(main_, [weakModel, main = main_, what = std::move(what), work = std::move(work)] {
        asio::co_spawn(
            main,
            [weakModel, work]() -> asio::awaitable<void> {
                if (const auto model = weakModel.lock())
                    co_await work(*model);
            },
            Platform::logFailure(Platform::Logger("app"), what));
    });
}

asio::awaitable<void> AppModel::installExpiryHandler()
{
    const std::weak_ptr<AppModel> weakModel = weak_from_this();
    const auto client = api_;
    std::function<void()> onInvalidated = [weakModel] {
        if (const auto model = weakModel.lock())
            model->startSessionExpiry();
    };
    auto installing = client->setHandlers(std::move(onInvalidated), {});
    co_await std::move(installing);
}

asio::awaitable<void> AppModel::setServerURL(boost::urls::url url)
{
    assert(main_.running_in_this_thread());
    // A refused address would leave the user signed out with a client that cannot sign in.
    if (const auto problem = APIClient::addressProblem(url)) {
        lastError_.set(problem->message());
        co_return;
    }
    // Saved first: an address that cannot be kept changes nothing.
    Support::userDefaults().save("serverURL", std::string(url.buffer()));
    co_await signOut();
    api_ = APIClient::make(
        main_.get_inner_executor(), std::move(url), credentials(), services_.relayOptions.httpSession());
    co_await installExpiryHandler();
}

} // namespace Ambrel::App
