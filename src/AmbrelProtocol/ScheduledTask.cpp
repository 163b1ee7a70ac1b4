/*
 * Maps a scheduled task to its wire keys; a task without any run times or last session still
 * reads.
 */
#include "AmbrelProtocol/ScheduledTask.hpp"

#include "Foundation/FieldIO.hpp"

namespace AmbrelProtocol {

void mapping(Foundation::FieldIO& io, ScheduledTask& task)
{
    // The key must be present even for a new task, which sends it empty.
    io.required("id", task.id);
    io.required("projectId", task.projectId);
    io.required("agentId", task.agentId);
    io.required("prompt", task.prompt);
    io.required("cron", task.cron);
    io.required("enabled", task.enabled);
    io.optional("lastRunAt", task.lastRunAt);
    io.optional("nextRunAt", task.nextRunAt);
    io.optional("lastSessionId", task.lastSessionId);
}

} // namespace AmbrelProtocol
