#pragma once

#include "Ambrel/Schedule/CronScheduler.hpp"
#include "Foundation/Date.hpp"
#include "Platform/WaitClock.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Ambrel::Schedule {

// The scheduler of this computer: keeps the tasks in its file, wakes just after every minute
// boundary and fires each enabled task whose expression selects that minute. All state lives on
// the strand; the public members enter it themselves.
class LocalCronScheduler final : public CronScheduler, public std::enable_shared_from_this<LocalCronScheduler> {
public:
    // Starts a session for the task and answers its identifier, or none when it started none.
    using Fire = std::function<asio::awaitable<std::optional<std::string>>(AmbrelProtocol::ScheduledTask)>;
    using WallClock = std::function<Foundation::Date()>;

    // Reads the tasks from `file`; the minute loop waits for start(). The loop sleeps on
    // `sleeper`, which should keep counting while the machine is suspended.
    LocalCronScheduler(asio::any_io_executor executor, std::filesystem::path file, Fire fire,
        WallClock now = Foundation::Date::now, std::shared_ptr<Platform::WaitClock> sleeper = Platform::bootWaitClock());
    ~LocalCronScheduler() override;
    LocalCronScheduler(const LocalCronScheduler&) = delete;
    LocalCronScheduler& operator=(const LocalCronScheduler&) = delete;

    // "cron.json" in the data root.
    static std::filesystem::path standardFile();

    const Platform::Strand& strand() const override { return strand_; }
    asio::awaitable<std::vector<AmbrelProtocol::ScheduledTask>> tasks() override;
    asio::awaitable<AmbrelProtocol::ScheduledTask> save(AmbrelProtocol::ScheduledTask task) override;
    asio::awaitable<void> deleteTask(std::string id) override;

    // Sets every task's next run and starts the minute loop; later calls do nothing.
    asio::awaitable<void> start() override;
    // Ends the minute loop after one last tick.
    void stop();

    // Examines every task for the instant and writes the file.
    asio::awaitable<void> tick(Foundation::Date now);

private:
    asio::awaitable<std::vector<AmbrelProtocol::ScheduledTask>> tasksHere();
    asio::awaitable<AmbrelProtocol::ScheduledTask> saveHere(AmbrelProtocol::ScheduledTask task);
    asio::awaitable<void> deleteHere(std::string id);
    asio::awaitable<void> startHere();
    asio::awaitable<void> tickHere(Foundation::Date now);
    void load();
    void refreshNextRuns();
    bool setDamagedFileAside();
    void write();
    // Writes the list, then takes it; throws Platform::UserFacingError when it cannot be written.
    void commit(std::vector<AmbrelProtocol::ScheduledTask> tasks);
    std::optional<Foundation::Date> nextRun(const AmbrelProtocol::ScheduledTask& task, Foundation::Date now) const;
    bool isDue(const AmbrelProtocol::ScheduledTask& task, Foundation::Date now) const;
    asio::awaitable<void> fireTask(const std::string& id, Foundation::Date now);
    static asio::awaitable<void> minuteLoop(std::weak_ptr<LocalCronScheduler> weak,
        std::shared_ptr<Platform::WaitTimer> timer, WallClock now);

    const Platform::Strand strand_;
    const std::filesystem::path file_;
    const Fire fire_;
    const WallClock now_;
    const std::shared_ptr<Platform::WaitClock> sleeper_;
    std::vector<AmbrelProtocol::ScheduledTask> tasks_;
    std::shared_ptr<Platform::WaitTimer> timer_;
    // The file did not decode: it is set aside before the first write.
    bool fileIsCorrupt_ = false;
};

} // namespace Ambrel::Schedule
