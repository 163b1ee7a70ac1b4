#pragma once

#include <string>
#include <vector>

namespace Platform {

// Runs a command in a window of the desktop's terminal (Debian's "x-terminal-emulator"), in a
// shell that stays open afterwards so that its output can be read.
class TerminalLauncher {
public:
    // By default the terminal is searched on PATH at the time of each call.
    explicit TerminalLauncher(std::string searchPath = {});

    // Starts the terminal and returns without waiting for it; false when it could not be
    // started. The command reaches the shell as one argument, exactly as given.
    bool run(const std::string& command) const;

    // What the terminal is started with: "-e", the shell and its script, then the command.
    static std::vector<std::string> arguments(const std::string& command);

private:
    std::string searchPath_;
};

} // namespace Platform
