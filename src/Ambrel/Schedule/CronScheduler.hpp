#pragma once

#include "AmbrelProtocol/ScheduledTask.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

namespace Ambrel::Schedule {

// The scheduled prompts, kept in "cron.json" in the data root. Runs on `strand()`.
class CronScheduler {
public:
    virtual ~CronScheduler() = default;

    virtual const Platform::Strand& strand() const = 0;

    virtual asio::awaitable<std::vector<AmbrelProtocol::ScheduledTask>> tasks() = 0;

    // Stores the task and answers it as stored: an empty id becomes a new lower-case UUID, the
    // next run is set while enabled and cleared otherwise, a task with the same id is replaced.
    // Throws RPCErrorInfo (invalid) for a cron expression that does not read, and
    // Platform::UserFacingError, the list unchanged, when the file cannot be written.
    virtual asio::awaitable<AmbrelProtocol::ScheduledTask> save(AmbrelProtocol::ScheduledTask task) = 0;

    // Removes the task with that id and writes the file, or throws as `save` does.
    virtual asio::awaitable<void> deleteTask(std::string id) = 0;

    // Begins firing due tasks; later calls do nothing.
    virtual asio::awaitable<void> start() = 0;
};

} // namespace Ambrel::Schedule
