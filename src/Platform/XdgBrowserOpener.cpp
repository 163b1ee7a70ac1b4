#include "Platform/XdgBrowserOpener.hpp"

#include "Platform/ChildProcess.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace Platform {

XdgBrowserOpener::XdgBrowserOpener(std::string searchPath)
    : searchPath_(std::move(searchPath))
{
}

void XdgBrowserOpener::open(const std::string& url)
{
    const char* path = std::getenv("PATH");
    const std::string searchPath = !searchPath_.empty() ? searchPath_ : path ? path : "/usr/bin:/bin";
    const auto program = findExecutable("xdg-open", searchPath);
    if (!program)
        throw std::system_error(ENOENT, std::generic_category(), "Cannot find xdg-open to open the browser");
    spawnDetached({.executable = *program,
        .arguments = {url},
        .standardInput = ChildStream::Null,
        .standardOutput = ChildStream::Inherit,
        .standardError = ChildStream::Inherit});
}

} // namespace Platform
