/*
 * Decides whether this process may run work itself, from its role and a stored choice between
 * local agents and the Proxy. The first call of `current` runs `settle` once, which prefers the
 * stored default and falls back to the Client's host.json. The queries read only the role and mode
 * fixed then, so a default changed later takes effect in the next process.
 */
#include "Ambrel/Host/ExecutionMode.hpp"

#include "Ambrel/Support/CurrentMacRole.hpp"
#include "Ambrel/Support/DataRoot.hpp"
#include "Ambrel/Support/StandardDefaults.hpp"
#include "Platform/AppDirectories.hpp"
#include "Platform/UserDefaults.hpp"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

namespace Ambrel::Host {

using AmbrelProtocol::MacRole;

namespace {

// Whether the Client's host configuration names an upstream Proxy; anything unreadable or
// unexpected counts as no.
bool namesUpstreamProxy(const std::filesystem::path& hostFile)
{
    std::ifstream stream(hostFile, std::ios::binary);
    if (!stream)
        return false;
    const std::string text{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    // With exceptions off, malformed text comes back as a discarded value, which the next check
    // turns into "no".
    const auto document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return false;
    const auto upstream = document.find("upstreamProxyID");
    // The type test must come first, because `get_ref` throws on a value that is not a string.
    return upstream != document.end() && upstream->is_string() && !upstream->get_ref<const std::string&>().empty();
}

} // namespace

std::string toWire(ClientExecutionMode mode)
{
    return mode == ClientExecutionMode::Local ? "local" : "proxy";
}

std::optional<ClientExecutionMode> clientExecutionModeFromWire(std::string_view text)
{
    if (text == "local")
        return ClientExecutionMode::Local;
    if (text == "proxy")
        return ClientExecutionMode::Proxy;
    return std::nullopt;
}

// A mode given with the Proxy role is dropped, so `storedMode_` is empty whenever `role_` is
// Proxy.
ExecutionMode::ExecutionMode(MacRole role, std::optional<ClientExecutionMode> storedMode)
    : role_(role)
    , storedMode_(role == MacRole::Proxy ? std::nullopt : storedMode)
{
}

ExecutionMode ExecutionMode::settle(MacRole role, Platform::UserDefaults& defaults,
                                    const std::filesystem::path& clientHostFile)
{
    if (role == MacRole::Proxy)
        return {role, std::nullopt};
    // Stored text other than the two wire words falls through to the host file, as if nothing were
    // stored.
    if (const auto stored = defaults.string(executionModeDefaultsKey))
        if (const auto mode = clientExecutionModeFromWire(*stored))
            return {role, mode};
    // A Client left without a mode is allowed neither local work nor counted as using a Proxy
    // until a choice is stored.
    if (!namesUpstreamProxy(clientHostFile))
        return {role, std::nullopt};
    // Once stored, the choice no longer depends on the host file, even if that stops naming a
    // Proxy.
    defaults.set(std::string(executionModeDefaultsKey), toWire(ClientExecutionMode::Proxy));
    return {role, ClientExecutionMode::Proxy};
}

const ExecutionMode& ExecutionMode::current()
{
    // The path is the Client's data root whatever the current role is; `settle` ignores it for a
    // Proxy.
    static const ExecutionMode mode = settle(Support::currentMacRole(), Support::userDefaults(),
                                             Support::dataRootFor(MacRole::Client, Platform::AppDirectories::dataHome())
                                                 / "host.json");
    return mode;
}

bool ExecutionMode::localExecutionAllowed() const
{
    return role_ == MacRole::Proxy || storedMode_ == ClientExecutionMode::Local;
}

bool ExecutionMode::clientUsesProxy() const
{
    return role_ == MacRole::Client && storedMode_ == ClientExecutionMode::Proxy;
}

void ExecutionMode::requireLocalExecution() const
{
    if (!localExecutionAllowed())
        throw localExecutionDisabled();
}

AmbrelProtocol::RPCErrorInfo localExecutionDisabled()
{
    return {AmbrelProtocol::RPCErrorInfo::Code::Unavailable,
            "Local execution is disabled. Select Local Agents explicitly to use this Mac, or connect in Proxy mode."};
}

} // namespace Ambrel::Host
