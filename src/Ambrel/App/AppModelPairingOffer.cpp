// Keeping a pairing offer alive while the pairing window is open: the link shown as QR code,
// its expiry and its connection code.
#include "Ambrel/App/AppModel.hpp"

#include "AmbrelClient/Service/APIClient.hpp"
#include "AmbrelClient/Service/CredentialStore.hpp"
#include "AmbrelClient/Service/PairingOffer.hpp"
#include "Platform/UserFacingError.hpp"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <exception>
#include <utility>

namespace Ambrel::App {

namespace {

// A new offer is asked for this long before the current one expires, but never sooner than
// this long after it was shown.
constexpr std::chrono::seconds offerRenewalLead{10};
constexpr std::chrono::seconds offerRetryDelay{5};

const Platform::Logger& pairingOfferLog()
{
    static const Platform::Logger log("app");
    return log;
}

// Holds the client while a request that was given up on goes on.
asio::awaitable<AmbrelClient::PairingOffer> requestOffer(std::shared_ptr<AmbrelClient::APIClient> client)
{
    co_return co_await client->createPairingOffer();
}

} // namespace

// The one publishing refresh: cancelling it ends its current wait, and a request that comes
// back afterwards publishes nothing.
struct AppModel::QRRefresh {
    std::unique_ptr<Platform::WaitTimer> timer;
    bool cancelled = false;

    void cancel()
    {
        cancelled = true;
        timer->cancel();
    }
};

void AppModel::startPairingQRRefresh()
{
    assert(main_.running_in_this_thread());
    cancelPairingQRRefresh();
    qrTask_ = std::make_shared<QRRefresh>();
    qrTask_->timer = services_.waitClock->makeTimer(main_);
    asio::co_spawn(
        main_, runPairingQRRefresh(weak_from_this(), qrTask_), Platform::logFailure(pairingOfferLog(), "Pairing offer"));
}

void AppModel::stopPairingQRRefresh()
{
    assert(main_.running_in_this_thread());
    cancelPairingQRRefresh();
    qrTask_.reset();
    pairing_.pairingQR.set(std::nullopt);
    pairing_.pairingConnectionCode.set(std::nullopt);
    pairing_.pairingOfferError.set(std::nullopt);
}

void AppModel::cancelPairingQRRefresh()
{
    if (qrTask_)
        qrTask_->cancel();
}

asio::awaitable<void> AppModel::runPairingQRRefresh(std::weak_ptr<AppModel> weak, std::shared_ptr<QRRefresh> refresh)
{
    while (!refresh->cancelled) {
        auto model = weak.lock();
        if (!model)
            co_return;
        const auto client = model->api_;
        std::optional<AmbrelClient::PairingOffer> offer;
        std::string agreementKey;
        std::exception_ptr failure;
        try {
            auto requesting = Platform::withinLimit(
                *model->services_.waitClock, model->main_, requestOffer(client), offerRequestLimit);
            offer = co_await std::move(requesting);
            if (!offer)
                throw Platform::UserFacingError("Can't reach the server. Check your connection.");
            agreementKey = model->credentials()->identity().publicAgreementKey();
        } catch (const std::exception& error) {
            failure = std::current_exception();
            if (!refresh->cancelled) {
                model->pairing_.pairingOfferError.set(errorMessage(error));
                model->lastError_.set(errorMessage(error));
            }
        }
        if (refresh->cancelled)
            co_return;

        std::chrono::duration<double> delay = offerRetryDelay;
        if (!failure) {
            const auto session = (co_await client->currentSession()).session;
            // Signed out meanwhile: there is no Mac to pair with.
            if (refresh->cancelled || !session)
                co_return;
            model->pairing_.pairingQR.set(
                AmbrelClient::PairingQR{client->baseURL(), session->deviceId, offer->offerToken, agreementKey});
            model->pairing_.pairingQRExpiresAt.set(offer->expiresAt);
            model->pairing_.pairingConnectionCode.set(offer->connectionCode);
            model->pairing_.pairingOfferError.set(std::nullopt);
            const double untilRenewal
                = offer->expiresAt.secondsSince1970 - model->services_.now().secondsSince1970 - offerRenewalLead.count();
            delay = std::chrono::duration<double>(std::max(untilRenewal, double(offerRenewalLead.count())));
        }
        auto waiting = refresh->timer->wait(std::chrono::duration_cast<Platform::WaitTimer::Duration>(delay));
        // Not held across the wait: the refresh must not keep the model alive.
        model.reset();
        if (!co_await std::move(waiting))
            co_return;
    }
}

} // namespace Ambrel::App
