// Sends any method with arbitrary parameters through proxy routing: from a Client Mac to a
// Proxy (the forwarded and detach parameters are read there), and from a paired phone to a
// Client in Proxy mode whose Proxy answers with arbitrary JSON (the phone's parameters decide
// the lookups, the answer goes through the reply filter). Each request must end in exactly one
// response that carries its id, and a refusal carries no result.
#include "Ambrel/Proxy/RoutingHarness.hpp"

#include "Foundation/JSONValue.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

using namespace RoutingHarness;
using Ambrel::Proxy::ProxyRouting;
using AmbrelProtocol::AccessLevel;
using AmbrelProtocol::MacRole;

Foundation::JSONValue parsedOrText(std::string_view text)
{
    try {
        return Foundation::JSONValue::parse(text);
    } catch (const std::exception&) {
        return Foundation::JSONValue(std::string(text));
    }
}

struct FuzzedRouting {
    FuzzedRouting()
        : proxyModel(context.get_executor(), MacRole::Proxy, std::nullopt)
        , clientModel(context.get_executor(), MacRole::Client, Ambrel::Host::ClientExecutionMode::Proxy)
        , proxy(proxyModel.main, proxyModel)
        , client(clientModel.main, clientModel)
        , gateway(std::make_shared<ScriptedGateway>())
    {
        clientModel.paired = {phoneDevice()};
        clientModel.proxyGateway = gateway;
        gateway->answer = [this](const RPCRequest& request, const std::string&) {
            return RPCResponse{request.id, reply, std::nullopt};
        };
    }

    Ambrel::Host::DevicePolicy phonePolicy(std::uint8_t choice) const
    {
        Ambrel::Host::DevicePolicy policy;
        policy.defaultAccess = static_cast<AccessLevel>(choice % 4);
        policy.projectAccess = {{"A", static_cast<AccessLevel>((choice / 4) % 4)}, {"B", AccessLevel::Hidden}};
        policy.allowScreen = (choice & 0x10) != 0;
        policy.allowControl = (choice & 0x20) != 0;
        policy.allowFiles = (choice & 0x40) != 0;
        policy.allowTunnels = (choice & 0x80) != 0;
        return policy;
    }

    asio::io_context context;
    FakeRoutingModel proxyModel;
    FakeRoutingModel clientModel;
    ProxyRouting proxy;
    ProxyRouting client;
    std::shared_ptr<ScriptedGateway> gateway;
    Foundation::JSONValue reply;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static FuzzedRouting fuzzed;
    if (size < 2)
        return 0;
    const auto method = static_cast<RPCMethod>(data[0] % AmbrelProtocol::allRPCMethods.size());
    const bool toProxy = (data[1] & 1) != 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    const auto split = text.find('\n');
    auto params = parsedOrText(text.substr(0, split));
    fuzzed.reply = parsedOrText(split == std::string_view::npos ? "{}" : text.substr(split + 1));
    fuzzed.clientModel.config.policies[phone] = fuzzed.phonePolicy(data[1] >> 1);
    fuzzed.proxyModel.dispatched.clear();
    fuzzed.proxyModel.log.clear();

    RPCRequest request{"fuzz-1", method, std::move(params)};
    auto& model = toProxy ? fuzzed.proxyModel : fuzzed.clientModel;
    auto& routing = toProxy ? fuzzed.proxy : fuzzed.client;
    auto answered = asio::co_spawn(model.main,
        routing.receivePeerRequest(std::move(request), toProxy ? clientMac() : phoneDevice()), asio::use_future);
    fuzzed.context.restart();
    fuzzed.context.run();
    const RPCResponse response = answered.get();
    if (response.id != "fuzz-1" || (response.error && response.result))
        std::abort();
    return 0;
}
