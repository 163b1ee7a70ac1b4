#pragma once

#include "AmbrelProtocol/RPCRequest.hpp"
#include "AmbrelProtocol/RPCResponse.hpp"
#include "AmbrelProtocol/ScreenRequests.hpp"
#include "AmbrelProtocol/StreamFrame.hpp"
#include "Platform/Async.hpp"
#include "Platform/OneShot.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace AmbrelClient {

// The acceptance of one batch of screen input by the Proxy: wait for it, or abandon it.
class ProxyInputTask {
public:
    using Outcome = Platform::OneShot<std::exception_ptr>;

    ProxyInputTask() = default;
    // `outcome` receives nothing once the Proxy accepted the input, else the failure;
    // `cancel` abandons the call behind it, which then ends `outcome` with a cancellation.
    ProxyInputTask(std::shared_ptr<Outcome> outcome, std::function<void()> cancel);

    // Returns once the Proxy accepted the input. Throws its RPCErrorInfo, the gateway's, the
    // call's, or system_error (operation_aborted) once cancelled. One waiter.
    asio::awaitable<void> wait();
    // Abandons the call behind the input.
    void cancel() const;

private:
    std::shared_ptr<Outcome> outcome_;
    std::function<void()> cancel_;
};

// The road from a Mac in Client role to the paired Mac in Proxy role that runs its agents.
class ProxyGateway {
public:
    virtual ~ProxyGateway() = default;

    // Forwards the request on behalf of `origin` (shown on the Proxy as `name`) and returns the
    // Proxy's answer to it; an error inside the answer is returned, not thrown. Throws
    // RPCErrorInfo when no Proxy is connected, the Proxy changed meanwhile, the answer belongs
    // to another request, or the call itself fails.
    virtual asio::awaitable<AmbrelProtocol::RPCResponse> call(AmbrelProtocol::RPCRequest request, std::string origin,
        std::string name, std::chrono::duration<double> timeout)
        = 0;

    // Makes the device the upstream (none: no upstream). A different value fails the calls
    // still waiting for the previous one; the same value changes nothing.
    virtual asio::awaitable<void> select(std::optional<std::string> upstream) = 0;

    // Sends the frame to the upstream wrapped once in a proxy frame for `origin`. Throws
    // RPCErrorInfo when no Proxy is connected or the frame is a proxy frame already, and the
    // send's error.
    virtual asio::awaitable<void> stream(AmbrelProtocol::StreamFrame frame, std::string origin) = 0;

    // Sends one batch of screen input as "screen.input" on behalf of `origin` and returns once
    // it is on its way, without waiting for the answer; the task tells whether the Proxy
    // accepted it. Throws RPCErrorInfo when no Proxy is connected, and the send's error.
    virtual asio::awaitable<ProxyInputTask> enqueueInput(
        AmbrelProtocol::ScreenInputParams input, std::string origin, std::string name)
        = 0;

    // Tells the upstream, when there is one, that `origin` no longer uses it. Never fails.
    virtual asio::awaitable<void> detach(std::string origin) = 0;
};

} // namespace AmbrelClient
