/*
 * Formats log lines and sends them to outputs shared by the whole process. Each write builds its
 * complete line first, then holds the sink's mutex while the line goes to standard error and the
 * log file. Changing the log file swaps the descriptor under the same mutex, so no line goes to a
 * descriptor already closed.
 */
#include "Platform/Logger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace Platform {

namespace {

struct LogSink {
    std::mutex mutex;
    int fileDescriptor = -1;
};

LogSink& sink()
{
    // Built on the first call, so a logger used during static initialisation finds it ready.
    static LogSink instance;
    return instance;
}

const char* levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug:
        return "debug";
    case LogLevel::Info:
        return "info";
    case LogLevel::Warning:
        return "warning";
    case LogLevel::Error:
        return "error";
    }
    return "info";
}

bool showsOnStandardError(LogLevel level)
{
    // Read once, at the first call: setting the variable later changes nothing, and even an empty
    // value turns debug lines on.
    static const bool debugWanted = std::getenv("AMBREL_LOG_DEBUG") != nullptr;
    return level != LogLevel::Debug || debugWanted;
}

std::string timestamp()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The part below a second: 1500 ms since the epoch gives 500, printed as 00:00:01.500Z.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
        parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(millis));
    return text;
}

} // namespace

Logger::Logger(std::string category)
    : category_(std::move(category))
{
}

void Logger::write(LogLevel level, std::string_view message) const
{
    const std::string line = timestamp() + " " + subsystem + " [" + category_ + "] " + levelName(level) + ": "
        + std::string(message) + "\n";
    LogSink& target = sink();
    std::lock_guard lock(target.mutex);
    if (showsOnStandardError(level))
        std::fwrite(line.data(), 1, line.size(), stderr);
    if (target.fileDescriptor >= 0)
        (void)!::write(target.fileDescriptor, line.data(), line.size());
}

void Logger::setLogFile(const std::string& path)
{
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    LogSink& target = sink();
    std::lock_guard lock(target.mutex);
    // A descriptor of -1 means no file. A failed open stores -1 too, which ends file output while
    // standard error goes on.
    if (target.fileDescriptor >= 0)
        ::close(target.fileDescriptor);
    target.fileDescriptor = descriptor;
}

} // namespace Platform
