#include "AmbrelProtocol/AlertContent.hpp"

#include "Foundation/JSONCoding.hpp"

#include <nlohmann/json.hpp>

namespace AmbrelProtocol {

using Foundation::readOptional;
using Foundation::readRequired;
using Foundation::writeOptional;
using Foundation::writeRequired;

void to_json(nlohmann::json& json, const AlertContent& alert)
{
    json = nlohmann::json::object();
    writeRequired(json, "title", alert.title);
    writeRequired(json, "body", alert.body);
    writeOptional(json, "sessionId", alert.sessionId);
    writeOptional(json, "approvalId", alert.approvalId);
    writeOptional(json, "allowOptionId", alert.allowOptionId);
    writeOptional(json, "rejectOptionId", alert.rejectOptionId);
}

void from_json(const nlohmann::json& json, AlertContent& alert)
{
    readRequired(json, "title", alert.title);
    readRequired(json, "body", alert.body);
    readOptional(json, "sessionId", alert.sessionId);
    readOptional(json, "approvalId", alert.approvalId);
    readOptional(json, "allowOptionId", alert.allowOptionId);
    readOptional(json, "rejectOptionId", alert.rejectOptionId);
}

} // namespace AmbrelProtocol
