/*
 * Fetches an agent's settings into the model and polls until the host stops listing the agent as
 * loading. load marks the agent as loading, runs poll, and turns what poll throws into an error
 * text or, for a cancellation, into nothing. poll asks fetch for one answer at a time, and fetch
 * picks the local host controller or the Proxy anew on each attempt. The pairing noted when
 * polling starts ties the Proxy's answers to the Proxy the load began with.
 */
#include "Ambrel/App/PendingAgentSettings.hpp"

#include "Ambrel/App/AppModel.hpp"

#include "AmbrelProtocol/ProxyPrincipal.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/WireCoding.hpp"
#include "Foundation/JSONValue.hpp"
#include "Foundation/UUIDText.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <exception>
#include <utility>

namespace Ambrel::App {

using AmbrelProtocol::HostInfo;
using AmbrelProtocol::RPCErrorInfo;

namespace {

// The surrounding task was cancelled: nothing is recorded.
struct LoadCancelled {};

// Any kind of cancellation counts, whether terminal, partial or total.
bool loadIsCancelled(const asio::cancellation_state& state)
{
    return state.cancelled() != asio::cancellation_type::none;
}

RPCErrorInfo settingsUnavailable(std::string message)
{
    return RPCErrorInfo(RPCErrorInfo::Code::Unavailable, std::move(message));
}

// An absent list reads as an empty one: the agent is not reported.
bool reportsAgent(const std::optional<std::vector<std::string>>& agents, const std::string& agent)
{
    return agents && std::ranges::find(*agents, agent) != agents->end();
}

// The host reads no settings of an agent it lists as unavailable, so a load would end in
// silence: the agent's status says why instead.
std::optional<std::string> unavailableSentence(const HostInfo& info, const std::string& agent)
{
    // An agent the host does not list is not judged here. For one named X with the detail "not
    // signed in" the text is "X can't load its models (not signed in). See Settings › Coding
    // Agent."; without a detail the parentheses go too.
    const auto found = std::ranges::find(info.agents, agent, &AmbrelProtocol::AgentInfo::id);
    if (found == info.agents.end() || found->available)
        return std::nullopt;
    std::string sentence = found->name + " can't load its models";
    if (found->detail && !found->detail->empty())
        sentence += " (" + *found->detail + ")";
    return sentence + ". See Settings \u203A Coding Agent.";
}

} // namespace

PendingAgentSettings::PendingAgentSettings(PendingAgentSettingsModel& model, Sources sources)
    : model_(model)
    , sources_(std::move(sources))
{
}

asio::awaitable<void> PendingAgentSettings::load(std::string agent, bool refresh)
{
    if (agent.empty() || model_.loadingPendingAgentSettings().contains(agent))
        co_return;
    // There is no suspension between the check above and this mark, so a second load of the agent
    // on the strand finds it set and returns. The set is copied and handed back whole because the
    // model reports changes through its setter.
    auto loading = model_.loadingPendingAgentSettings();
    loading.insert(agent);
    model_.setLoadingPendingAgentSettings(std::move(loading));
    auto errors = model_.pendingAgentSettingsErrors();
    // The model is written only when an old error was really there, which spares observers an
    // empty change.
    if (errors.erase(agent) > 0)
        model_.setPendingAgentSettingsErrors(std::move(errors));

    // Read now: once the task is cancelled, every later suspension throws.
    const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
    std::optional<std::string> failure;
    try {
        co_await poll(agent, refresh, cancellation);
    } catch (const LoadCancelled&) {
    } catch (const std::exception& error) {
        failure = AppModel::errorMessage(error);
    }
    // A call ended by the cancellation fails in its own way; it is still a cancellation.
    if (failure && !loadIsCancelled(cancellation))
        recordFailure(agent, std::move(*failure));
    // Success, cancellation and a recorded failure all come through here; without it the agent
    // would stay marked and later loads of it would return at once.
    endLoad(agent);
}

asio::awaitable<void> PendingAgentSettings::poll(
    const std::string& agent, bool refresh, const asio::cancellation_state& cancellation)
{
    // Noted before the first suspension, as the pairing may change during any wait or call below.
    const std::optional<std::string> notedPairing = upstreamPairingID();
    const auto timer = sources_.waitClock->makeTimer(co_await asio::this_coro::executor);
    for (int attempt = 0;; ++attempt) {
        if (loadIsCancelled(cancellation))
            throw LoadCancelled{};
        // Only the first attempt carries the refresh; the later ones just read how far the
        // discovery has come.
        const auto answer = co_await fetch(agent, refresh && attempt == 0, notedPairing);
        if (!answer)
            co_return;
        // The order of the checks matters: an error reported for the agent, or its being
        // unavailable, ends the load even if the agent is still listed as loading.
        if (answer->agentSettingsErrors)
            if (const auto error = answer->agentSettingsErrors->find(agent); error != answer->agentSettingsErrors->end())
                throw settingsUnavailable(error->second);
        if (auto unavailable = unavailableSentence(*answer, agent))
            throw settingsUnavailable(std::move(*unavailable));
        if (!reportsAgent(answer->loadingAgentSettings, agent))
            co_return;
        if (!co_await timer->wait(pollInterval))
            throw LoadCancelled{};
        // Tested after the wait, so a cancellation during the last wait still ends as one. With 32
        // attempts and a 1 s interval, attempts 0 to 31 each fetch and wait, and the load times
        // out after 32 s of waiting plus the time of the calls.
        if (attempt == maxAttempts - 1)
            throw settingsUnavailable("Model discovery timed out. Check the provider sign-in and try again.");
    }
}

asio::awaitable<std::optional<HostInfo>> PendingAgentSettings::fetch(
    const std::string& agent, bool askRefresh, const std::optional<std::string>& notedPairing)
{
    if (sources_.clientUsesProxy())
        co_return co_await fetchFromProxy(agent, askRefresh, notedPairing);
    // Neither source may be used, so the load ends without an error text.
    if (!sources_.localExecutionAllowed())
        co_return std::nullopt;
    std::optional<std::string> selector;
    if (askRefresh)
        selector = agent;
    auto request = sources_.hostInfo("local-ui", std::move(selector));
    HostInfo info = co_await std::move(request);
    model_.setLocalProviderInfo(info);
    co_return info;
}

asio::awaitable<std::optional<HostInfo>> PendingAgentSettings::fetchFromProxy(
    const std::string& agent, bool askRefresh, const std::optional<std::string>& notedPairing)
{
    const auto pairing = sources_.upstreamProxyPairing();
    // Comparing with the optional also rejects a pairing that appeared after a load had begun
    // without one. The online flag is tested apart from the status, since an active pairing's Mac
    // may be offline.
    if (!pairing || pairing->id != notedPairing || pairing->status != AmbrelClient::PairingStatus::Active
        || !pairing->mac.online)
        throw settingsUnavailable("Reconnect Proxy to load its models. Local execution is disabled.");
    auto params = Foundation::JSONValue::object({});
    if (askRefresh)
        params = Foundation::JSONValue::object({{"refreshAgentCatalog", agent}});
    // The local pointer keeps the gateway alive across the call, even if the model lets go of it
    // meanwhile.
    const auto gateway = sources_.gateway();
    if (!sources_.clientUsesProxy() || !gateway)
        throw settingsUnavailable("Proxy is not connected. Local execution is disabled.");

    AmbrelProtocol::RPCRequest request{Foundation::newUUIDText(), AmbrelProtocol::RPCMethod::HostInfo, std::move(params)};
    auto call = gateway->call(std::move(request), std::string(AmbrelProtocol::ProxyPrincipal::macUI), "Mac", proxyTimeout);
    const AmbrelProtocol::RPCResponse response = co_await std::move(call);
    if (response.error)
        throw *response.error;
    HostInfo info = AmbrelProtocol::wireDecode<HostInfo>(response.result.value_or(Foundation::JSONValue()));
    // An answer for a Proxy that is no longer the upstream one is not this Proxy's.
    if (upstreamPairingID() != notedPairing || !sources_.clientUsesProxy())
        co_return std::nullopt;
    // Stored only after the check above, so that a late answer cannot overwrite the record of a
    // newly paired Proxy.
    model_.setRemoteHost(info);
    co_return info;
}

// The pairing's status plays no part here: an inactive pairing still gives its id.
std::optional<std::string> PendingAgentSettings::upstreamPairingID() const
{
    if (auto pairing = sources_.upstreamProxyPairing())
        return std::move(pairing->id);
    return std::nullopt;
}

void PendingAgentSettings::recordFailure(const std::string& agent, std::string text)
{
    auto errors = model_.pendingAgentSettingsErrors();
    errors[agent] = std::move(text);
    model_.setPendingAgentSettingsErrors(std::move(errors));
}

void PendingAgentSettings::endLoad(const std::string& agent)
{
    auto loading = model_.loadingPendingAgentSettings();
    loading.erase(agent);
    model_.setLoadingPendingAgentSettings(std::move(loading));
}

} // namespace Ambrel::App
