#pragma once

#include "Ambrel/Sync/ProjectSyncTexts.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

// The openings of the remote task workflow's failures that are not the project sync's own: a
// message or an edit that the Proxy may or may not have received. A sync retry cannot mend them.
namespace Ambrel::App::RemoteTaskTexts {

inline constexpr std::string_view deliveryUnconfirmed
    = "Could not confirm task delivery or status. Check the conversation on Proxy before sending again. ";
inline constexpr std::string_view editUnconfirmed = "Could not confirm the edit. Refresh the conversation before "
                                                    "another action. It will not be sent again automatically. ";

// The error of a held message: the reason, then that it waits on this Client for the Proxy.
inline std::string held(std::string reason)
{
    if (!reason.empty() && reason.back() != '.')
        reason += '.';
    return reason + " Your message is kept here and is sent once the Proxy is back; nothing was sent yet.";
}
// The error of a message held by a failed sync: the reason's first line, then that the message
// goes once a sync of its project succeeds, then the reason's other lines (a list of files).
inline std::string heldUntilSynced(std::string reason)
{
    const auto lineEnd = reason.find('\n');
    std::string first = reason.substr(0, lineEnd);
    if (!first.empty() && first.back() != '.')
        first += '.';
    return first + " Your message is kept and sent once sync succeeds."
        + (lineEnd == std::string::npos ? std::string() : reason.substr(lineEnd));
}
// Why a message was kept without trying: the Proxy's record is gone, with the relay or the Proxy.
inline constexpr std::string_view notConnected = "Proxy is not connected";
// A message kept on disk when the program stopped, before and after its prompt went out.
inline constexpr std::string_view stoppedBeforeSending
    = "Ambrel stopped before this message was sent. It is sent once the Proxy is connected.";
inline constexpr std::string_view stoppedUnconfirmed = "Ambrel stopped before the Proxy confirmed this message. "
                                                       "Check the conversation on Proxy before sending again.";

// Whether the Proxy refused a sync because another sync of the project still runs there, as
// one of a Client that stopped during it does until it ends.
inline bool isProxySyncInProgress(bool unavailable, std::string_view message)
{
    return unavailable && message.starts_with("Project synchronization is in progress.");
}

// Whether an error of the relay, the hub or the Proxy's gateway says the way to the Proxy is
// gone for now; `unavailable` is whether its code says that it may come back.
inline bool isLostConnection(bool unavailable, std::string_view message)
{
    if (!unavailable)
        return false;
    for (const std::string_view lost : {"Connection lost", "Connection closed", "Proxy connection closed.",
             "The Mac didn't answer in time", Sync::ProjectSyncTexts::proxyDisconnected,
             "Proxy is not connected. Local execution is disabled.",
             "Remote Proxy is not connected. Local execution is disabled."})
        if (message.starts_with(lost))
            return true;
    return false;
}

inline bool isUnconfirmedDelivery(std::string_view error)
{
    return error.starts_with(deliveryUnconfirmed) || error.starts_with(editUnconfirmed);
}

} // namespace Ambrel::App::RemoteTaskTexts
