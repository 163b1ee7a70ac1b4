#pragma once

#include "Ambrel/App/AppModel.hpp"
#include "Platform/BrowserOpener.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>

namespace Ambrel::App {

// Gives the service call to make with Apple's credential: the one passed, or one that wraps it.
using PrepareAppleCall = std::function<AppModel::ServiceCall(AppModel::ServiceCall)>;

// Signs this Mac in with Apple: the flow in the user's browser, then the model's sign-in with
// the credential that came back. It clears `lastError` first. A failed flow ends in
// `lastError`; a flow cancelled at Apple or through WebAuthenticator::cancel() ends without an
// error and without calling the service. `prepare`, when given, runs once Apple has answered,
// before the service is called. Returns whether the service was called. Never throws; on the
// model's main strand.
asio::awaitable<bool> signInWithApple(
    AppModel& model, std::shared_ptr<Platform::BrowserOpener> browser, PrepareAppleCall prepare = {});

} // namespace Ambrel::App
