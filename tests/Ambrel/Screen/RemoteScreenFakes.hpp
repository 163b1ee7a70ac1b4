#pragma once

#include "Ambrel/Screen/RemoteScreenLink.hpp"
#include "AmbrelClient/Peer/Calls/ProxyGateway.hpp"
#include "AmbrelProtocol/ScreenRequests.hpp"
#include "Platform/Async.hpp"
#include "Platform/OneShot.hpp"
#include "Platform/Uptime.hpp"
#include "AsyncTestSupport.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace RemoteScreenFakes {

using AmbrelProtocol::RPCErrorInfo;

// An uptime that moves only when the test sets it.
class FakeUptime : public Platform::UptimeClock {
public:
    double now() const override { return value.load(); }
    std::atomic<double> value{10};
};

// The Proxy as a session's gateway reaches it, on the test's main strand. Each input batch
// waits for the test to answer it; cancelling a batch is only written down, so the test
// decides when (and whether) a late answer comes.
class FakeGateway : public AmbrelClient::ProxyGateway {
public:
    struct Input {
        AmbrelProtocol::ScreenInputParams params;
        std::string origin;
        std::string name;
        std::shared_ptr<AmbrelClient::ProxyInputTask::Outcome> outcome;
        std::shared_ptr<bool> cancelled = std::make_shared<bool>(false);
    };

    explicit FakeGateway(asio::any_io_executor executor)
        : executor_(std::move(executor))
    {
    }

    asio::awaitable<AmbrelProtocol::RPCResponse> call(
        AmbrelProtocol::RPCRequest, std::string, std::string, std::chrono::duration<double>) override
    {
        throw std::logic_error("The session sends its requests through the link.");
        co_return AmbrelProtocol::RPCResponse{};
    }
    asio::awaitable<void> select(std::optional<std::string>) override { co_return; }
    asio::awaitable<void> detach(std::string) override { co_return; }
    asio::awaitable<void> stream(AmbrelProtocol::StreamFrame frame, std::string origin) override
    {
        if (streamFailure)
            throw *streamFailure;
        streams.emplace_back(std::move(frame), std::move(origin));
        co_return;
    }
    asio::awaitable<AmbrelClient::ProxyInputTask> enqueueInput(
        AmbrelProtocol::ScreenInputParams params, std::string origin, std::string name) override
    {
        Input input{std::move(params), std::move(origin), std::move(name),
            std::make_shared<AmbrelClient::ProxyInputTask::Outcome>(executor_)};
        inputs.push_back(input);
        co_return AmbrelClient::ProxyInputTask(input.outcome, [cancelled = input.cancelled] { *cancelled = true; });
    }

    void acknowledge(std::size_t index) { inputs.at(index).outcome->resume(nullptr); }
    void fail(std::size_t index, RPCErrorInfo error) { inputs.at(index).outcome->resume(std::make_exception_ptr(error)); }
    // Ends every batch still waiting, as a gateway does when its calls are abandoned.
    void abandonAll()
    {
        for (auto& input : inputs)
            input.outcome->resume(std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted)));
    }
    std::size_t cancelledCount() const
    {
        std::size_t count = 0;
        for (const auto& input : inputs)
            count += *input.cancelled ? 1 : 0;
        return count;
    }

    std::optional<RPCErrorInfo> streamFailure;
    std::vector<std::pair<AmbrelProtocol::StreamFrame, std::string>> streams;
    std::vector<Input> inputs;

private:
    asio::any_io_executor executor_;
};

// The application model as a session reaches it.
class FakeLink : public Ambrel::Screen::RemoteScreenLink {
public:
    void addHandlers(const std::string& key, StreamHandler onFrame, EventHandler onEvent) override
    {
        streamHandlers[key] = std::move(onFrame);
        eventHandlers[key] = std::move(onEvent);
    }
    void removeHandlers(const std::string& key) override
    {
        streamHandlers.erase(key);
        eventHandlers.erase(key);
    }
    asio::awaitable<AmbrelProtocol::ScreenStartResult> startScreen(AmbrelProtocol::ScreenStartParams params) override
    {
        starts.push_back(params);
        if (beforeAnswer)
            beforeAnswer();
        if (hold)
            co_await hold->wait();
        if (startFailure)
            throw *startFailure;
        co_return answer;
    }
    asio::awaitable<void> stopScreen(AmbrelProtocol::ScreenStreamRef stream) override
    {
        stops.push_back(stream);
        co_return;
    }
    std::shared_ptr<AmbrelClient::ProxyGateway> gateway() const override { return proxyGateway; }
    bool isApplicationActive() const override { return active; }

    // Hands a frame or event to every registered session, as the routing does.
    void deliver(const AmbrelProtocol::StreamFrame& frame)
    {
        for (const auto& [key, handler] : std::map(streamHandlers))
            handler(frame);
    }
    void deliver(const AmbrelProtocol::HostEvent& event)
    {
        for (const auto& [key, handler] : std::map(eventHandlers))
            handler(event);
    }

    AmbrelProtocol::ScreenStartResult answer;
    std::optional<RPCErrorInfo> startFailure;
    // Runs while "screen.start" is under way, before its answer.
    std::function<void()> beforeAnswer;
    // When set, the answer waits until the test resumes it.
    std::shared_ptr<Platform::OneShot<bool>> hold;
    std::shared_ptr<AmbrelClient::ProxyGateway> proxyGateway;
    bool active = true;
    std::vector<AmbrelProtocol::ScreenStartParams> starts;
    std::vector<AmbrelProtocol::ScreenStreamRef> stops;
    std::map<std::string, StreamHandler> streamHandlers;
    std::map<std::string, EventHandler> eventHandlers;
};

using TestSupport::until;

} // namespace RemoteScreenFakes
