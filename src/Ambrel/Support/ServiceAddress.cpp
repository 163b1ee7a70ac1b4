/*
 * Chooses the service's base address by trying the user default, then the build setting, then a
 * fixed local address, so callers get a URL even when both settings are unusable.
 */
#include "Ambrel/Support/ServiceAddress.hpp"

#include "Ambrel/Support/StandardDefaults.hpp"
#include "BuildSettings.hpp"

#include <boost/url/parse.hpp>

namespace Ambrel::Support {

namespace {

constexpr std::string_view defaultServerURL = "http://127.0.0.1:8790";

std::optional<boost::urls::url> parsedURL(std::string_view text)
{
    if (text.empty())
        return std::nullopt; // An empty text names no address at all.
    auto parsed = boost::urls::parse_uri_reference(text);
    if (!parsed)
        return std::nullopt;
    // The parse result only views `text`; this copy owns its characters.
    return boost::urls::url(*parsed);
}

} // namespace

boost::urls::url serverBaseURLFrom(const std::optional<std::string>& userDefault, std::string_view buildSetting)
{
    if (userDefault) {
        if (auto url = parsedURL(*userDefault))
            return *url;
    }
    // "localhost" alone parses as a relative path with no host, so it falls through to the local
    // address.
    if (auto url = parsedURL(buildSetting); url && !url->encoded_host().empty())
        return *url;
    return boost::urls::url(defaultServerURL);
}

boost::urls::url serverBaseURL()
{
    return serverBaseURLFrom(userDefaults().string("serverURL"), BuildSettings::serverURL);
}

} // namespace Ambrel::Support
