/*
 * Turns the stored outcome of an input batch into a plain return or a rethrown exception, and
 * passes cancellation on.
 */
#include "AmbrelClient/Peer/Calls/ProxyGateway.hpp"

#include <utility>

namespace AmbrelClient {

ProxyInputTask::ProxyInputTask(std::shared_ptr<Outcome> outcome, std::function<void()> cancel)
    : outcome_(std::move(outcome))
    , cancel_(std::move(cancel))
{
}

asio::awaitable<void> ProxyInputTask::wait()
{
    const std::exception_ptr failure = co_await outcome_->wait();
    if (failure)
        std::rethrow_exception(failure);
}

void ProxyInputTask::cancel() const
{
    // A default-constructed task has no function to call.
    if (cancel_)
        cancel_();
}

} // namespace AmbrelClient
