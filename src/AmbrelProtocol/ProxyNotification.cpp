#include "AmbrelProtocol/ProxyNotification.hpp"

#include "Foundation/JSONCoding.hpp"

namespace AmbrelProtocol {

using Foundation::readOptional;
using Foundation::readRequired;
using Foundation::writeOptional;
using Foundation::writeRequired;

void to_json(nlohmann::json& json, const ProxyNotification& notification)
{
    json = nlohmann::json::object();
    writeRequired(json, "category", notification.category);
    writeRequired(json, "alert", notification.alert);
    writeOptional(json, "collapseID", notification.collapseID);
    writeOptional(json, "threadID", notification.threadID);
}

void from_json(const nlohmann::json& json, ProxyNotification& notification)
{
    readRequired(json, "category", notification.category);
    readRequired(json, "alert", notification.alert);
    readOptional(json, "collapseID", notification.collapseID);
    readOptional(json, "threadID", notification.threadID);
}

} // namespace AmbrelProtocol
