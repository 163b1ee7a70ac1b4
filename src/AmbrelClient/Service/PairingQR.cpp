#include "AmbrelClient/Service/PairingQR.hpp"

#include "Ambrel/Support/QueryItems.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/ci_string.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace AmbrelClient {

namespace urls = boost::urls;

namespace {

constexpr std::string_view linkScheme = "ambrel";
constexpr std::string_view linkHost = "pair";
constexpr std::string_view linkVersion = "1";

// What a value keeps unencoded: never "+", which many readers take for a space.
constexpr auto plainValueChars = urls::unreserved_chars + ':' + '/';

// An absolute URI, or absent. Boost.URL 1.81 reads a host that begins like an IPv4 address
// ("127.0.0.1.evil.example") as that address and leaves the rest as a path that does not begin
// with "/", which a URI after an authority cannot have; such a reading is refused, since it
// names another host than the text does and breaks later operations on the URL.
std::optional<urls::url_view> parsedURI(std::string_view text)
{
    const auto parsed = urls::parse_uri(text);
    if (!parsed)
        return std::nullopt;
    const auto path = parsed->encoded_path();
    if (parsed->has_authority() && !path.empty() && path.front() != '/')
        return std::nullopt;
    return *parsed;
}

bool isLoopbackAddress(const urls::url_view& address)
{
    switch (address.host_type()) {
    case urls::host_type::ipv4:
        return address.host_ipv4_address().is_loopback();
    case urls::host_type::ipv6:
        return address.host_ipv6_address().is_loopback();
    case urls::host_type::name:
        return urls::grammar::ci_is_equal(address.host(), std::string_view("localhost"));
    case urls::host_type::none:
    case urls::host_type::ipvfuture:
        return false;
    }
    return false;
}

// An absolute address with a host and no user information, over https, or over http to this
// machine alone.
std::optional<urls::url> serviceAddress(std::string_view text)
{
    const auto parsed = parsedURI(text);
    if (!parsed || parsed->host_type() == urls::host_type::none || parsed->encoded_host().empty()
        || parsed->has_userinfo())
        return std::nullopt;
    const bool allowed = parsed->scheme_id() == urls::scheme::https
        || (parsed->scheme_id() == urls::scheme::http && isLoopbackAddress(*parsed));
    if (!allowed)
        return std::nullopt;
    return urls::url(*parsed);
}

std::uint16_t effectivePort(const urls::url_view& address)
{
    if (address.has_port())
        return address.port_number();
    if (address.scheme_id() == urls::scheme::https)
        return 443;
    if (address.scheme_id() == urls::scheme::http)
        return 80;
    return 0;
}

} // namespace

urls::url PairingQR::url() const
{
    const std::array<std::pair<std::string_view, std::string_view>, 5> items{{
        {"v", linkVersion},
        {"s", server.buffer()},
        {"m", macDeviceId},
        {"o", offerToken},
        {"k", macAgreementKey},
    }};
    std::string query;
    for (const auto& [name, value] : items) {
        if (!query.empty())
            query += '&';
        query += std::string(name) + '=' + urls::encode(value, plainValueChars);
    }
    urls::url link;
    link.set_scheme(linkScheme);
    link.set_encoded_host(linkHost);
    link.set_encoded_query(query);
    return link;
}

std::optional<PairingQR> PairingQR::fromURL(std::string_view link)
{
    const auto parsed = parsedURI(link);
    if (!parsed || parsed->scheme() != linkScheme || parsed->encoded_host() != linkHost || !parsed->has_query())
        return std::nullopt;
    const auto params = parsed->encoded_query();
    if (Ambrel::Support::firstQueryValue(params, "v") != linkVersion)
        return std::nullopt;
    const auto server = Ambrel::Support::firstQueryValue(params, "s");
    auto address = server ? serviceAddress(*server) : std::nullopt;
    auto macDeviceId = Ambrel::Support::firstQueryValue(params, "m");
    auto offerToken = Ambrel::Support::firstQueryValue(params, "o");
    auto macAgreementKey = Ambrel::Support::firstQueryValue(params, "k");
    if (!address || !macDeviceId || !offerToken || !macAgreementKey)
        return std::nullopt;
    return PairingQR{std::move(*address), std::move(*macDeviceId), std::move(*offerToken), std::move(*macAgreementKey)};
}

bool PairingQR::isForService(urls::url_view configured) const
{
    // Decodes needless escapes in the hosts, such as "%61" for "a".
    urls::url ours = server;
    urls::url theirs(configured);
    ours.normalize_authority();
    theirs.normalize_authority();
    return urls::grammar::ci_is_equal(ours.scheme(), theirs.scheme())
        && urls::grammar::ci_is_equal(ours.encoded_host(), theirs.encoded_host())
        && effectivePort(ours) == effectivePort(theirs);
}

} // namespace AmbrelClient
