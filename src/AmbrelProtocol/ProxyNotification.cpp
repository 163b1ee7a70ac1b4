/*
 * Maps a relayed notification to its wire fields; category and alert are required, while the two
 * grouping keys may be absent.
 */
#include "AmbrelProtocol/ProxyNotification.hpp"

#include "Foundation/FieldIO.hpp"

namespace AmbrelProtocol {

void mapping(Foundation::FieldIO& io, ProxyNotification& notification)
{
    io.required("category", notification.category);
    io.required("alert", notification.alert);
    io.optional("collapseID", notification.collapseID);
    io.optional("threadID", notification.threadID);
}

} // namespace AmbrelProtocol
