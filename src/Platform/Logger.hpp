#pragma once

#include <string>
#include <string_view>

namespace Platform {

enum class LogLevel { Debug, Info, Warning, Error };

// A logger of one category of the application's subsystem. Lines go to standard error
// (from Info up, or from Debug when AMBREL_LOG_DEBUG is set) and, once a log file is set,
// to that file too. Never pass a secret, key, token or message body.
class Logger {
public:
    explicit Logger(std::string category);

    void debug(std::string_view message) const { write(LogLevel::Debug, message); }
    void info(std::string_view message) const { write(LogLevel::Info, message); }
    void warning(std::string_view message) const { write(LogLevel::Warning, message); }
    void error(std::string_view message) const { write(LogLevel::Error, message); }
    void write(LogLevel level, std::string_view message) const;

    const std::string& category() const { return category_; }

    // Appends every later line of every logger to this file (created 0600 when missing).
    static void setLogFile(const std::string& path);
    static constexpr const char* subsystem = "com.velmora.ambrel.mac";

private:
    std::string category_;
};

} // namespace Platform
