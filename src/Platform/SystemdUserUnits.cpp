/*
 * Runs systemctl for the user's service manager as a child process, one per call. The public calls
 * only put a verb before its operand; run finds the program, awaits it and turns the outcome into
 * a number.
 */
#include "Platform/SystemdUserUnits.hpp"

#include "Platform/ChildProcess.hpp"
#include "Platform/ProcessRun.hpp"

#include <chrono>
#include <cstdlib>

namespace Platform {

asio::awaitable<int> SystemdUserUnits::link(std::filesystem::path path)
{
    // This is no coroutine itself: it passes on the awaitable of run, which takes the vector by
    // value and so keeps the arguments alive after this call returns.
    return run({"link", path.string()});
}

asio::awaitable<int> SystemdUserUnits::start(std::string unit)
{
    return run({"start", std::move(unit)});
}

asio::awaitable<int> SystemdUserUnits::restart(std::string unit)
{
    return run({"restart", std::move(unit)});
}

asio::awaitable<int> SystemdUserUnits::stop(std::string unit)
{
    return run({"stop", std::move(unit)});
}

asio::awaitable<int> SystemdUserUnits::disable(std::string unit)
{
    return run({"disable", std::move(unit)});
}

asio::awaitable<int> SystemdUserUnits::run(std::vector<std::string> arguments)
{
    const char* searchPath = std::getenv("PATH");
    const auto systemctl = findExecutable("systemctl", searchPath ? searchPath : "/usr/bin:/bin");
    if (!systemctl)
        co_return -1;
    ProcessRunRequest request;
    request.executable = *systemctl;
    // "--user" goes before the verb, so a start becomes "systemctl --user start <unit>".
    request.arguments = {"--user"};
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    request.timeout = std::chrono::seconds(30);
    request.maxOutputBytes = 64 * 1024;
    const ProcessRunResult result = co_await runProcess(std::move(request));
    // A program that was found but could not be started gives the same -1 as one not found.
    if (!result.exit)
        co_return -1;
    co_return result.exit->number;
}

} // namespace Platform
