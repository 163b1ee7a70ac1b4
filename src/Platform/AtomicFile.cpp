/*
 * Replaces a file through a temporary sibling and a rename, and sweeps up siblings that a crash
 * left behind. The name pattern ties the two halves together: the writer builds it from the
 * constants below and the sweep recognises it by the same constants. Every failure after the
 * temporary file exists passes through one catch block, which unlinks it and rethrows. An atomic
 * error value, set and cleared by the test class, is read by each write just before the flush.
 */
#include "Platform/AtomicFile.hpp"

#include "Platform/UniqueFd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

namespace Platform {

namespace {

constexpr std::string_view temporaryMark = ".tmp-";
constexpr std::size_t temporaryRandomCharacters = 6; // mkostemp's "XXXXXX"

std::atomic<int> injectedError{0};

[[noreturn]] void throwErrno(const std::string& what)
{
    // errno is read here, so callers must arrive before another call overwrites it.
    throw std::system_error(errno, std::generic_category(), what);
}

bool isTemporaryName(std::string_view name)
{
    // The suffix is 5 + 6 = 11 characters. "a.json.tmp-Ab12Cd" has 17, so the mark is sought at 6
    // and the random part starts at 11. A name of 11 or fewer has no target name in front and is
    // refused.
    const std::size_t suffix = temporaryMark.size() + temporaryRandomCharacters;
    if (name.size() <= suffix || name.substr(name.size() - suffix, temporaryMark.size()) != temporaryMark)
        return false;
    const std::string_view random = name.substr(name.size() - temporaryRandomCharacters);
    return std::all_of(random.begin(), random.end(), [](char character) {
        return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z')
            || (character >= '0' && character <= '9');
    });
}

} // namespace

void writeFileAtomically(const std::filesystem::path& path, std::string_view content, mode_t mode,
    Durability durability)
{
    std::string temporary = path.string() + std::string(temporaryMark) + std::string(temporaryRandomCharacters, 'X');
    UniqueFd file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!file)
        throwErrno("Cannot create a temporary file beside " + path.string());
    try {
        // mkostemp creates the file with mode 0600; fchmod sets the wanted bits regardless of the
        // umask, before the target name can show them.
        if (::fchmod(file.get(), mode) != 0)
            throwErrno("Cannot set the mode of " + temporary);
        std::size_t written = 0;
        while (written < content.size()) {
            const ssize_t count = ::write(file.get(), content.data() + written, content.size() - written);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                throwErrno("Cannot write " + temporary);
            // A write may take fewer bytes than offered: if 4 of 10 go, the next call offers the
            // remaining 6 from offset 4.
            written += static_cast<std::size_t>(count);
        }
        if (const int error = injectedError.load()) {
            errno = error;
            throwErrno("Cannot write " + temporary);
        }
        // Flushed before the rename, so that the target name does not come to point at content
        // still unwritten after a crash.
        if (durability == Durability::Flushed && ::fsync(file.get()) != 0)
            throwErrno("Cannot flush " + temporary);
        if (::rename(temporary.c_str(), path.c_str()) != 0)
            throwErrno("Cannot replace " + path.string());
    } catch (...) {
        ::unlink(temporary.c_str()); // Leave no half-written file behind; the error goes on.
        throw;
    }
}

std::size_t removeInterruptedWrites(const std::filesystem::path& folder)
{
    std::size_t removed = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        std::error_code ignored;
        // is_regular_file follows links, so the separate symlink test keeps a link to a regular
        // file from being removed.
        if (isTemporaryName(entry->path().filename().string()) && entry->is_regular_file(ignored)
            && !entry->is_symlink(ignored) && std::filesystem::remove(entry->path(), ignored))
            ++removed;
    }
    return removed;
}

InjectedWriteFailure::InjectedWriteFailure(int error)
{
    injectedError.store(error);
}

InjectedWriteFailure::~InjectedWriteFailure()
{
    injectedError.store(0);
}

} // namespace Platform
