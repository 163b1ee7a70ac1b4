/*
 * Turns raw discovery results into a table from peer to endpoint and passes it on until the browse
 * is cancelled or fails. The discovery's callbacks hold the browser weakly and do nothing once it
 * is gone. The mutex guards the two flags and the activity, and the handlers are called outside
 * it.
 */
#include "AmbrelClient/Lan/LanBrowser.hpp"

#include "AmbrelClient/Lan/LanLinkConfig.hpp"

namespace AmbrelClient {

std::shared_ptr<LanBrowser> LanBrowser::make(
    std::shared_ptr<Discovery> discovery, ResultsHandler onResults, FailureHandler onFailure)
{
    auto browser = std::shared_ptr<LanBrowser>(new LanBrowser(std::move(onResults), std::move(onFailure)));
    std::weak_ptr<LanBrowser> weak = browser;
    auto browse = discovery->browse(
        LanLinkConfig::serviceType,
        [weak](std::vector<Discovery::Result> results) {
            const auto strong = weak.lock();
            if (!strong)
                return;
            {
                // The lock ends before onResults_ runs, so the handler may call cancel() without
                // deadlocking.
                std::lock_guard lock(strong->mutex_);
                if (strong->ended_)
                    return;
            }
            strong->onResults_(table(results));
        },
        [weak] {
            if (const auto strong = weak.lock())
                strong->fail();
        });
    // The failure callback may run before browse() has returned, when cancel() finds no activity
    // to stop. The activity is then cancelled here instead of being stored.
    std::lock_guard lock(browser->mutex_);
    if (browser->ended_)
        browse->cancel();
    else
        browser->browse_ = std::move(browse);
    return browser;
}

LanBrowser::LanBrowser(ResultsHandler onResults, FailureHandler onFailure)
    : onResults_(std::move(onResults))
    , onFailure_(std::move(onFailure))
{
}

LanBrowser::Table LanBrowser::table(const std::vector<Discovery::Result>& results)
{
    Table found;
    for (const auto& result : results) {
        if (!result.txt)
            continue;
        const auto id = result.txt->find(LanLinkConfig::txtIdKey);
        if (id == result.txt->end() || id->second.empty())
            continue;
        found.emplace(id->second, result.endpoint);
    }
    return found;
}

void LanBrowser::fail()
{
    {
        std::lock_guard lock(mutex_);
        // Concurrent failures lead to one onFailure_ call, and a failure after cancel() is not
        // reported.
        if (failed_ || ended_)
            return;
        failed_ = true;
    }
    cancel();
    onFailure_();
}

void LanBrowser::cancel()
{
    // Moved out under the lock and cancelled outside it, so a callback made meanwhile can take the
    // mutex; a repeated call finds nothing left.
    std::unique_ptr<Discovery::Activity> browse;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        browse = std::move(browse_);
    }
    if (browse)
        browse->cancel();
}

} // namespace AmbrelClient
