#pragma once

#include "Ambrel/UIModels/Chat/AgentSettingsKeys.hpp"
#include "Ambrel/UIModels/Chat/SessionSettingsViewModel.hpp"

#include <functional>
#include <optional>
#include <string>

namespace Platform {
class UserDefaults;
}

namespace Ambrel::UI {

// How a settings change reaches a session: this computer's loaded session, or a request
// through the Proxy when `remote`. Each call returns at once; `done` runs later on the
// caller's thread, and not at all once the caller is gone.
class SessionSettingsPort {
public:
    struct Outcome {
        // Local only: no loaded session has the id, and nothing was sent.
        bool notLoaded = false;
        // The callee's sentence when the change failed.
        std::optional<std::string> error;
    };
    using Done = std::function<void(Outcome)>;

    virtual ~SessionSettingsPort() = default;
    // The session's configuration option: its setConfigOption, or "session.setConfig".
    virtual void setConfigOption(
        const std::string& sessionId, bool remote, const std::string& configId, const std::string& value, Done done)
        = 0;
    // The mode or model of a session that offers no setting for it: its setMode or setModel,
    // or "session.setMode" or "session.setModel".
    virtual void setOption(
        const std::string& sessionId, bool remote, SessionOptionMethod method, const std::string& value, Done done)
        = 0;
};

// Applies the choices made in an open session's settings menus. A change that the session (or
// the Proxy) accepts is remembered for new sessions of the agent, with the agent as the last
// one chosen in the place's scope; a local session that is not loaded only remembers. A
// failure reaches `onError` with the callee's sentence and writes nothing. A mode or model
// chosen from the fallback menus is never remembered.
class SessionSettingsChanges {
public:
    struct Target {
        std::string sessionId;
        std::string agentId;
        bool remote = false;
        // Read as the change is made; names the Proxy's memory scope.
        std::optional<AmbrelClient::Pairing> upstreamProxyPairing;
    };

    static constexpr const char* sessionUnavailable = "Session is no longer available.";

    SessionSettingsChanges(
        SessionSettingsPort& port, Platform::UserDefaults& defaults, std::function<void(const std::string&)> onError);

    void applySetting(const Target& target, const std::string& settingId, const std::string& value);
    void applyFallbackChoice(const Target& target, SessionOptionMethod method, const std::string& value);

private:
    SessionSettingsPort& port_;
    Platform::UserDefaults& defaults_;
    std::function<void(const std::string&)> onError_;
};

} // namespace Ambrel::UI
