#include "Ambrel/Proxy/ProxyRouting.hpp"

#include "Ambrel/Proxy/RoutingErrors.hpp"
#include "Ambrel/Screen/GuestDesktopService.hpp"
#include "Ambrel/Screen/NativeControlLease.hpp"
#include "AmbrelClient/Service/APIClient.hpp"
#include "AmbrelClient/Service/PairingQR.hpp"
#include "AmbrelProtocol/Empty.hpp"
#include "AmbrelProtocol/ProxyPrincipal.hpp"
#include "AmbrelProtocol/SessionRequests.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/Logger.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <cassert>
#include <exception>
#include <tuple>

namespace Ambrel::Proxy {

using AmbrelClient::Pairing;
using AmbrelClient::PairingQR;
using AmbrelClient::PairingStatus;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::RPCMethod;
using Code = RPCErrorInfo::Code;

namespace {

constexpr const char* chooseProxyModeFirst = "Choose Proxy mode first.";
constexpr const char* identityVerificationFailed = "Proxy identity verification failed.";
constexpr const char* useNewInvitation = "Use a new Proxy invitation to verify its identity.";
constexpr const char* securityCodesDiffer
    = "The security codes do not match. Check the code shown on the Proxy and try again.";
constexpr const char* proxyDisconnected = "Proxy disconnected. Local execution remains disabled.";
constexpr const char* disconnectReason = "Proxy Disconnected";
constexpr std::chrono::duration<double> hostInfoTimeout{12};

// The invitation as a link of this service, which carries the Proxy's key as its own screen
// showed it; absent for a code or another service's link.
std::optional<PairingQR> ownServiceLink(const std::string& invitation, const boost::urls::url& service)
{
    auto link = PairingQR::fromURL(invitation);
    if (!link || !link->isForService(service))
        return std::nullopt;
    return link;
}

bool isProxyWithKey(const Pairing& pairing, const std::string& agreementKey)
{
    return pairing.mac.macRole == AmbrelProtocol::MacRole::Proxy && pairing.mac.agreementKey == agreementKey;
}

// Runs one request of the refresh; a failure or a null result counts as not received.
template <typename Result>
asio::awaitable<std::optional<Result>> optionalProxyResult(asio::awaitable<std::optional<Result>> request)
{
    try {
        co_return co_await std::move(request);
    } catch (...) {
        co_return std::nullopt;
    }
}

} // namespace

std::optional<Pairing> ProxyRouting::upstreamProxyPairing() const
{
    const auto upstream = host_.hostConfig()->upstreamProxyID;
    const auto localID = relay_.localDeviceId();
    if (!upstream || !localID)
        return std::nullopt;
    for (const Pairing& pairing : relay_.pairings())
        if (pairing.macDeviceId == *upstream && pairing.iosDeviceId == *localID && pairing.status == PairingStatus::Active)
            return pairing;
    return std::nullopt;
}

bool ProxyRouting::isTrustedProxyPairing(const Pairing& pairing) const
{
    const auto config = host_.hostConfig();
    const auto& keys = config->trustedProxyKeys;
    const auto found = keys.find(pairing.macDeviceId);
    return found != keys.end() && found->second == pairing.mac.agreementKey;
}

asio::awaitable<void> ProxyRouting::connectProxy(std::string invitation)
{
    assert(main_.running_in_this_thread());
    if (!host_.executionMode().clientUsesProxy()) {
        picture_.setLastError(std::string(chooseProxyModeFirst));
        co_return;
    }
    std::exception_ptr failure;
    try {
        auto join = joinProxy(std::string(Foundation::UnicodeText::trimmed(invitation, Foundation::UnicodeText::Spaces::White)));
        co_await std::move(join);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        picture_.setLastFailure(failure);
}

// Throws the service's errors; a refused identity shows its sentence itself.
asio::awaitable<void> ProxyRouting::joinProxy(std::string invitation)
{
    const auto api = relay_.api();
    const auto link = ownServiceLink(invitation, api->baseURL());
    PairingQR record;
    if (link) {
        record = *link;
    } else {
        auto resolve = api->resolvePairingCode(invitation);
        record = co_await std::move(resolve);
    }
    auto create = api->createPairing(record.macDeviceId, record.offerToken);
    const Pairing pairing = co_await std::move(create);
    if (!isProxyWithKey(pairing, record.macAgreementKey)) {
        try {
            auto remove = api->deletePairing(pairing.id);
            co_await std::move(remove);
        } catch (...) {
            // The pairing stays pending and unused; the user is told the join failed.
        }
        picture_.setLastError(std::string(identityVerificationFailed));
        co_return;
    }
    // A resolved code's key comes from the service that also reports the paired Mac's key, so
    // their equality proves nothing: that Proxy waits for the user's comparison of the codes.
    host_.setUpstreamProxy(pairing.macDeviceId, link ? std::optional(record.macAgreementKey) : std::nullopt);
    // The link's key verified the Proxy, which is all a comparison of the codes would add.
    if (link && !pairing.iosConfirmed) {
        const bool confirmed = co_await confirmJoinedPairing(pairing.id);
        if (!confirmed)
            co_return;
    }
    co_await relay_.refreshPairings();
    if (link)
        co_await refreshProxyStatus(false);
}

asio::awaitable<void> ProxyRouting::useSavedProxy(Pairing pairing)
{
    assert(main_.running_in_this_thread());
    const auto localID = relay_.localDeviceId();
    const bool usable = host_.executionMode().clientUsesProxy()
        && pairing.mac.macRole == AmbrelProtocol::MacRole::Proxy && localID && *localID == pairing.iosDeviceId
        && isTrustedProxyPairing(pairing);
    if (!usable) {
        picture_.setLastError(std::string(useNewInvitation));
        co_return;
    }
    host_.setUpstreamProxy(pairing.macDeviceId, std::nullopt);
    co_await syncProxyUpstream();
    co_await refreshProxyStatus(false);
}

// Reads the pairings again first, so that the code is compared with the Mac key the service
// reports now, not the one shown when the code was read.
asio::awaitable<void> ProxyRouting::confirmProxySecurityCode(std::string pairingID, std::string code)
{
    assert(main_.running_in_this_thread());
    if (!host_.executionMode().clientUsesProxy()) {
        picture_.setLastError(std::string(chooseProxyModeFirst));
        co_return;
    }
    co_await relay_.refreshPairings();
    const auto upstream = host_.hostConfig()->upstreamProxyID;
    const auto localID = relay_.localDeviceId();
    const auto pairings = relay_.pairings();
    const auto found = std::find_if(pairings.begin(), pairings.end(), [&](const Pairing& pairing) {
        return pairing.id == pairingID && upstream && pairing.macDeviceId == *upstream && localID
            && pairing.iosDeviceId == *localID && pairing.mac.macRole == AmbrelProtocol::MacRole::Proxy;
    });
    if (found == pairings.end()) {
        picture_.setLastError(std::string(useNewInvitation));
        co_return;
    }
    if (Foundation::UnicodeText::trimmed(code, Foundation::UnicodeText::Spaces::White) != found->sasCode()) {
        picture_.setLastError(std::string(securityCodesDiffer));
        co_return;
    }
    const Pairing confirmed = *found;
    host_.trustProxyKey(confirmed.macDeviceId, confirmed.mac.agreementKey);
    picture_.setLastError(std::nullopt);
    // The user's comparison of the codes is this side's confirmation.
    if (!confirmed.iosConfirmed) {
        const bool done = co_await confirmJoinedPairing(confirmed.id);
        if (!done)
            co_return;
        co_await relay_.refreshPairings();
    }
    co_await syncProxyUpstream();
    co_await refreshProxyStatus(false);
}

// This Client joined the pairing: the service never activates it without this side's
// confirmation.
asio::awaitable<bool> ProxyRouting::confirmJoinedPairing(std::string pairingID)
{
    std::exception_ptr failure;
    try {
        auto confirming = relay_.api()->confirmPairing(pairingID);
        co_await std::move(confirming);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return true;
    picture_.setLastFailure(failure);
    co_return false;
}

asio::awaitable<void> ProxyRouting::syncProxyUpstream()
{
    assert(main_.running_in_this_thread());
    const auto mode = host_.executionMode();
    if (mode.role() == AmbrelProtocol::MacRole::Proxy)
        co_return;
    const auto gateway = relay_.gateway();
    if (!gateway)
        co_return;
    const auto pairing = upstreamProxyPairing();
    std::optional<std::string> upstream;
    if (mode.clientUsesProxy() && pairing && isTrustedProxyPairing(*pairing))
        upstream = pairing->macDeviceId;
    co_await gateway->select(std::move(upstream));
}

// The upstream pairing while it is still the one a refresh began with, and still trusted.
std::optional<Pairing> ProxyRouting::sameTrustedPairing(const std::string& pairingID) const
{
    auto current = upstreamProxyPairing();
    if (!current || current->id != pairingID || !isTrustedProxyPairing(*current))
        return std::nullopt;
    return current;
}

void ProxyRouting::clearProxyPicture(std::optional<std::string> sentence)
{
    picture_.setRemoteHost(std::nullopt);
    picture_.setSummaries({});
    picture_.setUsage({});
    picture_.setLastError(std::move(sentence));
}

// An untrusted upstream is not asked at all: the gateway does not reach it, and its answer
// could not be believed.
asio::awaitable<void> ProxyRouting::refreshProxyStatus(bool refreshAgentCatalog)
{
    assert(main_.running_in_this_thread());
    if (!host_.executionMode().clientUsesProxy())
        co_return;
    const auto pairing = upstreamProxyPairing();
    if (!pairing || !pairing->mac.online || !isTrustedProxyPairing(*pairing)) {
        clearProxyPicture(std::nullopt);
        co_return;
    }
    const std::string pairingID = pairing->id;
    auto params = Foundation::JSONValue::object({});
    if (refreshAgentCatalog)
        params = Foundation::JSONValue::object({{"refreshAgentCatalog", "*"}});

    AmbrelProtocol::HostInfo host;
    std::exception_ptr failure;
    try {
        const auto result = co_await proxyRequestRaw(RPCMethod::HostInfo, std::move(params), hostInfoTimeout);
        host = AmbrelProtocol::wireDecode<AmbrelProtocol::HostInfo>(result);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        picture_.setLastFailure(failure);
        co_return;
    }
    if (!sameTrustedPairing(pairingID))
        co_return;
    const auto loading = host.loadingAgentSettings.value_or(std::vector<std::string>{});
    picture_.setRemoteHost(std::move(host));
    picture_.setLastError(std::nullopt);
    if (refreshAgentCatalog)
        for (const auto& agent : loading)
            asio::co_spawn(main_, picture_.loadPendingAgentSettings(agent, false),
                Platform::logFailure(Platform::Logger("routing"), "Loading the settings of agent " + agent));
    auto lists = storeProxyLists(pairingID);
    co_await std::move(lists);
}

// The session list and usage of the refresh, asked together; each kept only when it arrived
// and the pairing is still the same, online one.
asio::awaitable<void> ProxyRouting::storeProxyLists(std::string pairingID)
{
    using namespace asio::experimental::awaitable_operators;
    auto sessionsRequest = optionalProxyResult(proxyRequest<std::optional<AmbrelProtocol::SessionsListResult>>(
        RPCMethod::SessionsList, AmbrelProtocol::SessionsListParams{}));
    auto usageRequest = optionalProxyResult(
        proxyRequest<std::optional<AmbrelProtocol::UsageReport>>(RPCMethod::UsageGet, AmbrelProtocol::Empty{}));
    auto [sessions, usage] = co_await (std::move(sessionsRequest) && std::move(usageRequest));
    const auto current = sameTrustedPairing(pairingID);
    if (!current || !current->mac.online)
        co_return;
    if (sessions) {
        picture_.setSummaries(sessions->sessions);
        for (const auto& summary : sessions->sessions)
            picture_.updateRemoteSessionSync(summary);
    }
    if (usage)
        picture_.setUsage(std::move(*usage));
}

asio::awaitable<void> ProxyRouting::proxyPeerDisconnected(std::string deviceID)
{
    assert(main_.running_in_this_thread());
    const auto mode = host_.executionMode();
    if (mode.role() == AmbrelProtocol::MacRole::Proxy) {
        auto end = endClientOrigins(std::move(deviceID));
        co_await std::move(end);
        co_return;
    }
    if (!mode.clientUsesProxy())
        co_return;
    if (host_.hostConfig()->upstreamProxyID == deviceID) {
        auto gone = proxyGone(std::move(deviceID));
        co_await std::move(gone);
        co_return;
    }
    if (const auto gateway = relay_.gateway()) {
        auto detach = gateway->detach(std::move(deviceID));
        co_await std::move(detach);
    }
}

// One origin after another; each is forgotten only once its streams and tunnels are closed.
asio::awaitable<void> ProxyRouting::endClientOrigins(std::string clientID)
{
    std::vector<std::string> principals;
    for (const auto& entry : proxyOrigins_)
        principals.push_back(entry.first);
    for (const auto& principal : principals) {
        const auto parts = AmbrelProtocol::ProxyPrincipal::split(principal);
        if (!parts || parts->gateway != clientID)
            continue;
        auto release = releaseDevice(principal);
        co_await std::move(release);
        proxyOrigins_.erase(principal);
        host_.forgetOrigin(principal);
    }
}

// The gateway keeps its selection: the Proxy is still the upstream once it is back.
asio::awaitable<void> ProxyRouting::proxyGone(std::string proxyID)
{
    clearProxyPicture(std::string(proxyDisconnected));
    if (const auto hub = relay_.hub()) {
        auto cancel = hub->cancelCalls(std::move(proxyID));
        co_await std::move(cancel);
    }
    const AmbrelProtocol::HostEvent signal{AmbrelProtocol::HostEvent::ScreenStopped{0, disconnectReason}};
    const auto handlers = remoteEventHandlers_;
    for (const auto& entry : handlers)
        entry.second(signal);
}

} // namespace Ambrel::Proxy
