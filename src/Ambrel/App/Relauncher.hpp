#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {
class UserDefaults;
}

namespace Ambrel::App {

// Run by "sh -c" with $0 a name, $1 the process to outlive and $2 the program followed by its
// arguments: polls 200 times, 0.1 s apart, whether the process still exists, and once it is
// gone becomes the program; exits 1 when the process outlives the polls.
extern const std::string_view modeSwitchScript;

// Run by "sh -c" with $0 the program followed by its arguments: waits without limit for the
// process to end, then becomes the program.
std::string relaunchScript(pid_t processId);

// How the program starts a fresh copy of itself after it has ended. The copy is started by a
// detached shell, so that it outlives us and our terminal; a console run restarts in place
// instead, keeping its terminal.
struct Relauncher {
    // Where the chosen execution mode is stored.
    Platform::UserDefaults& defaults;
    pid_t processId;
    // Our own executable, read at start, and the arguments we were given.
    std::filesystem::path program;
    std::vector<std::string> arguments;
    // Asks the program to take its quit road.
    std::function<void()> quit;
    std::filesystem::path shell = "/bin/sh";
    // Set in a console run: the mode switch calls it in place of the script, and the program
    // replaces itself with a fresh copy once its quit road has ended.
    std::function<void()> restartInPlace = {};

    // Calls restartInPlace when set; otherwise starts the mode-switch script with standard
    // streams on the null device. Throws std::system_error when the shell cannot be started.
    void startAfterExit() const;
    // Starts the plain relaunch script with our standard streams, ignoring a failure to start
    // it (logged), and quits in either case.
    void relaunch() const;
};

} // namespace Ambrel::App
