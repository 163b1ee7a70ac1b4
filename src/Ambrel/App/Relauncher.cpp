/*
 * Starts a fresh copy of the program through a detached shell that waits for this process to end.
 * relaunch also asks the program to quit, while startAfterExit leaves ending the process to its
 * caller.
 */
#include "Ambrel/App/Relauncher.hpp"

#include "Platform/ChildProcess.hpp"
#include "Ambrel/Support/Loggers.hpp"

namespace Ambrel::App {

// Signal 0 only tests whether the process exists. After "shift 2" the remaining arguments are the
// program's own. The 200 sleeps of 0.1 s give the process about 20 s to end; after that no copy
// starts.
const std::string_view modeSwitchScript =
    "attempt=0; while [ \"$attempt\" -lt 200 ]; do if ! kill -0 \"$1\" 2>/dev/null; then program=$2; shift 2; "
    "exec \"$program\" \"$@\"; fi; sleep 0.1; attempt=$((attempt + 1)); done; exit 1";

std::string relaunchScript(pid_t processId)
{
    return "while kill -0 " + std::to_string(processId) + " 2>/dev/null; do sleep 0.2; done; exec \"$0\" \"$@\"";
}

void Relauncher::startAfterExit() const
{
    if (restartInPlace) {
        restartInPlace();
        return;
    }
    // The first word after the script becomes $0. For process 42 and one argument "-v" the shell
    // sees $1 as 42, $2 as the program and $3 as "-v".
    std::vector<std::string> scriptArguments{
        "-c", std::string(modeSwitchScript), "ambrel-mode", std::to_string(processId), program.string()};
    scriptArguments.insert(scriptArguments.end(), arguments.begin(), arguments.end());
    Platform::spawnDetached({.executable = shell,
        .arguments = std::move(scriptArguments),
        .standardInput = Platform::ChildStream::Null,
        .standardOutput = Platform::ChildStream::Null,
        .standardError = Platform::ChildStream::Null});
}

void Relauncher::relaunch() const
{
    // The process id is already in the script's text, so the program itself takes the place of $0.
    std::vector<std::string> scriptArguments{"-c", relaunchScript(processId), program.string()};
    scriptArguments.insert(scriptArguments.end(), arguments.begin(), arguments.end());
    try {
        Platform::spawnDetached({.executable = shell,
            .arguments = std::move(scriptArguments),
            .standardInput = Platform::ChildStream::Inherit,
            .standardOutput = Platform::ChildStream::Inherit,
            .standardError = Platform::ChildStream::Inherit});
    } catch (const std::exception& error) {
        // Quitting is what the user asked for; the copy is a courtesy.
        Support::appLogger().error(std::string("Cannot start the relaunch script: ") + error.what());
    }
    quit();
}

} // namespace Ambrel::App
