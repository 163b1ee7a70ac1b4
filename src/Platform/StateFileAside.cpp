/*
 * Reads state files and moves damaged ones out of the way under a time-stamped name.
 * corruptFileAside builds that name, setFileAside renames the file to it, and
 * removeOlderCopiesAside finds the copies again by the same ".corrupt-" prefix, so both places
 * must agree on its form.
 */
#include "Platform/StateFileAside.hpp"

#include "Platform/UniqueFd.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>
#include <vector>

namespace Platform {

std::optional<std::string> readExistingFile(const std::filesystem::path& path)
{
    const UniqueFd descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!descriptor) {
        // Only a missing file counts as absent; any other failure throws, so that a caller cannot
        // take an unreadable file for one that was never written.
        if (errno == ENOENT)
            return std::nullopt;
        throw std::system_error(errno, std::generic_category(), "cannot open");
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(descriptor.get(), buffer, sizeof buffer);
        // A signal interrupted the call before it read anything, so it is simply repeated.
        if (count < 0 && errno == EINTR)
            continue;
        // A folder opens for reading without an error and fails only here, with EISDIR.
        if (count < 0)
            throw std::system_error(errno, std::generic_category(), "cannot read");
        if (count == 0)
            return content;
        content.append(buffer, static_cast<std::size_t>(count));
    }
}

std::filesystem::path corruptFileAside(const std::filesystem::path& file)
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char stamp[32];
    // Each field has a fixed width, which lets the names sort by time; the 16 characters and their
    // terminator fit the buffer.
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &parts);
    auto aside = file;
    aside += std::string(".corrupt-") + stamp;
    return aside;
}

std::optional<std::filesystem::path> setFileAside(
    const std::filesystem::path& file, const std::string& problem, const Logger& log)
{
    const auto aside = corruptFileAside(file);
    // Never over an earlier copy set aside in the same second.
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) {
        // errno is read before any other call can change it. A name that is already taken arrives
        // here too, as EEXIST.
        const std::string reason = std::generic_category().message(errno);
        log.error(problem + "; could not rename it to " + aside.string() + " (" + reason
            + "), so it is left in place");
        return std::nullopt;
    }
    log.error(problem + "; renamed it to " + aside.string());
    return aside;
}

std::size_t removeOlderCopiesAside(const std::filesystem::path& file, std::size_t keep)
{
    const std::string prefix = file.filename().string() + ".corrupt-";
    std::vector<std::filesystem::path> copies;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(file.parent_path(), error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code ignored;
        // is_regular_file follows symbolic links, so links need the second test to be left out.
        if (entry->path().filename().string().starts_with(prefix) && entry->is_regular_file(ignored)
            && !entry->is_symlink(ignored))
            copies.push_back(entry->path());
    }
    if (copies.size() <= keep)
        return 0;
    // The UTC stamps sort as the times they name.
    std::ranges::sort(copies);
    std::size_t removed = 0;
    // With five copies and keep 2, indexes 0 to 2 go and the two newest stay. A copy that cannot
    // be removed is not counted and does not stop the rest.
    for (std::size_t index = 0; index + keep < copies.size(); ++index) {
        std::error_code ignored;
        if (std::filesystem::remove(copies[index], ignored))
            ++removed;
    }
    return removed;
}

} // namespace Platform
