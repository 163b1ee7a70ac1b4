/*
 * Listens on a TCP port, advertises it when asked and hands each accepted socket to a handler.
 * make() builds the object and starts it; the accept loop then runs on the listener's strand and
 * keeps the object alive until it ends. Errors from the loop and the advertisement meet in fail(),
 * which reports the first one and cancels. cancel() closes the acceptor, and that ends the loop.
 */
#include "AmbrelClient/Lan/LanListener.hpp"

#include "AmbrelClient/Lan/LanLinkConfig.hpp"
#include "Platform/Async.hpp"
#include "Platform/Logger.hpp"
#include "Platform/UniqueFd.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>

namespace AmbrelClient {

using boost::asio::ip::tcp;

std::shared_ptr<LanListener> LanListener::make(
    asio::any_io_executor executor, Settings settings, ConnectionHandler onConnection, FailureHandler onFailure)
{
    auto listener = std::shared_ptr<LanListener>(
        new LanListener(std::move(executor), std::move(settings), std::move(onConnection), std::move(onFailure)));
    // start() uses weak_from_this() and shared_from_this(), which work only once a shared_ptr owns
    // the object, so the constructor cannot call it.
    listener->start();
    return listener;
}

// The acceptor needs the strand and the settings, and the port is read from the bound acceptor, so
// the declaration order of these members matters.
LanListener::LanListener(asio::any_io_executor executor, Settings settings, ConnectionHandler onConnection, FailureHandler onFailure)
    : executor_(executor)
    , strand_(asio::make_strand(executor))
    , settings_(std::move(settings))
    , acceptor_(strand_, tcp::endpoint(boost::asio::ip::make_address(settings_.address), 0))
    , port_(acceptor_.local_endpoint().port())
    , onConnection_(std::move(onConnection))
    , onFailure_(std::move(onFailure))
{
    Platform::setCloseOnExec(acceptor_.native_handle());
}

void LanListener::start()
{
    if (settings_.advertise && settings_.discovery) {
        const std::map<std::string, std::string> txt{{LanLinkConfig::txtIdKey, settings_.localDeviceId}};
        auto advertisement = settings_.discovery->advertise(LanLinkConfig::serviceType,
            LanLinkConfig::serviceName(settings_.localDeviceId), port_, txt, [weak = weak_from_this()] {
                if (const auto listener = weak.lock())
                    listener->fail();
            });
        // Locked only after advertise() returns, because a failure reported during that call locks
        // the same mutex in fail().
        std::lock_guard lock(mutex_);
        advertisement_ = std::move(advertisement);
    }
    // A connection handler that throws ends the listening as a failed socket does, told and logged.
    asio::co_spawn(strand_, [self = shared_from_this()] { return self->acceptLoop(); },
        [weak = weak_from_this(), logged = Platform::logFailure(Platform::Logger("lan"), "LAN accept loop")](
            std::exception_ptr failure) {
            if (!failure)
                return;
            logged(failure);
            if (const auto listener = weak.lock())
                listener->fail();
        });
}

asio::awaitable<void> LanListener::acceptLoop()
{
    for (;;) {
        Platform::Strand connectionStrand = asio::make_strand(executor_);
        auto [error, socket] = co_await acceptor_.async_accept(connectionStrand, Platform::noThrow);
        // Closing the acceptor in cancel() completes the pending accept with operation_aborted, a
        // normal end that is not reported.
        if (error) {
            if (error != asio::error::operation_aborted)
                fail();
            co_return;
        }
        Platform::setCloseOnExec(socket.native_handle());
        onConnection_(LanSocket::accepted(std::move(connectionStrand), std::move(socket)));
    }
}

void LanListener::fail()
{
    {
        // The lock is released before cancel(), which takes the same non-recursive mutex. A
        // failure that follows a cancel() is not reported.
        std::lock_guard lock(mutex_);
        if (failed_ || ended_)
            return;
        failed_ = true;
    }
    cancel();
    onFailure_();
}

void LanListener::cancel()
{
    std::unique_ptr<Discovery::Activity> advertisement;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        advertisement = std::move(advertisement_);
    }
    if (advertisement)
        advertisement->cancel();
    // The loop uses the acceptor on this strand, so the close is dispatched there and may happen
    // after cancel() has returned.
    asio::dispatch(strand_, [self = shared_from_this()] {
        boost::system::error_code ignored;
        self->acceptor_.close(ignored);
    });
}

} // namespace AmbrelClient
