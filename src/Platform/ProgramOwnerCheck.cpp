/*
 * Decides whether a process runs a given program under this user: first the path of its executable
 * is compared, then its user ids, then the mode of the program file. The first check that does not
 * hold, or whose data cannot be read, ends the question with false.
 */
#include "Platform/ProgramOwnerCheck.hpp"

#include "Platform/ExecutablePath.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace Platform {

namespace {

bool runsAsUs(const std::filesystem::path& status)
{
    std::ifstream file(status);
    std::string line;
    while (std::getline(file, line)) {
        if (!line.starts_with("Uid:"))
            continue;
        // Four characters skip "Uid:"; the real id comes first and the effective one second, so
        // "Uid: 1000 1000 1000 1000" gives 1000 for both.
        std::istringstream fields(line.substr(4));
        uid_t real = 0;
        uid_t effective = 0;
        if (!(fields >> real >> effective))
            return false;
        return real == ::getuid() && effective == ::getuid();
    }
    return false;
}

bool isProtectedProgram(const std::filesystem::path& program)
{
    struct stat status{};
    if (::stat(program.c_str(), &status) != 0)
        return false;
    // Mode 0755 passes, 0775 fails on the group's write bit. stat follows symbolic links, so the
    // mode is the target's.
    return S_ISREG(status.st_mode) && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

bool processRunsProgram(pid_t pid, const std::filesystem::path& program, const std::filesystem::path& proc)
{
    if (pid <= 0)
        return false;
    const auto folder = proc / std::to_string(pid);
    const auto executable = ownExecutablePath(folder / "exe");
    if (!executable || executable->lexically_normal() != program.lexically_normal())
        return false;
    return runsAsUs(folder / "status") && isProtectedProgram(program);
}

} // namespace Platform
