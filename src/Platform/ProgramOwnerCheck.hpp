#pragma once

#include <sys/types.h>

#include <filesystem>

namespace Platform {

// Whether the process `pid` runs `program` for this user: its executable (as /proc reports
// it, also when the file was since replaced) is `program`, its real and effective user are
// ours, and `program` is a regular file that neither its group nor others may write, so no
// other account can have swapped in its own code. `proc` is the process file system's root.
bool processRunsProgram(pid_t pid, const std::filesystem::path& program,
    const std::filesystem::path& proc = "/proc");

} // namespace Platform
