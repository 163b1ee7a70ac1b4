/*
 * Resolves an adapter package to one exact version and joins the two as "package@version". A
 * lookup tries the user default first, when a defaults store is given, and then the built-in
 * table. pinnedPackage() goes through the same lookup, so an override changes both results alike.
 */
#include "Ambrel/Agents/AdapterVersions.hpp"

#include "Ambrel/Support/Loggers.hpp"

#include <nlohmann/json.hpp>

#include <regex>

namespace Ambrel::Agents::AdapterVersions {

namespace {

std::optional<std::string> overriddenVersion(std::string_view package, const Platform::UserDefaults& defaults)
{
    const std::optional<nlohmann::json> setting = defaults.value(settingKey);
    // A missing setting, one of the wrong shape or an inexact version gives nothing here, which
    // sends version() on to the built-in table.
    if (!setting || !setting->is_object())
        return std::nullopt;
    const auto found = setting->find(std::string(package));
    if (found == setting->end() || !found->is_string())
        return std::nullopt;
    std::string text = found->get<std::string>();
    if (!isExactVersion(text)) {
        Support::appLogger().warning("Ignoring adapter version \"" + text + "\" for " + std::string(package)
                                     + ": not an exact version");
        return std::nullopt;
    }
    return text;
}

} // namespace

const std::map<std::string, std::string, std::less<>>& builtIn()
{
    static const std::map<std::string, std::string, std::less<>> versions{
        {"@agentclientprotocol/claude-agent-acp", "0.101.0"},
        {"@zed-industries/codex-acp", "0.16.0"},
    };
    return versions;
}

bool isExactVersion(std::string_view text)
{
    // Three numbers without leading zeros, then optional "-" and "+" parts: "1.2.3-beta.1"
    // matches, while "1.2", "01.2.3", "^1.2.3" and "latest" do not. Static, so the pattern is
    // compiled once.
    static const std::regex exact{R"(^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$)"};
    return std::regex_match(text.begin(), text.end(), exact);
}

std::optional<std::string> version(std::string_view package, const Platform::UserDefaults* defaults)
{
    if (defaults) {
        if (auto overridden = overriddenVersion(package, *defaults))
            return overridden;
    }
    const auto found = builtIn().find(package);
    if (found == builtIn().end())
        return std::nullopt;
    return found->second;
}

std::optional<std::string> pinnedPackage(std::string_view package, const Platform::UserDefaults* defaults)
{
    const std::optional<std::string> pinned = version(package, defaults);
    if (!pinned)
        return std::nullopt;
    return std::string(package) + "@" + *pinned;
}

} // namespace Ambrel::Agents::AdapterVersions
