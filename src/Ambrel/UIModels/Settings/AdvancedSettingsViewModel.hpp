#pragma once

#include "Ambrel/Host/ExecutionMode.hpp"

#include <boost/url/url.hpp>

#include <optional>
#include <string>

namespace Ambrel::UI {

// The Advanced page's rules.
struct AdvancedSettingsViewModel {
    // What the page opens with: the Proxy's environment setup, the note of a Client that works
    // through its Proxy, or nothing.
    enum class Environment { ProxySetup, RemoteNote, None };

    Environment environment = Environment::None;
    // "Switch server" waits for text that differs, character by character, from the address in use.
    bool switchEnabled = false;
    bool operator==(const AdvancedSettingsViewModel&) const = default;

    static AdvancedSettingsViewModel make(
        const Host::ExecutionMode& mode, const std::string& server, const std::string& addressInUse);

    // The service address in use as text, as the pages show and compare it.
    static std::string addressInUse();
    // The address to switch to: the text as typed, when it parses as an http or https URL with
    // a host; otherwise the field says so and nothing switches.
    static std::optional<boost::urls::url> switchTarget(const std::string& server);
    static constexpr const char* invalidServerText
        = "Enter the server\u2019s address with http:// or https://, such as https://ambrel.example.com.";
};

} // namespace Ambrel::UI
