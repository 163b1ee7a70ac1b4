/*
 * Turns two device identities into two live relay connections. The devices call signs both
 * accounts in and files each session under its device id, join looks a session up by that id and
 * builds a client and connection around it, and open stores the sessions, starts the connections
 * and waits for them. So devices must come before join, and both joins before open, which only
 * reaches the links made so far.
 */
#pragma once

// Two hubs meeting on the account service's relay: the local service in its test mode on
// loopback, two accounts signed in with a computer each, and each hub over its own relay
// connection to it, as two computers meet. It needs node and the service's node_modules.
#include "AmbrelClient/Relay/AmbrelConnection.hpp"
#include "AmbrelClient/Service/FakeService.hpp"
#include "AmbrelClient/Service/ServiceCoding.hpp"
#include "Platform/InMemorySecretStorage.hpp"
#include "TwoPeerHubs.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace TwoPeerHubs {

class ServiceRelayMeeting final : public Meeting {
public:
    std::pair<AmbrelClient::Device, AmbrelClient::Device> devices(
        const AmbrelProtocol::DeviceIdentity& a, const AmbrelProtocol::DeviceIdentity& b) override
    {
        // A braced list is evaluated left to right, so account a is signed in before account b.
        return {signIn("a@example.com", a), signIn("b@example.com", b)};
    }

    std::shared_ptr<AmbrelClient::PeerRelay> join(const std::string& deviceId, asio::any_io_executor executor) override
    {
        using namespace AmbrelClient;
        // Each joined hub gets its own credential store, so the two accounts' sessions stay apart;
        // only the HTTP session is shared.
        auto credentials = std::make_shared<CredentialStore>(std::make_shared<Platform::InMemorySecretStorage>());
        auto api = APIClient::make(executor, boost::urls::url(service_.address()), credentials, http_);
        AmbrelConnectionOptions options;
        options.pingInterval = std::chrono::hours(1);
        auto connection = AmbrelConnection::make(executor, api, http_, options);
        // An id that devices did not return makes at throw std::out_of_range here, before open is
        // reached.
        links_.push_back({api, connection, sessions_.at(deviceId)});
        return connection;
    }

    asio::awaitable<void> open() override
    {
        for (Link& link : links_) {
            // The copy is what gets moved away, so the link keeps its own session.
            AmbrelClient::AuthResponse session = link.session;
            co_await link.api->storeSession(std::move(session));
            co_await link.connection->start();
        }
        // One deadline covers both links together: a slow first link leaves less of the 20 seconds
        // for the second. The state is read before the clock, so a link found connected late still
        // passes.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        asio::steady_timer timer(co_await asio::this_coro::executor);
        for (Link& link : links_)
            while (!(co_await link.connection->state()).is<AmbrelClient::ConnectionState::Connected>()) {
                if (std::chrono::steady_clock::now() > deadline)
                    throw std::runtime_error("A hub did not connect to the service's relay.");
                timer.expires_after(std::chrono::milliseconds(10));
                co_await timer.async_wait(asio::use_awaitable);
            }
    }

    asio::awaitable<void> close() override
    {
        for (Link& link : links_)
            co_await link.connection->stop();
    }

private:
    struct Link {
        std::shared_ptr<AmbrelClient::APIClient> api;
        std::shared_ptr<AmbrelClient::AmbrelConnection> connection;
        AmbrelClient::AuthResponse session;
    };

    // A new account with a computer signed in, which speaks with the identity's key.
    AmbrelClient::Device signIn(const std::string& email, const AmbrelProtocol::DeviceIdentity& identity)
    {
        auto session = AmbrelClient::serviceDecodeDocument<AmbrelClient::AuthResponse>(service_.signedInAccount(email));
        AmbrelClient::Device device = deviceOf(session.device.id, identity);
        sessions_.emplace(device.id, std::move(session));
        return device;
    }

    // Members are destroyed in reverse order, so the links let go of their clients and connections
    // before the service ends.
    TestSupport::FakeService service_;
    std::shared_ptr<Platform::HTTPSession> http_ = std::make_shared<Platform::HTTPSession>();
    std::map<std::string, AmbrelClient::AuthResponse> sessions_;
    std::vector<Link> links_;
};

} // namespace TwoPeerHubs
