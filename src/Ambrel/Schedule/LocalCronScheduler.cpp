#include "Ambrel/Schedule/LocalCronScheduler.hpp"

#include "Ambrel/Schedule/CronExpression.hpp"
#include "Ambrel/Support/DataRoot.hpp"
#include "Ambrel/Support/Loggers.hpp"
#include "Ambrel/Support/SharedJSON.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UUIDText.hpp"
#include "Platform/StateFileAside.hpp"
#include "Platform/UserFacingError.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <system_error>
#include <utility>

namespace Ambrel::Schedule {

namespace {

using AmbrelProtocol::ScheduledTask;

// The absolute minute of an instant, the same in every time zone.
std::int64_t absoluteMinute(Foundation::Date instant)
{
    return static_cast<std::int64_t>(std::floor(instant.secondsSince1970 / 60.0));
}

// The local wall-clock fields of an instant's minute.
std::tm localMinuteFields(Foundation::Date instant)
{
    const auto time = static_cast<std::time_t>(absoluteMinute(instant) * 60);
    std::tm fields{};
    ::localtime_r(&time, &fields);
    fields.tm_sec = 0;
    return fields;
}

bool sameLocalMinute(const std::tm& first, const std::tm& second)
{
    return first.tm_year == second.tm_year && first.tm_mon == second.tm_mon && first.tm_mday == second.tm_mday
        && first.tm_hour == second.tm_hour && first.tm_min == second.tm_min;
}

// The wait from `now` to half a second after the next minute boundary, counted from whole
// seconds so that it lands 0.5 to 1.5 s after the boundary.
std::chrono::nanoseconds untilNextMinute(Foundation::Date now)
{
    ::tzset();
    const auto time = static_cast<std::time_t>(std::floor(now.secondsSince1970));
    std::tm fields{};
    ::localtime_r(&time, &fields);
    const int seconds = std::clamp(fields.tm_sec, 0, 59);
    return std::chrono::milliseconds((60 - seconds) * 1000 + 500);
}

} // namespace

LocalCronScheduler::LocalCronScheduler(asio::any_io_executor executor, std::filesystem::path file, Fire fire,
    WallClock now, std::shared_ptr<Platform::WaitClock> sleeper)
    : strand_(asio::make_strand(std::move(executor)))
    , file_(std::move(file))
    , fire_(std::move(fire))
    , now_(std::move(now))
    , sleeper_(std::move(sleeper))
{
    load();
}

LocalCronScheduler::~LocalCronScheduler()
{
    // The timer belongs to the strand; the loop finds the scheduler gone when it wakes.
    if (timer_)
        asio::post(strand_, [timer = timer_] { timer->cancel(); });
}

std::filesystem::path LocalCronScheduler::standardFile()
{
    return Support::appDataRoot() / "cron.json";
}

void LocalCronScheduler::load()
{
    const auto text = Support::readStateFileText(file_);
    if (!text)
        return;
    try {
        tasks_ = Support::sharedJSONDecode<std::vector<ScheduledTask>>(*text);
    } catch (const Foundation::DecodeError& error) {
        Support::logDecodeFailure(file_, error);
        fileIsCorrupt_ = true;
    }
}

bool LocalCronScheduler::setDamagedFileAside()
{
    // Keeps the tasks the user may still want out of the way of the list that replaces them.
    if (fileIsCorrupt_
        && !Platform::setFileAside(file_, "Failed to decode " + file_.filename().string(), Support::appLogger()))
        return false;
    fileIsCorrupt_ = false;
    return true;
}

void LocalCronScheduler::write()
{
    if (setDamagedFileAside())
        Support::writeJSON(tasks_, file_);
    // Otherwise the run times are kept in memory only.
}

void LocalCronScheduler::commit(std::vector<ScheduledTask> tasks)
{
    // Saved first: a change that cannot be kept is refused and leaves the list as it was.
    if (!setDamagedFileAside())
        throw Platform::UserFacingError("The change could not be saved on this computer.");
    Support::writeJSONOrRefuse(tasks, file_);
    tasks_ = std::move(tasks);
}

std::optional<Foundation::Date> LocalCronScheduler::nextRun(const ScheduledTask& task, Foundation::Date now) const
{
    if (!task.enabled)
        return std::nullopt;
    try {
        return CronExpression::parse(task.cron).nextFire(now);
    } catch (const AmbrelProtocol::RPCErrorInfo&) {
        return std::nullopt;
    }
}

void LocalCronScheduler::refreshNextRuns()
{
    const auto now = now_();
    for (auto& task : tasks_)
        task.nextRunAt = nextRun(task, now);
}

asio::awaitable<std::vector<ScheduledTask>> LocalCronScheduler::tasks()
{
    const auto self = shared_from_this();
    auto work = tasksHere();
    co_return co_await Platform::onStrand(strand_, std::move(work));
}

asio::awaitable<std::vector<ScheduledTask>> LocalCronScheduler::tasksHere()
{
    co_return tasks_;
}

asio::awaitable<ScheduledTask> LocalCronScheduler::save(ScheduledTask task)
{
    const auto self = shared_from_this();
    auto work = saveHere(std::move(task));
    co_return co_await Platform::onStrand(strand_, std::move(work));
}

asio::awaitable<ScheduledTask> LocalCronScheduler::saveHere(ScheduledTask task)
{
    const auto expression = CronExpression::parse(task.cron);
    if (task.id.empty())
        task.id = Foundation::newUUIDText();
    task.nextRunAt = task.enabled ? expression.nextFire(now_()) : std::nullopt;
    auto tasks = tasks_;
    const auto same
        = std::find_if(tasks.begin(), tasks.end(), [&task](const ScheduledTask& stored) { return stored.id == task.id; });
    if (same != tasks.end())
        *same = task;
    else
        tasks.push_back(task);
    commit(std::move(tasks));
    co_return task;
}

asio::awaitable<void> LocalCronScheduler::deleteTask(std::string id)
{
    const auto self = shared_from_this();
    auto work = deleteHere(std::move(id));
    co_await Platform::onStrand(strand_, std::move(work));
}

asio::awaitable<void> LocalCronScheduler::deleteHere(std::string id)
{
    auto tasks = tasks_;
    std::erase_if(tasks, [&id](const ScheduledTask& task) { return task.id == id; });
    commit(std::move(tasks));
    co_return;
}

asio::awaitable<void> LocalCronScheduler::start()
{
    const auto self = shared_from_this();
    auto work = startHere();
    co_await Platform::onStrand(strand_, std::move(work));
}

asio::awaitable<void> LocalCronScheduler::startHere()
{
    if (timer_)
        co_return;
    refreshNextRuns();
    timer_ = sleeper_->makeTimer(strand_);
    asio::co_spawn(strand_, minuteLoop(weak_from_this(), timer_, now_),
        Platform::logFailure(Support::appLogger(), "Cron minute loop"));
}

void LocalCronScheduler::stop()
{
    asio::post(strand_, [weak = weak_from_this()] {
        if (const auto self = weak.lock(); self && self->timer_)
            self->timer_->cancel();
    });
}

asio::awaitable<void> LocalCronScheduler::minuteLoop(
    std::weak_ptr<LocalCronScheduler> weak, std::shared_ptr<Platform::WaitTimer> timer, WallClock now)
{
    for (;;) {
        const bool elapsed = co_await timer->wait(untilNextMinute(now()));
        // A stop during the sleep still brings one last tick.
        if (const auto self = weak.lock())
            co_await self->tick(now());
        else
            co_return;
        if (!elapsed)
            co_return;
    }
}

bool LocalCronScheduler::isDue(const ScheduledTask& task, Foundation::Date now) const
{
    if (!task.enabled)
        return false;
    try {
        if (!CronExpression::parse(task.cron).matches(now))
            return false;
    } catch (const AmbrelProtocol::RPCErrorInfo&) {
        return false;
    }
    if (!task.lastRunAt)
        return true;
    // At most once per minute, also after a slow tick or a clock stepped back; and once per
    // local time when clocks go back and a wall-clock minute comes round twice.
    return absoluteMinute(now) > absoluteMinute(*task.lastRunAt)
        && !sameLocalMinute(localMinuteFields(now), localMinuteFields(*task.lastRunAt));
}

asio::awaitable<void> LocalCronScheduler::tick(Foundation::Date now)
{
    const auto self = shared_from_this();
    auto work = tickHere(now);
    co_await Platform::onStrand(strand_, std::move(work));
}

asio::awaitable<void> LocalCronScheduler::tickHere(Foundation::Date now)
{
    std::vector<std::string> ids;
    for (const auto& task : tasks_)
        ids.push_back(task.id);
    for (const auto& id : ids)
        co_await fireTask(id, now);
    write();
}

// The list may change while `fire` runs, so the task is looked up by id before and after it.
asio::awaitable<void> LocalCronScheduler::fireTask(const std::string& id, Foundation::Date now)
{
    const auto byId = [&id](const ScheduledTask& task) { return task.id == id; };
    auto found = std::find_if(tasks_.begin(), tasks_.end(), byId);
    if (found == tasks_.end() || !isDue(*found, now))
        co_return;
    found->lastRunAt = now;
    found->nextRunAt = nextRun(*found, now);
    ScheduledTask fired = *found;
    const auto sessionId = co_await fire_(std::move(fired));
    found = std::find_if(tasks_.begin(), tasks_.end(), byId);
    if (sessionId && found != tasks_.end() && found->lastRunAt == now)
        found->lastSessionId = sessionId;
}

} // namespace Ambrel::Schedule
