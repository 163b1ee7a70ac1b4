/*
 * Takes a Client through joining a Proxy on a fake service: from a link or code to a pairing, a
 * trusted key in host.json and a selected upstream. The Proxy signs in with its own APIClient and
 * creates an offer, the Client hands it to connectProxy, and the test reads lastError, the file
 * and the gateway's selections. A link brings the Proxy's key along and is trusted at once, while
 * a code saves the upstream without a key until confirmProxySecurityCode succeeds. An approval
 * given on the service reaches the model through refreshPairings, and syncProxyUpstream then
 * selects the active Proxy.
 */
#include "Ambrel/Proxy/ProxyRouting.hpp"

#include "Ambrel/Proxy/RoutingHarness.hpp"
#include "AmbrelClient/Service/AuthResponse.hpp"
#include "AmbrelClient/Service/CredentialStore.hpp"
#include "AmbrelClient/Service/FakeService.hpp"
#include "AmbrelClient/Service/PairingQR.hpp"
#include "AmbrelClient/Service/ServiceCoding.hpp"
#include "AmbrelProtocol/HostEvent.hpp"
#include "AsyncTestSupport.hpp"
#include "CommandOutput.hpp"
#include "Platform/InMemorySecretStorage.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ProxyRoutingJoinTests {

using namespace RoutingHarness;
using Ambrel::Host::ClientExecutionMode;
using Ambrel::Proxy::ProxyRouting;
using AmbrelClient::APIClient;
using AmbrelClient::PairingQR;
using AmbrelProtocol::HostEvent;
using AmbrelProtocol::MacRole;
using TestSupport::FakeService;

const std::string verificationFailed = "Proxy identity verification failed.";
const std::string useNewInvitation = "Use a new Proxy invitation to verify its identity.";
const std::string codesDiffer = "The security codes do not match. Check the code shown on the Proxy and try again.";

// A Mac of its own account on the fake service, signed in with the given role and key.
struct ServiceMac {
    // The sign-in answer as it was at registration. It is not updated when changeKey gives the Mac
    // another key.
    AmbrelClient::AuthResponse session;
    std::string email;

    // The id the service gave the device, which links, pairings and host.json use. It is not the
    // installationId, which is the email here.
    const std::string& id() const { return session.device.id; }
};

// The email doubles as installation id and name, so registering twice with one email means the
// same installation. The signing key depends on the email alone and stays the same when the
// agreement key changes.
nlohmann::json registration(const std::string& email, const char* role, const std::string& key)
{
    return {{"installationId", email}, {"kind", "mac"}, {"name", email}, {"agreementKey", key},
        {"signingKey", "signing-" + email}, {"macRole", role}};
}

// Creates the account and its first device in one call; the answer has the form of a sign-in, so
// its session can be stored as it is.
ServiceMac serviceMac(FakeService& fake, const std::string& email, const char* role, const std::string& key)
{
    const auto answer = fake.call(
        "POST", "/_fake/accounts", nlohmann::json{{"email", email}, {"password", "secret"}, {"device", registration(email, role, key)}});
    return ServiceMac{AmbrelClient::serviceDecodeDocument<AmbrelClient::AuthResponse>(answer), email};
}

// The Mac signs in again from the same installation with a new agreement key.
void changeKey(FakeService& fake, const ServiceMac& mac, const char* role, const std::string& key)
{
    // The password has to be the one serviceMac registered. The new answer is dropped, so the
    // caller's ServiceMac keeps the earlier session and key.
    fake.call("POST", "/v1/auth/login",
        nlohmann::json{{"email", mac.email}, {"password", "secret"}, {"device", registration(mac.email, role, key)}});
}

// Stores the session directly instead of logging in, so no login request is added on the service.
// The Mac is taken by value: the coroutine owns its copy while suspended, and moving the session
// out leaves the caller's intact. The storage is new for each call, so two clients do not share
// credentials.
asio::awaitable<std::shared_ptr<APIClient>> signedIn(asio::any_io_executor executor, FakeService& fake, ServiceMac mac)
{
    auto api = APIClient::make(executor, boost::urls::url(fake.address()),
        std::make_shared<AmbrelClient::CredentialStore>(std::make_shared<Platform::InMemorySecretStorage>()),
        std::make_shared<Platform::HTTPSession>());
    co_await api->storeSession(std::move(mac.session));
    co_return api;
}

// Server and key are parameters, so that a test can build a link that names another service. The
// text is copied into a string before the temporary URL behind it is gone.
std::string link(const std::string& server, const ServiceMac& mac, const std::string& offerToken, const std::string& key)
{
    return std::string(PairingQR{boost::urls::url(server), mac.id(), offerToken, key}.url().buffer());
}

// A Client in Proxy mode signed in on the fake service, with its host.json in a temporary folder.
struct ClientRig {
    FakeRoutingModel& model;
    ProxyRouting& routing;
    std::shared_ptr<APIClient> api;
    std::shared_ptr<ScriptedGateway> gateway;
    std::filesystem::path hostFile;

    // host.json's upstream and trusted keys (sorted) through jq; empty while the file is not written.
    std::string upstreamAndKeys() const
    {
        // jq writes one compact line with a newline at its end, for example
        // ["id",{"id":"proxy-key"}]. Its complaint about a missing file is discarded, which leaves
        // the empty output.
        return TestSupport::commandOutput("jq -cS '[.upstreamProxyID, .trustedProxyKeys]' '" + hostFile.string() + "' 2>/dev/null");
    }
    // Returns after the work has finished on the main executor, so the checks that follow see its
    // outcome.
    asio::awaitable<void> run(asio::awaitable<void> work) { co_await model.onMain(std::move(work)); }
    // No value means either that nothing was selected so far or that the last selection was none.
    std::optional<std::string> lastSelection() const
    {
        return gateway->selections.empty() ? std::nullopt : gateway->selections.back();
    }
};

// Registers the Client, then builds the model around its session and passes the rig to the body.
// The folder is declared first, so it outlives the model that writes into it. The fake service
// belongs to the caller, who can register Macs and inspect requests on it before and after.
template <typename Body>
void withClient(FakeService& fake, const std::string& email, Body body)
{
    TestSupport::TemporaryFolder folder;
    const ServiceMac client = serviceMac(fake, email, "client", "client-key");
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        FakeRoutingModel model(executor, MacRole::Client, ClientExecutionMode::Proxy);
        model.useHostFile(folder.path() / "host.json");
        // The model has to go by the id the service assigned, so it is set before the routing is
        // built.
        model.localID = client.id();
        model.apiClient = co_await signedIn(executor, fake, client);
        auto gateway = std::make_shared<ScriptedGateway>();
        model.proxyGateway = gateway;
        ProxyRouting routing(model.main, model);
        ClientRig rig{model, routing, model.apiClient, gateway, folder.path() / "host.json"};
        co_await body(rig, executor);
    });
}

// A link of this service holds the Proxy's id, token and key, so there is nothing to resolve. Any
// other text, even a well-formed link of another service, is sent to the service as a code.
TEST(ProxyRoutingJoin, TrustsALinkOfThisServiceAtOnceAndResolvesAnyOtherLinkAsACode)
{
    FakeService fake;
    const ServiceMac proxy = serviceMac(fake, "proxy@example.com", "proxy", "proxy-key");
    withClient(fake, "client@example.com", [&](ClientRig& rig, asio::any_io_executor executor) -> asio::awaitable<void> {
        auto proxyAPI = co_await signedIn(executor, fake, proxy);
        const auto offer = co_await proxyAPI->createPairingOffer();

        // The spaces and the newline stand for a pasted link; connectProxy has to trim them before
        // it reads the text.
        std::string padded = "  " + link(fake.address(), proxy, offer.offerToken, "proxy-key") + "\n";
        co_await rig.run(rig.routing.connectProxy(std::move(padded)));
        EXPECT_EQ(rig.model.lastError, std::nullopt);
        EXPECT_EQ(rig.upstreamAndKeys(), "[\"" + proxy.id() + "\",{\"" + proxy.id() + "\":\"proxy-key\"}]\n");
        EXPECT_TRUE(fake.requests("POST", "/v1/pairing-codes/resolve").empty());
        // Still pending: the status refresh asks nothing.
        EXPECT_TRUE(rig.gateway->calls().empty());

        // The link confirmed the Client's side: the Proxy's approval alone activates the pairing.
        EXPECT_TRUE(rig.model.pairingList.at(0).iosConfirmed);
        auto byProxy = proxyAPI->confirmPairing(rig.model.pairingList.at(0).id);
        co_await std::move(byProxy);
        // The approval happened on the service, and the model's list still shows the old status
        // until it is refreshed.
        co_await rig.run(rig.model.refreshPairings());
        EXPECT_EQ(rig.model.pairingList.at(0).status, AmbrelClient::PairingStatus::Active);
        co_await rig.run(rig.routing.syncProxyUpstream());
        EXPECT_EQ(rig.lastSelection(), proxy.id());

        // Same Proxy, token and key as before; the server alone differs, which is enough to lose
        // the trust a link gets.
        const std::string foreign = link("https://elsewhere.example", proxy, offer.offerToken, "proxy-key");
        std::string paddedForeign = " " + foreign + " \n";
        co_await rig.run(rig.routing.connectProxy(std::move(paddedForeign)));
        std::vector<nlohmann::json> codes;
        for (const auto& request : fake.requests("POST", "/v1/pairing-codes/resolve"))
            codes.push_back(nlohmann::json::parse(request["body"].get<std::string>()));
        // Exactly one resolve request, from the foreign link, with the padding gone. The first
        // link added none.
        EXPECT_EQ(codes, std::vector<nlohmann::json>{nlohmann::json({{"code", foreign}})});
        EXPECT_EQ(rig.model.lastError, "This code is not valid.");
    });
}

// When the resolved identity does not hold, the pairing already created on the service is deleted
// again and nothing is saved.
TEST(ProxyRoutingJoin, RefusesAnUnverifiedIdentityAndDeletesThePairing)
{
    FakeService fake;
    struct Case {
        const char* name;
        const char* role;
        std::optional<std::string> resolvedKey; // Absent: the service's own answer.
    };
    // The first row resolves to "forged-key" while the paired Mac has "mac-key". In the second the
    // keys agree, but the Mac's role is client.
    const Case cases[] = {
        {"a resolved key that is not the paired Mac's", "proxy", "forged-key"},
        {"a paired Mac that is not a Proxy", "client", std::nullopt},
    };
    // Keeps the emails of the rows apart and counts the pairings: the service is shared by both
    // rows, so its request list holds one creation after the first and two after the second.
    int index = 0;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ++index;
        const ServiceMac mac = serviceMac(fake, "mac" + std::to_string(index) + "@example.com", row.role, "mac-key");
        withClient(fake, "client" + std::to_string(index) + "@example.com",
            [&](ClientRig& rig, asio::any_io_executor executor) -> asio::awaitable<void> {
                auto macAPI = co_await signedIn(executor, fake, mac);
                const auto offer = co_await macAPI->createPairingOffer();
                // Replaces the service's answer with the right Mac id and a wrong key, so the
                // mismatch shows once the pairing names the real key.
                if (row.resolvedKey)
                    fake.script({{"method", "POST"}, {"path", "/v1/pairing-codes/resolve"},
                        {"body", {{"macDeviceId", mac.id()}, {"macAgreementKey", *row.resolvedKey}}}});
                std::string code = *offer.connectionCode;
                co_await rig.run(rig.routing.connectProxy(std::move(code)));
                EXPECT_EQ(rig.model.lastError, verificationFailed);
                EXPECT_EQ(fake.requests("POST", "/v1/pairings").size(), static_cast<std::size_t>(index));
                // Asks the service itself, since an empty list in the model would not prove the
                // deletion.
                EXPECT_TRUE((co_await rig.api->pairings()).empty());
                EXPECT_EQ(rig.upstreamAndKeys(), "");
            });
    }
}

// Follows one code through every stage: saved but untrusted, approved by the Proxy alone, refused
// for a wrong and for an outdated security code, and at last trusted.
TEST(ProxyRoutingJoin, ACodeWaitsUntilTheUserConfirmsTheCurrentSecurityCode)
{
    FakeService fake;
    const ServiceMac proxy = serviceMac(fake, "proxy@example.com", "proxy", "proxy-key");
    withClient(fake, "client@example.com", [&](ClientRig& rig, asio::any_io_executor executor) -> asio::awaitable<void> {
        auto proxyAPI = co_await signedIn(executor, fake, proxy);
        const auto offer = co_await proxyAPI->createPairingOffer();
        std::string code = " " + *offer.connectionCode + "\n";
        co_await rig.run(rig.routing.connectProxy(std::move(code)));
        EXPECT_EQ(rig.model.lastError, std::nullopt);
        // The upstream is remembered, but the empty key map means that the Proxy is not trusted
        // yet.
        EXPECT_EQ(rig.upstreamAndKeys(), "[\"" + proxy.id() + "\",{}]\n");
        EXPECT_EQ(rig.model.log.calls(), std::vector<std::string>{"refreshPairings"});

        // Only the Proxy approves: the Client's side confirms when the user matches the codes.
        const std::string pairingID = rig.model.pairingList.at(0).id;
        auto byProxy = proxyAPI->confirmPairing(pairingID);
        co_await std::move(byProxy);
        co_await rig.run(rig.model.refreshPairings());
        EXPECT_EQ(rig.model.pairingList.at(0).status, AmbrelClient::PairingStatus::Pending);
        co_await rig.run(rig.routing.syncProxyUpstream());
        // The Proxy's approval alone is not enough to have it selected.
        EXPECT_EQ(rig.lastSelection(), std::nullopt);

        // The Proxy's events are dropped while it is untrusted.
        Device proxyDevice = makeDevice(proxy.id(), DeviceKind::Mac, MacRole::Proxy);
        proxyDevice.agreementKey = "proxy-key";
        AmbrelProtocol::UsageReport report;
        // One plan makes the report differ from the model's initial usage, so both the dropped and
        // the accepted event can be told apart.
        report.plans.resize(1);
        // The usage event travels inside a ProxyEvent addressed to "mac-ui", so the routing has to
        // unwrap it before the model can change.
        const HostEvent usage{HostEvent::ProxyEvent{
            "mac-ui", AmbrelProtocol::wire(HostEvent{HostEvent::Usage{report}}), std::nullopt}};
        co_await rig.run(rig.routing.receivePeerEvent(usage, proxyDevice));
        EXPECT_TRUE(rig.model.usage.plans.empty());

        const std::string shownCode = rig.model.pairingList.at(0).sasCode();
        // Picks a code that surely differs: "0000", or "0001" if the shown code happens to be
        // "0000".
        std::string wrongCode = shownCode == "0000" ? "0001" : "0000";
        co_await rig.run(rig.routing.confirmProxySecurityCode(pairingID, std::move(wrongCode)));
        EXPECT_EQ(rig.model.lastError, codesDiffer);

        // The Proxy's key changed after its code was shown: that code no longer confirms it.
        changeKey(fake, proxy, "proxy", "rotated-key");
        // Still the text read before the key changed. It is refused although the model's list was
        // not refreshed by the test, so the routing compares with the service's current pairing.
        co_await rig.run(rig.routing.confirmProxySecurityCode(pairingID, shownCode));
        EXPECT_EQ(rig.model.lastError, codesDiffer);
        EXPECT_EQ(rig.upstreamAndKeys(), "[\"" + proxy.id() + "\",{}]\n");

        // The refused attempt left the current pairing in the model, so its code now belongs to
        // the rotated key.
        std::string currentCode = rig.model.pairingList.at(0).sasCode();
        co_await rig.run(rig.routing.confirmProxySecurityCode(pairingID, std::move(currentCode)));
        EXPECT_EQ(rig.model.lastError, std::nullopt);
        // The key that is saved is the one the code was confirmed for, not the one the Proxy had
        // when it was joined.
        EXPECT_EQ(rig.upstreamAndKeys(), "[\"" + proxy.id() + "\",{\"" + proxy.id() + "\":\"rotated-key\"}]\n");
        // The Proxy approved earlier and this confirmation adds the Client's side, so the pairing
        // becomes active and the Proxy is selected without a separate syncProxyUpstream.
        EXPECT_EQ(rig.model.pairingList.at(0).status, AmbrelClient::PairingStatus::Active);
        EXPECT_EQ(rig.lastSelection(), proxy.id());
        // The sender must now present the trusted key; the same event that was dropped before then
        // reaches the model.
        proxyDevice.agreementKey = "rotated-key";
        co_await rig.run(rig.routing.receivePeerEvent(usage, proxyDevice));
        EXPECT_EQ(rig.model.usage, report);
    });
}

// Joining a second Proxy moves the upstream to it and keeps the first one's key, so the user can
// go back without a new invitation as long as that key is unchanged.
TEST(ProxyRoutingJoin, KeepsEveryVerifiedProxyForLaterButNoOtherOne)
{
    FakeService fake;
    const ServiceMac first = serviceMac(fake, "first@example.com", "proxy", "first-key");
    const ServiceMac second = serviceMac(fake, "second@example.com", "proxy", "second-key");
    withClient(fake, "client@example.com", [&](ClientRig& rig, asio::any_io_executor executor) -> asio::awaitable<void> {
        for (const ServiceMac* proxy : {&first, &second}) {
            auto proxyAPI = co_await signedIn(executor, fake, *proxy);
            const auto offer = co_await proxyAPI->createPairingOffer();
            std::string invitation = link(fake.address(), *proxy, offer.offerToken, proxy->session.device.agreementKey);
            co_await rig.run(rig.routing.connectProxy(std::move(invitation)));
        }
        const std::string firstKey = "\"" + first.id() + "\":\"first-key\"";
        const std::string secondKey = "\"" + second.id() + "\":\"second-key\"";
        // jq sorts the object by key, and the ids come from the service, so the expected order
        // depends on which id is smaller.
        const std::string keys = first.id() < second.id() ? firstKey + "," + secondKey : secondKey + "," + firstKey;
        EXPECT_EQ(rig.upstreamAndKeys(), "[\"" + second.id() + "\",{" + keys + "}]\n");

        // A copy, so that it stays valid when the model's list is replaced. The first pairing has
        // to be in the list, because the result of the search is used directly.
        const auto firstPairing = *std::find_if(rig.model.pairingList.begin(), rig.model.pairingList.end(),
            [&](const AmbrelClient::Pairing& pairing) { return pairing.macDeviceId == first.id(); });
        // Changes the key in the copy alone: host.json still trusts "first-key", and the mismatch
        // must leave the second Proxy as upstream.
        auto rotated = firstPairing;
        rotated.mac.agreementKey = "rotated-key";
        co_await rig.run(rig.routing.useSavedProxy(rotated));
        EXPECT_EQ(rig.model.lastError, useNewInvitation);
        // Compares just the upstream: the three extra characters are the bracket and the two
        // quotes, so an id of 2 characters gives a prefix of 5.
        EXPECT_EQ(rig.upstreamAndKeys().substr(0, second.id().size() + 3), "[\"" + second.id() + "\"");

        // Cleared so that an empty error afterwards speaks for the next call and not for a
        // leftover.
        rig.model.lastError.reset();
        co_await rig.run(rig.routing.useSavedProxy(firstPairing));
        EXPECT_EQ(rig.model.lastError, std::nullopt);
        EXPECT_EQ(rig.upstreamAndKeys().substr(0, first.id().size() + 3), "[\"" + first.id() + "\"");
    });
}

// No service is set up here, so both calls have to stop at the mode before they need one.
TEST(ProxyRoutingJoin, NeedsProxyMode)
{
    TestSupport::runOnThreads(2, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        FakeRoutingModel model(executor, MacRole::Client, ClientExecutionMode::Local);
        ProxyRouting routing(model.main, model);
        co_await model.onMain(routing.connectProxy("ABC-DEF"));
        EXPECT_EQ(model.lastError, "Choose Proxy mode first.");
        // Without this the second check would pass on the message of the first call.
        model.lastError.reset();
        co_await model.onMain(routing.confirmProxySecurityCode("p-1", "1234"));
        EXPECT_EQ(model.lastError, "Choose Proxy mode first.");
    });
}

} // namespace ProxyRoutingJoinTests
