/*
 * Starts the application model at launch and ends the program through a race between a shutdown
 * task and a timer task. Both run on the main strand and share one ReplyOnce, so the first to
 * finish decides when the program ends. Quitting works without a model, launching does not.
 */
#include "Ambrel/Program/AppDelegate.hpp"

#include "Ambrel/App/AppModel.hpp"
#include "Ambrel/App/SignIn/WebAuthenticator.hpp"
#include "Ambrel/Dispatch/HostController.hpp"
#include "Ambrel/Program/ReplyOnce.hpp"
#include "Ambrel/Support/Loggers.hpp"

#include <boost/asio/co_spawn.hpp>

#include <cassert>

namespace Ambrel::Program {

AppDelegate::AppDelegate(Platform::Strand main, Shutdown shutdown, std::function<void()> terminate,
    std::shared_ptr<Platform::WaitClock> clock, Duration shutdownLimit)
    : main_(std::move(main))
    , shutdown_(std::move(shutdown))
    , terminate_(std::move(terminate))
    , clock_(std::move(clock))
    , shutdownLimit_(shutdownLimit)
{
}

AppDelegate::AppDelegate(std::shared_ptr<App::AppModel> model, std::function<void()> terminate,
    std::shared_ptr<Platform::WaitClock> clock, Duration shutdownLimit)
    : AppDelegate(
        model->mainStrand(),
        [weak = std::weak_ptr<App::AppModel>(model)]() -> asio::awaitable<void> {
            // `held` keeps the model alive until its shutdown has finished; when the model is
            // already gone, the task ends at once and quitting goes on.
            if (const auto held = weak.lock())
                co_await held->shutdown();
        },
        std::move(terminate), std::move(clock), shutdownLimit)
{
    // Moved only here, since the delegation above still reads `model`.
    model_ = std::move(model);
}

void AppDelegate::applicationDidFinishLaunching()
{
    assert(main_.running_in_this_thread() && model_);
    // Nobody waits for the start; the model settles its own failures.
    asio::co_spawn(main_, model_->start(), Platform::logFailure(Support::appLogger(), "Start-up"));
    // Weak, so that the observer does not keep the model alive through its own controller.
    const std::weak_ptr<App::AppModel> weak = model_;
    model_->controller()->companionsChanged().observe([weak] {
        if (const auto model = weak.lock())
            model->updatePhoneWatches(model->controller()->companions().get());
    });
}

void AppDelegate::applicationShouldTerminate()
{
    assert(main_.running_in_this_thread());
    if (quitting_)
        return;
    // Never reset, so a repeated request neither starts a second shutdown nor extends the limit.
    quitting_ = true;
    const auto reply = std::make_shared<ReplyOnce>(terminate_);
    // A shutdown that fails still ends in the reply: quitting is never refused.
    asio::co_spawn(main_, shutdown_(), [reply](std::exception_ptr failure) {
        Platform::logFailure(Support::appLogger(), "Shutdown")(failure);
        reply->reply();
    });
    // The timer is not cancelled when the shutdown wins: its reply then does nothing.
    std::shared_ptr<Platform::WaitTimer> timer = clock_->makeTimer(main_);
    // Captures nothing: parameters are copied into the coroutine's frame, whereas captures would
    // die with `cut` when this function returns.
    auto cut = [](std::shared_ptr<Platform::WaitTimer> timer, Duration limit,
                   std::shared_ptr<ReplyOnce> reply) -> asio::awaitable<void> {
        if (co_await timer->wait(limit))
            reply->reply();
    };
    // With the default limit, a shutdown that needs 5 seconds is cut off after 3.
    asio::co_spawn(main_, cut(timer, shutdownLimit_, reply), Platform::logFailure(Support::appLogger(), "Quit timer"));
}

void AppDelegate::openURLs(const std::vector<std::string>& urls)
{
    for (const auto& url : urls)
        App::SignIn::WebAuthenticator::handleCallback(url);
}

} // namespace Ambrel::Program
