// The model as remote desktop viewers reach the Proxy through it.
#include "Ambrel/App/AppModel.hpp"

#include "Ambrel/Proxy/ProxyRouting.hpp"
#include "AmbrelProtocol/Empty.hpp"
#include "AmbrelProtocol/RPCMethod.hpp"

#include <utility>

namespace Ambrel::App {

using AmbrelProtocol::RPCMethod;

// Forwards each call to the model's routing, gateway or activity state as it stands at that
// moment; it keeps nothing of its own but the reference.
class AppModel::RemoteScreenView final : public Screen::RemoteScreenLink {
public:
    explicit RemoteScreenView(AppModel& model)
        : model_(model)
    {
    }

    void addHandlers(const std::string& key, StreamHandler onFrame, EventHandler onEvent) override
    {
        // Both handlers go under the same key, so adding again with that key replaces the earlier
        // pair.
        model_.routing().remoteStreamHandlers()[key] = std::move(onFrame);
        model_.routing().remoteEventHandlers()[key] = std::move(onEvent);
    }
    void removeHandlers(const std::string& key) override
    {
        model_.routing().remoteStreamHandlers().erase(key);
        model_.routing().remoteEventHandlers().erase(key);
    }
    asio::awaitable<AmbrelProtocol::ScreenStartResult> startScreen(AmbrelProtocol::ScreenStartParams params) override
    {
        // Not a coroutine itself: the routing is looked up at the call, and the caller awaits the
        // request's own awaitable.
        return model_.routing().proxyRequest<AmbrelProtocol::ScreenStartResult>(RPCMethod::ScreenStart, std::move(params));
    }
    asio::awaitable<void> stopScreen(AmbrelProtocol::ScreenStreamRef stream) override
    {
        // The answer is dropped; awaiting it only tells the caller that the stop was answered, or
        // throws why not.
        co_await model_.routing().proxyRequest<std::optional<AmbrelProtocol::Empty>>(RPCMethod::ScreenStop, std::move(stream));
    }
    std::shared_ptr<AmbrelClient::ProxyGateway> gateway() const override { return model_.gateway; }
    bool isApplicationActive() const override { return model_.isApplicationActive(); }

private:
    // Not owned: the model must outlive every view made from it.
    AppModel& model_;
};

std::unique_ptr<Screen::RemoteScreenLink> AppModel::makeRemoteScreenView()
{
    return std::make_unique<RemoteScreenView>(*this);
}

} // namespace Ambrel::App
