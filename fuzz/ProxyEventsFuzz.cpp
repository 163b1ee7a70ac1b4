// Hands arbitrary events and frames of the trusted upstream Proxy to a Client in Proxy mode:
// an event's payload is arbitrary JSON, a frame's payload arbitrary bytes, each for this Mac's
// windows, its phone or an unknown origin. Nothing may throw, a phone must never receive a
// session of a project its policy hides or at a higher level than it allows, and nothing
// passed on may be a proxy frame again.
#include "Ambrel/Proxy/RoutingHarness.hpp"

#include "AmbrelProtocol/HostEvent.hpp"
#include "Foundation/JSONValue.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace {

using namespace RoutingHarness;
using Ambrel::Proxy::ProxyRouting;
using AmbrelProtocol::AccessLevel;
using AmbrelProtocol::HostEvent;
using AmbrelProtocol::StreamFrame;

struct FuzzedUpstream {
    FuzzedUpstream()
        : model(context.get_executor(), AmbrelProtocol::MacRole::Client, Ambrel::Host::ClientExecutionMode::Proxy)
        , routing(model.main, model)
        , hub(std::make_shared<RecordingHub>())
    {
        model.paired = {phoneDevice()};
        model.peerHub = hub;
        model.config.upstreamProxyID = proxyID;
        model.config.trustedProxyKeys = {{proxyID, proxyKey}};
        Ambrel::Host::DevicePolicy policy;
        policy.defaultAccess = AccessLevel::Hidden;
        policy.projectAccess = {{"A", AccessLevel::View}, {"B", AccessLevel::Hidden}};
        model.config.policies[phone] = policy;
        routing.remoteStreamHandlers()["window"] = [](const StreamFrame& frame) { checkNotNested(frame); };
    }

    static void checkNotNested(const StreamFrame& frame)
    {
        if (std::holds_alternative<StreamFrame::Proxy>(frame.value))
            std::abort();
    }

    // A session reaches the phone only from project A, at most at "view".
    void checkSent() const
    {
        for (const auto& sent : hub->sent) {
            const auto* event = std::get_if<HostEvent>(&sent.message.value);
            if (!event || sent.peer != phone)
                std::abort();
            if (const auto* changed = std::get_if<HostEvent::SessionChanged>(&event->value))
                if (changed->session.projectId != "A" || changed->session.access > AccessLevel::View)
                    std::abort();
        }
        for (const auto& [frame, peer] : hub->streams)
            checkNotNested(frame);
    }

    asio::io_context context;
    FakeRoutingModel model;
    ProxyRouting routing;
    std::shared_ptr<RecordingHub> hub;
};

Foundation::JSONValue parsedOrText(std::string_view text)
{
    try {
        return Foundation::JSONValue::parse(text);
    } catch (const std::exception&) {
        return Foundation::JSONValue(std::string(text));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static FuzzedUpstream fuzzed;
    if (size < 1)
        return 0;
    const bool isFrame = (data[0] & 1) != 0;
    const std::string origins[] = {"mac-ui", phone, strangerPhone};
    const std::string origin = origins[(data[0] >> 1) % 3];
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    fuzzed.hub->sent.clear();
    fuzzed.hub->streams.clear();
    fuzzed.model.log.clear();
    fuzzed.model.summaryList.clear();

    asio::awaitable<void> work = [&]() -> asio::awaitable<void> {
        if (isFrame) {
            StreamFrame frame{StreamFrame::Proxy{origin, Foundation::Bytes(rest.begin(), rest.end())}};
            return fuzzed.routing.receivePeerStream(std::move(frame), upstreamDevice());
        }
        HostEvent event{HostEvent::ProxyEvent{origin, parsedOrText(rest), std::nullopt}};
        return fuzzed.routing.receivePeerEvent(std::move(event), upstreamDevice());
    }();
    auto done = asio::co_spawn(fuzzed.model.main, std::move(work), asio::use_future);
    fuzzed.context.restart();
    fuzzed.context.run();
    done.get();
    fuzzed.checkSent();
    return 0;
}
