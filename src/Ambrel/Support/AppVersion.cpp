/*
 * Builds the version text from the build settings. setting turns an empty C string into an absent
 * value, and versionString then fills in the default, so two empty settings give "1.0 (1)".
 */
#include "Ambrel/Support/AppVersion.hpp"

#include "BuildSettings.hpp"

namespace Ambrel::Support {

namespace {
std::optional<std::string> setting(const char* value)
{
    if (value[0] == '\0')
        return std::nullopt;
    return std::string(value);
}
} // namespace

std::string versionString(const std::optional<std::string>& shortVersion, const std::optional<std::string>& build)
{
    return shortVersion.value_or("1.0") + " (" + build.value_or("1") + ")";
}

std::string appVersionString()
{
    return versionString(setting(BuildSettings::shortVersion), setting(BuildSettings::buildNumber));
}

} // namespace Ambrel::Support
