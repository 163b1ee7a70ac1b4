/*
 * Keeps each secret as the whole content of one file in directory_, with no cache, so every read
 * goes to the disk. The methods that take a key first pass it through fileFor(), which throws
 * before a file is touched. Those that change the folder flush it afterwards, so that the new or
 * missing name itself survives a crash.
 */
#include "Platform/Desktop/FileSecretStore.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/PrivateDirectory.hpp"
#include "Platform/StateFileAside.hpp"
#include "Platform/UniqueFd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace Platform::Desktop {

FileSecretStore::FileSecretStore(std::filesystem::path directory)
    : directory_(std::move(directory))
{
    createPrivateDirectory(directory_);
}

std::filesystem::path FileSecretStore::fileFor(const std::string& key) const
{
    // A key is a file name: one that could leave the folder is refused.
    if (key.empty() || key == "." || key == ".." || key.find('/') != std::string::npos
        || key.find('\0') != std::string::npos)
        throw std::invalid_argument("A secret's key cannot be used as a file name: " + key);
    // The refusal of "/" matters here too: joining an absolute path would replace directory_
    // altogether.
    return directory_ / key;
}

std::optional<SecretBytes> FileSecretStore::data(const std::string& key)
{
    const auto path = fileFor(key);
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        // Only a missing file means "no secret"; one that exists but cannot be read throws, so the
        // two are never confused.
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throw std::system_error(errno, std::generic_category(), "Cannot read " + path.string());
    }
    SecretBytes bytes;
    std::uint8_t buffer[4096];
    // A read may return less than asked, so only a count of 0 ends the loop: 5000 bytes can come
    // as 4096, 904, 0. An empty file gives empty bytes, not nullopt.
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw std::system_error(errno, std::generic_category(), "Cannot read " + path.string());
        if (count == 0)
            return bytes;
        bytes.insert(bytes.end(), buffer, buffer + count);
    }
}

void FileSecretStore::set(const SecretBytes& bytes, const std::string& key)
{
    const auto path = fileFor(key);
    writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0600);
    syncDirectory(directory_);
}

void FileSecretStore::remove(const std::string& key)
{
    const auto path = fileFor(key);
    std::error_code error;
    // A file that is already gone returns false with no error, so removing an absent key succeeds.
    if (!std::filesystem::remove(path, error) && error)
        throw std::system_error(error, "Cannot remove " + path.string());
    syncDirectory(directory_);
}

std::string FileSecretStore::location(const std::string& key) const
{
    return fileFor(key).string();
}

bool FileSecretStore::keepAside(const std::string& key, const std::string& problem, const Logger& log)
{
    const auto path = fileFor(key);
    if (!setFileAside(path, path.string() + " " + problem, log))
        return false;
    try {
        syncDirectory(directory_);
    } catch (const std::system_error&) {
        // Renamed all the same; the next write flushes the folder again.
    }
    return true;
}

} // namespace Platform::Desktop
