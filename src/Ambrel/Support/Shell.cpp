#include "Ambrel/Support/Shell.hpp"

#include "Platform/ProcessRun.hpp"

#include <unicode/utf8.h>

namespace Ambrel::Support::Shell {

namespace {

Result resultOf(Platform::ProcessRunResult run)
{
    Result result;
    if (!run.exit) {
        result.status = -1;
        result.standardError = std::move(run.launchError);
        return result;
    }
    result.status = run.exit->number;
    result.standardOutput = decodeUTF8Lossy(run.standardOutput);
    result.standardError = decodeUTF8Lossy(run.standardError);
    result.timedOut = run.timedOut;
    return result;
}

} // namespace

asio::awaitable<Result> run(std::filesystem::path executable, std::vector<std::string> arguments,
                            RunOptions options)
{
    Platform::ProcessRunRequest request{
        .executable = std::move(executable),
        .arguments = std::move(arguments),
        .workingFolder = std::move(options.cwd),
        .environment = std::move(options.env),
        .standardInput = std::move(options.standardInput),
        .timeout = std::chrono::ceil<std::chrono::milliseconds>(options.timeout),
    };
    co_return resultOf(co_await Platform::runProcess(std::move(request)));
}

const std::filesystem::path& git()
{
    static const std::filesystem::path path{"/usr/bin/git"};
    return path;
}

const std::vector<std::string>& gitSafetyArguments()
{
    static const std::vector<std::string> arguments{"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null"};
    return arguments;
}

std::string decodeUTF8Lossy(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int64_t>(bytes.size());
    std::int64_t offset = 0;
    while (offset < length) {
        std::int64_t start = offset;
        UChar32 character;
        U8_NEXT(data, offset, length, character);
        if (character < 0)
            text += "\xEF\xBF\xBD";
        else
            text.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start)));
    }
    return text;
}

} // namespace Ambrel::Support::Shell
