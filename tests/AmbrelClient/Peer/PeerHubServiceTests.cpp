// A phone script, written apart from our protocol code, talks to a peer hub over a real relay
// connection to the fake service.
#include "AmbrelClient/Peer/PeerHub.hpp"
#include "AmbrelClient/Relay/AmbrelConnection.hpp"

#include "AmbrelClient/Peer/PeerHubTestSupport.hpp"
#include "AmbrelClient/Service/FakeService.hpp"
#include "AmbrelClient/Service/ServiceCoding.hpp"
#include "AsyncTestSupport.hpp"
#include "Foundation/Base64URL.hpp"
#include "Platform/InMemorySecretStorage.hpp"
#include "Platform/ProcessRun.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>

namespace PeerHubServiceTests {

using namespace AmbrelClient;
using namespace TestSupport;
using AmbrelProtocol::RPCRequest;
using AmbrelProtocol::RPCResponse;
using Foundation::JSONValue;

// Runs the Mac's side in this process, as a PeerHub on an AmbrelConnection, and the phone's side
// as a Python process that gets all it needs as JSON on standard input. An answer the script can
// read therefore shows that the hub's envelopes can be opened by code that shares nothing with it
// but the keys.
TEST(PeerHubService, APhoneScriptGetsSealedAnswersAndARedeliveryIsRefused)
{
    FakeService fake;
    auto http = std::make_shared<Platform::HTTPSession>();
    const auto macIdentity = AmbrelProtocol::DeviceIdentity::generate();
    const auto phoneIdentity = AmbrelProtocol::DeviceIdentity::generate();
    // The two accounts come about differently: the Mac's session is decoded because the APIClient
    // has to store it, while the phone's stays plain JSON, from which the script gets its access
    // token.
    const AuthResponse mac = serviceDecodeDocument<AuthResponse>(fake.signedInAccount("mac@example.com"));
    const nlohmann::json phone = fake.call("POST", "/_fake/accounts",
        nlohmann::json{{"email", "phone@example.com"}, {"password", "secret"},
            {"device", {{"installationId", "phone-installation"}, {"kind", "ios"}, {"name", "Phone"},
                           {"agreementKey", phoneIdentity.publicAgreementKey()},
                           {"signingKey", phoneIdentity.publicSigningKey()}}}});

    Device macDevice = mac.device;
    // The record must carry the public half of macIdentity, the identity the hub works with. The
    // script gets the same key as macPublic; with another one the two ends would not arrive at the
    // same channel.
    macDevice.agreementKey = macIdentity.publicAgreementKey();
    Device phoneDevice = serviceDecodeDocument<Device>(phone.at("device"));
    phoneDevice.online = true;
    const Pairing pairing = activePairing(macDevice, phoneDevice);

    // The phone's private agreement key leaves the process here, so that the script can seal and
    // open envelopes itself. The params {"n": 1} come back in the expected answer below.
    const nlohmann::json setup{{"address", fake.address()}, {"token", phone.at("tokens").at("accessToken")},
        {"phoneId", phoneDevice.id}, {"phonePrivate", Foundation::Base64URL::encode(phoneIdentity.agreementKey.raw().bytes())},
        {"macId", macDevice.id}, {"macPublic", macDevice.agreementKey}, {"method", "host.info"},
        {"params", {{"n", 1}}}};

    runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto credentials = std::make_shared<CredentialStore>(std::make_shared<Platform::InMemorySecretStorage>());
        auto api = APIClient::make(executor, boost::urls::url(fake.address()), credentials, http);
        // mac is const and can't be moved from, so the session is a copy that storeSession may
        // take.
        AuthResponse session = mac;
        co_await api->storeSession(std::move(session));
        AmbrelConnectionOptions options;
        // An hour is far beyond the script's 30 seconds, so no ping falls within the test.
        options.pingInterval = std::chrono::hours(1);
        auto connection = AmbrelConnection::make(executor, api, http, options);
        auto hub = PeerHub::make(executor, connection, macIdentity, macDevice.id);
        // The answer repeats the params and names the sender, so one comparison shows both that
        // the request was decoded and that the hub took it for the phone's.
        auto delegate = std::make_shared<RecordingDelegate>([](const RPCRequest& request, const Device& from) {
            return RPCResponse{request.id, JSONValue::object({{"seen", request.params}, {"from", from.id}}), std::nullopt};
        });
        std::atomic<bool> connected = false;
        // Delegate, control handler and pairings are in place before anything starts, so the first
        // event already finds them.
        co_await hub->setDelegate(delegate);
        co_await hub->setControlHandler([&](AmbrelConnectionEvent event) -> asio::awaitable<void> {
            if (const auto* state = std::get_if<ConnectionState>(&event.value); state && state->is<ConnectionState::Connected>())
                connected = true;
            co_return;
        });
        {
            auto list = pairingsOf(pairing);
            co_await hub->updatePairings(std::move(list));
        }
        // The hub starts before the connection because the Connected state reaches the control
        // handler through the hub.
        co_await hub->start();
        co_await connection->start();
        // The script starts once the Mac is on the relay, so its first request has a receiver.
        co_await until([&] { return connected.load(); });

        Platform::ProcessRunRequest run;
        run.executable = "/usr/bin/python3";
        run.arguments = {fixturePath("phone-request.py").string()};
        run.standardInput = setup.dump();
        run.timeout = std::chrono::seconds(30);
        const Platform::ProcessRunResult result = co_await Platform::runProcess(std::move(run));
        // Checked before the answers, so that a Python traceback appears in the test's output as
        // the cause of what fails after it.
        EXPECT_EQ(result.standardError, "");
        const auto answers = nlohmann::json::parse(result.standardOutput.empty() ? "{}" : result.standardOutput);
        const nlohmann::json expected{{"seen", {{"n", 1}}}, {"from", phoneDevice.id}};
        EXPECT_EQ(answers.value("first", nlohmann::json()).value("result", nlohmann::json()), expected);
        EXPECT_EQ(answers.value("second", nlohmann::json()).value("result", nlohmann::json()), expected);
        EXPECT_EQ(delegate->count("request"), 2u); // The second delivery of the first never ran.
        const auto log = fake.call("POST", "/_fake/relay/log", nlohmann::json::object());
        EXPECT_EQ(log.at("relayed").size(), 4u); // Two requests, two answers.
        co_await connection->stop();
        co_await hub->stop();
    });
}

} // namespace PeerHubServiceTests
