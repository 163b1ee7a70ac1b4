/*
 * Sends a settings choice through the port and, once the outcome arrives, either reports the error
 * or stores the choice as a default for later sessions. Settings with a real id take the path that
 * remembers; the fallback mode and model choices only report.
 */
#include "Ambrel/UIModels/Chat/SessionSettingsChanges.hpp"

#include "Ambrel/Store/AgentSettingsMemory.hpp"

namespace Ambrel::UI {

namespace {

void rememberChange(Platform::UserDefaults& defaults, const SessionSettingsChanges::Target& target,
    const std::string& settingId, const std::string& value)
{
    // The keys come from the target copied when the change was made, so a pairing that changes
    // before the outcome lands does not redirect the write.
    const auto keys = AgentSettingsKeys::make(target.remote, target.upstreamProxyPairing, target.agentId);
    Store::rememberLastSelectedAgent(defaults, target.agentId, keys.scope);
    Store::rememberAgentSetting(defaults, keys.memoryKey, settingId, value);
}

} // namespace

SessionSettingsChanges::SessionSettingsChanges(
    SessionSettingsPort& port, Platform::UserDefaults& defaults, std::function<void(const std::string&)> onError)
    : port_(port)
    , defaults_(defaults)
    , onError_(std::move(onError))
{
}

// The callback holds the defaults by reference, so they must outlive a pending change; the rest is
// copied.
void SessionSettingsChanges::applySetting(const Target& target, const std::string& settingId, const std::string& value)
{
    // The outcome may land after this object is gone; it keeps what it needs.
    port_.setConfigOption(target.sessionId, target.remote, settingId, value,
        [&defaults = defaults_, onError = onError_, target, settingId, value](SessionSettingsPort::Outcome outcome) {
            // Only an error stops the write: an outcome that is merely `notLoaded` falls through
            // and is remembered.
            if (outcome.error) {
                if (onError)
                    onError(*outcome.error);
                return;
            }
            rememberChange(defaults, target, settingId, value);
        });
}

void SessionSettingsChanges::applyFallbackChoice(
    const Target& target, SessionOptionMethod method, const std::string& value)
{
    port_.setOption(
        target.sessionId, target.remote, method, value, [onError = onError_](SessionSettingsPort::Outcome outcome) {
            // Calling an empty std::function would throw.
            if (!onError)
                return;
            if (outcome.error)
                onError(*outcome.error);
            else if (outcome.notLoaded)
                onError(sessionUnavailable);
        });
}

} // namespace Ambrel::UI
