#pragma once

#include <string_view>

// The openings of the remote task workflow's failures that are not the project sync's own: a
// message or an edit that the Proxy may or may not have received. A sync retry cannot mend them.
namespace Ambrel::App::RemoteTaskTexts {

inline constexpr std::string_view deliveryUnconfirmed
    = "Could not confirm task delivery or status. Check the conversation on Proxy before sending again. ";
inline constexpr std::string_view editUnconfirmed = "Could not confirm the edit. Refresh the conversation before "
                                                    "another action. It will not be sent again automatically. ";

inline bool isUnconfirmedDelivery(std::string_view error)
{
    return error.starts_with(deliveryUnconfirmed) || error.starts_with(editUnconfirmed);
}

} // namespace Ambrel::App::RemoteTaskTexts
