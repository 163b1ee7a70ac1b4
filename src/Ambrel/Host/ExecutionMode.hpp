#pragma once

#include "AmbrelProtocol/MacRole.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Platform {
class UserDefaults;
}

namespace Ambrel::Host {

// How a Client runs its work: on this computer, or all of it on its paired Proxy.
enum class ClientExecutionMode { Local, Proxy };

std::string toWire(ClientExecutionMode mode);
// Exactly "local" or "proxy".
std::optional<ClientExecutionMode> clientExecutionModeFromWire(std::string_view text);

// The user default that stores the Client's chosen mode.
inline constexpr std::string_view executionModeDefaultsKey = "AmbrelClientExecutionMode";

// The role and stored mode of a process, and what they allow. A Proxy always runs work
// itself; a Client only once the user chose local agents.
class ExecutionMode {
public:
    ExecutionMode(AmbrelProtocol::MacRole role, std::optional<ClientExecutionMode> storedMode);

    // Reads the stored mode of a Client from the defaults. Without a valid one, a Client whose
    // host configuration at `clientHostFile` names an upstream Proxy is moved to the Proxy
    // mode, which is stored. A Proxy reads neither.
    static ExecutionMode settle(AmbrelProtocol::MacRole role, Platform::UserDefaults& defaults,
                                const std::filesystem::path& clientHostFile);
    // This process's mode, settled on first use and fixed after.
    static const ExecutionMode& current();

    AmbrelProtocol::MacRole role() const { return role_; }
    std::optional<ClientExecutionMode> storedMode() const { return storedMode_; }

    bool localExecutionAllowed() const;
    bool clientUsesProxy() const;
    // Throws `localExecutionDisabled()` unless local execution is allowed.
    void requireLocalExecution() const;

private:
    AmbrelProtocol::MacRole role_;
    std::optional<ClientExecutionMode> storedMode_;
};

// The error of work refused because this computer does not run work itself.
AmbrelProtocol::RPCErrorInfo localExecutionDisabled();

} // namespace Ambrel::Host
