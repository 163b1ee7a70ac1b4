/*
 * Joins a legal page's name to the service's address once its scheme has been checked.
 */
#include "Ambrel/UIModels/MenuBar/LegalLinks.hpp"

#include "AmbrelClient/Service/APIClient.hpp"

namespace Ambrel::UI {

std::optional<std::string> legalPageURL(boost::urls::url_view serviceBase, std::string_view page)
{
    // The scheme is recognized in either letter case, so "HTTPS:" passes, while an address without
    // a scheme is refused.
    const auto scheme = serviceBase.scheme_id();
    if (scheme != boost::urls::scheme::http && scheme != boost::urls::scheme::https)
        return std::nullopt;
    return std::string(AmbrelClient::appendingPath(boost::urls::url(serviceBase), page).buffer());
}

} // namespace Ambrel::UI
