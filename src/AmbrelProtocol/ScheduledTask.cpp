#include "AmbrelProtocol/ScheduledTask.hpp"

#include "Foundation/JSONCoding.hpp"

#include <nlohmann/json.hpp>

namespace AmbrelProtocol {

using Foundation::readOptional;
using Foundation::readRequired;
using Foundation::writeOptional;
using Foundation::writeRequired;

void to_json(nlohmann::json& json, const ScheduledTask& task)
{
    json = nlohmann::json::object();
    writeRequired(json, "id", task.id);
    writeRequired(json, "projectId", task.projectId);
    writeRequired(json, "agentId", task.agentId);
    writeRequired(json, "prompt", task.prompt);
    writeRequired(json, "cron", task.cron);
    writeRequired(json, "enabled", task.enabled);
    writeOptional(json, "lastRunAt", task.lastRunAt);
    writeOptional(json, "nextRunAt", task.nextRunAt);
    writeOptional(json, "lastSessionId", task.lastSessionId);
}

void from_json(const nlohmann::json& json, ScheduledTask& task)
{
    readRequired(json, "id", task.id);
    readRequired(json, "projectId", task.projectId);
    readRequired(json, "agentId", task.agentId);
    readRequired(json, "prompt", task.prompt);
    readRequired(json, "cron", task.cron);
    readRequired(json, "enabled", task.enabled);
    readOptional(json, "lastRunAt", task.lastRunAt);
    readOptional(json, "nextRunAt", task.nextRunAt);
    readOptional(json, "lastSessionId", task.lastSessionId);
}

} // namespace AmbrelProtocol
