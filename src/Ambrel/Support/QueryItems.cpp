/*
 * Finds one query item by cutting the encoded text at "&" and "=" first and decoding the pieces
 * afterwards, so an escaped "%26" or "%3D" stays inside its name or value.
 */
#include "Ambrel/Support/QueryItems.hpp"

#include <boost/url/pct_string_view.hpp>

#include <algorithm>

namespace Ambrel::Support {

namespace {

// Percent-decodes one part of the query, "+" standing for itself; absent when an escape is bad.
std::optional<std::string> decodedPart(std::string_view part)
{
    const auto escaped = boost::urls::make_pct_string_view(part);
    if (!escaped)
        return std::nullopt;
    return escaped->decode(boost::urls::encoding_opts(false));
}

} // namespace

std::optional<std::string> firstQueryValue(std::string_view encodedQuery, std::string_view name)
{
    std::string_view query = encodedQuery;
    while (true) {
        const auto end = std::min(query.find('&'), query.size());
        const auto item = query.substr(0, end);
        const auto equals = item.find('=');
        // A name with a bad escape decodes to nothing and so equals no name; the search moves on
        // to the next item.
        if (decodedPart(item.substr(0, equals)) == name) {
            if (equals == std::string_view::npos)
                return std::nullopt;
            return decodedPart(item.substr(equals + 1));
        }
        // For "a=1&b", `end` is 3 of 5, then 1 of 1, which stops the loop.
        if (end == query.size())
            return std::nullopt;
        query.remove_prefix(end + 1);
    }
}

} // namespace Ambrel::Support
