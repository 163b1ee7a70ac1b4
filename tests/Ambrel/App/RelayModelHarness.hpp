#pragma once

#include "AmbrelClient/Peer/PeerHubTestSupport.hpp"
#include "AmbrelClient/Service/APIClient.hpp"
#include "AmbrelClient/Service/CredentialStore.hpp"
#include "AmbrelClient/Service/FakeService.hpp"
#include "ModelHarness.hpp"
#include "Platform/InMemorySecretStorage.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace RelayModelHarness {

using namespace ModelHarness;
using nlohmann::json;

// A model whose service client and relay connection talk to the fake service, with a vault in
// memory. Built and used inside one run of an io_context.
class RelayModel {
public:
    RelayModel(asio::any_io_executor executor, const std::filesystem::path& folder, TestSupport::FakeService& service,
        MacRole role = MacRole::Client, std::optional<ClientExecutionMode> mode = ClientExecutionMode::Local,
        Ambrel::Host::HostConfig config = {},
        std::shared_ptr<Platform::InMemorySecretStorage> secrets = std::make_shared<Platform::InMemorySecretStorage>(),
        const std::function<void(Ambrel::App::AppModelServices&)>& adjustServices = {})
        : fake(service)
        , storage(std::move(secrets))
        , credentials(std::make_shared<AmbrelClient::CredentialStore>(storage))
        , fixture(executor, folder, role, mode, std::move(config), {},
              [&](Ambrel::App::AppModelServices& services) {
                  services.credentials = credentials;
                  services.api = AmbrelClient::APIClient::make(executor, boost::urls::url(service.address()),
                      credentials, std::make_shared<Platform::HTTPSession>());
                  if (adjustServices)
                      adjustServices(services);
              })
        , model(*fixture.model)
    {
    }

    template <typename T>
    asio::awaitable<T> onMain(asio::awaitable<T> work)
    {
        return fixture.onMain(std::move(work));
    }

    // What `read` answers on the main strand.
    template <typename Read>
    asio::awaitable<std::invoke_result_t<Read>> read(Read read)
    {
        auto reading = [](Read held) -> asio::awaitable<std::invoke_result_t<Read>> { co_return held(); };
        auto readingOnMain = onMain(reading(std::move(read)));
        co_return co_await std::move(readingOnMain);
    }

    // Waits until the condition, checked on the main strand, holds.
    asio::awaitable<void> until(std::function<bool()> condition)
    {
        asio::steady_timer poll(co_await asio::this_coro::executor);
        for (;;) {
            auto checking = read(condition);
            if (co_await std::move(checking))
                break;
            poll.expires_after(std::chrono::milliseconds(2));
            co_await poll.async_wait(asio::use_awaitable);
        }
    }

    // Signs in with a new account at the fake and waits until the relay greeted this Mac;
    // answers this Mac's device identifier.
    asio::awaitable<std::string> signIn(const std::string& email = "ada@example.com")
    {
        fake.signedInAccount(email);
        auto signingIn = model.signIn(AppModel::emailSignIn(email, "secret"));
        co_await onMain(std::move(signingIn));
        co_await until([this] { return model.account().connection.get().is<AmbrelClient::ConnectionState::Connected>(); });
        co_return co_await read([this] { return model.localDeviceId().value_or(""); });
    }

    // Ends the relay link and the sessions' saves, so that the context runs out of work.
    asio::awaitable<void> finish()
    {
        co_await onMain(model.disconnect());
        co_await fixture.shutDownSessions();
    }

    json relayLog() { return fake.call("POST", "/_fake/relay/log", json::object()); }
    std::size_t openSockets()
    {
        std::size_t open = 0;
        const json log = relayLog();
        for (const auto& socket : log["sockets"])
            open += socket["open"].get<bool>() ? 1 : 0;
        return open;
    }
    // Sends the relay's text message to this Mac's socket.
    void sendControl(const std::string& deviceId, const json& message)
    {
        fake.call("POST", "/_fake/relay/send", json{{"deviceId", deviceId}, {"text", message.dump()}});
    }
    // Makes every pairings request answer `pairings`, as the service lists them, in place of
    // every earlier script.
    void servePairings(const json& pairings, int times = 1000)
    {
        fake.call("DELETE", "/_fake/script");
        fake.script(json{{"method", "GET"}, {"path", "/v1/pairings"}, {"times", times}, {"body", {{"pairings", pairings}}}});
    }

    TestSupport::FakeService& fake;
    std::shared_ptr<Platform::InMemorySecretStorage> storage;
    std::shared_ptr<AmbrelClient::CredentialStore> credentials;
    ModelFixture fixture;
    AppModel& model;
};

// A device as the service lists it, written by hand.
inline json deviceRecord(const TestSupport::TestDevice& device, bool online = true,
    std::optional<std::string> lastSeenAt = std::nullopt)
{
    json record{{"id", device.record.id}, {"kind", device.record.kind == DeviceKind::Mac ? "mac" : "ios"},
        {"name", device.record.name}, {"agreementKey", device.record.agreementKey},
        {"signingKey", device.record.signingKey}, {"createdAt", "2026-01-02T03:04:05.000Z"}, {"online", online}};
    if (device.record.macRole)
        record["macRole"] = *device.record.macRole == MacRole::Proxy ? "proxy" : "client";
    if (lastSeenAt)
        record["lastSeenAt"] = *lastSeenAt;
    return record;
}

// A pairing as the service lists it, written by hand.
inline json pairingRecord(const std::string& id, const json& mac, const json& joined, const std::string& status = "active",
    bool macConfirmed = true)
{
    return json{{"id", id}, {"macDeviceId", mac["id"]}, {"iosDeviceId", joined["id"]}, {"status", status},
        {"macConfirmed", macConfirmed}, {"iosConfirmed", true}, {"createdAt", "2026-01-02T03:04:05.000Z"}, {"mac", mac},
        {"ios", joined}};
}

// This Mac as the Mac side of pairings: its record as the service lists it.
inline json thisMacRecord(const std::string& deviceId, MacRole role = MacRole::Client)
{
    const TestSupport::TestDevice self{deviceId, "This Mac", DeviceKind::Mac, role};
    return deviceRecord(self);
}

} // namespace RelayModelHarness
