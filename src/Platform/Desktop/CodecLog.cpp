/*
 * Passes FFmpeg's log lines to our logger and remembers the latest error per thread, so a caller
 * can clear it, run an operation and read it back on the same thread.
 */
#include "Platform/Desktop/CodecLog.hpp"

#include "Platform/Logger.hpp"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <cstdarg>
#include <mutex>

namespace Platform::Desktop {

namespace {

thread_local std::string lastError;

void forwardCodecLog(void* context, int level, const char* format, va_list arguments)
{
    // FFmpeg's levels grow with verbosity, so a greater number means a less severe message.
    if (level > AV_LOG_WARNING)
        return;
    static const Logger log("video");
    char line[1024];
    // Set afresh for each call, so every message is formatted as the start of a line, with its
    // prefix.
    int printPrefix = 1;
    av_log_format_line2(context, level, format, arguments, line, sizeof line, &printPrefix);
    std::string text(line);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (level <= AV_LOG_ERROR)
        lastError = text;
    log.write(level <= AV_LOG_ERROR ? LogLevel::Error : LogLevel::Warning, text);
}

} // namespace

void routeCodecLog()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(forwardCodecLog); });
}

const std::string& lastCodecError()
{
    return lastError;
}

void clearLastCodecError()
{
    lastError.clear();
}

std::string codecErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

} // namespace Platform::Desktop
