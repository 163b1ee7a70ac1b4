/*
 * Opens the desktop's terminal as a detached process and has a shell in it run the command. The
 * search path is settled first, then the program is looked up and spawned; a failure at either
 * step is logged and answered with false. True says only that the terminal was started, nothing
 * about how the command ends.
 */
#include "Platform/TerminalLauncher.hpp"

#include "Platform/ChildProcess.hpp"
#include "Platform/Logger.hpp"

#include <cstdlib>
#include <system_error>
#include <utility>

namespace Platform {

namespace {

const Logger& terminalLog()
{
    static const Logger logger("terminal");
    return logger;
}

// The command is the script's first parameter, so no quoting of ours can change it; the
// interactive shell keeps the window open once it is done.
constexpr const char* script = R"(eval "$1"; exec "${SHELL:-/bin/sh}" -i)";

} // namespace

TerminalLauncher::TerminalLauncher(std::string searchPath)
    : searchPath_(std::move(searchPath))
{
}

std::vector<std::string> TerminalLauncher::arguments(const std::string& command)
{
    // After "-c" and the script, the shell takes the next argument as $0 and the one after it as
    // $1. Without "ambrel-run" the command would become $0 and the script's eval would get an
    // empty $1.
    return {"-e", "/bin/sh", "-c", script, "ambrel-run", command};
}

bool TerminalLauncher::run(const std::string& command) const
{
    std::string searchPath = searchPath_;
    // An empty search path stands for PATH, read anew on each call.
    if (searchPath.empty()) {
        const char* path = std::getenv("PATH");
        searchPath = path ? path : "";
    }
    const auto program = findExecutable("x-terminal-emulator", searchPath);
    if (!program) {
        terminalLog().error("cannot open a terminal: x-terminal-emulator was not found");
        return false;
    }
    try {
        spawnDetached({.executable = *program,
            .arguments = arguments(command),
            .standardInput = ChildStream::Null,
            .standardOutput = ChildStream::Null,
            .standardError = ChildStream::Null});
    } catch (const std::system_error& error) {
        terminalLog().error(std::string("cannot open a terminal: ") + error.what());
        return false;
    }
    return true;
}

} // namespace Platform
