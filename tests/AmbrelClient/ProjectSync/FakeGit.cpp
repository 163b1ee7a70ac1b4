/*
 * Reads what a fake program leaves in files: entries that end in a NUL, and a process id that is
 * polled until its process has ended.
 */
#include "AmbrelClient/ProjectSync/FakeGit.hpp"

#include <signal.h>

#include <cerrno>
#include <fstream>
#include <thread>


namespace TestSupport {

namespace {

bool hasEnded(pid_t pid)
{
    // Signal 0 only checks the id. A refusal such as EPERM still means the process exists.
    if (::kill(pid, 0) != 0)
        return errno == ESRCH;
    // The state follows the name in parentheses, which may itself hold spaces.
    const std::string status = readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t nameEnd = status.rfind(')');
    // In "12 (a b) Z 1" the last parenthesis is at 7 and the state at 9.
    return nameEnd == std::string::npos || status.substr(nameEnd + 2, 1) == "Z";
}

} // namespace

std::vector<std::string> nulSeparatedEntries(const std::filesystem::path& file)
{
    const std::string content = readFile(file);
    std::vector<std::string> entries;
    std::size_t start = 0;
    // Text after the last NUL is dropped.
    for (std::size_t end = content.find('\0'); end != std::string::npos; end = content.find('\0', start)) {
        entries.push_back(content.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

bool processInFileEnds(const std::filesystem::path& pidFile, std::chrono::seconds deadline)
{
    const pid_t pid = std::stoi(readFile(pidFile));
    const auto giveUp = std::chrono::steady_clock::now() + deadline;
    while (!hasEnded(pid)) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace TestSupport

