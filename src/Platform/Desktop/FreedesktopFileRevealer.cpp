/*
 * Shows a file in the desktop's file manager, first over the session bus and, if that call fails,
 * by opening its parent folder with xdg-open. reveal() settles the search path on the caller's
 * thread, then hands copies to a detached thread that does the rest. Failures end in the log,
 * since the caller has long returned.
 */
#include "Platform/Desktop/FreedesktopFileRevealer.hpp"

#include "Platform/ChildProcess.hpp"
#include "Platform/Logger.hpp"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <thread>

namespace Platform::Desktop {

namespace {

constexpr const char* fileManagerName = "org.freedesktop.FileManager1";
constexpr const char* fileManagerPath = "/org/freedesktop/FileManager1";
// A file manager that is started on demand takes a moment; beyond this, the folder opens.
constexpr std::uint64_t showItemsTimeoutMicroseconds = 5'000'000;

const Logger& log()
{
    static const Logger logger("desktop");
    return logger;
}

// Whether a file manager on the session bus took the item.
bool showItems(const std::string& uri)
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0)
        return false;
    sd_bus_set_method_call_timeout(bus, showItemsTimeoutMicroseconds);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // The bus name doubles as the interface name. "ass" is an array of strings, given as its count
    // 1 and the URI, then one more string, left empty.
    const int result = sd_bus_call_method(bus, fileManagerName, fileManagerPath, fileManagerName, "ShowItems", &error,
        nullptr, "ass", 1, uri.c_str(), "");
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return result >= 0;
}

void openFolder(const std::filesystem::path& folder, const std::string& searchPath)
{
    const auto program = findExecutable("xdg-open", searchPath);
    if (!program) {
        log().error("cannot show a folder: xdg-open was not found");
        return;
    }
    spawnDetached({.executable = *program,
        .arguments = {folder.string()},
        .standardInput = ChildStream::Null,
        .standardOutput = ChildStream::Null,
        .standardError = ChildStream::Null});
}

bool isUnreserved(unsigned char byte)
{
    // Explicit ASCII ranges, because isalnum would depend on the locale.
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-'
        || byte == '.' || byte == '_' || byte == '~' || byte == '/';
}

} // namespace

FreedesktopFileRevealer::FreedesktopFileRevealer(std::string searchPath)
    : searchPath_(std::move(searchPath))
{
}

std::string FreedesktopFileRevealer::fileURI(const std::filesystem::path& item)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char byte : item.native()) {
        if (isUnreserved(byte)) {
            uri += static_cast<char>(byte);
            continue;
        }
        uri += '%';
        uri += digits[byte >> 4];
        uri += digits[byte & 0x0F];
    }
    return uri;
}

void FreedesktopFileRevealer::reveal(const std::filesystem::path& item)
{
    const char* path = std::getenv("PATH");
    std::string searchPath = !searchPath_.empty() ? searchPath_ : path ? path : "/usr/bin:/bin";
    // The thread captures copies and not this, so it may outlive the revealer. An exception
    // leaving it would end the process, hence the catch inside.
    std::thread([item, searchPath = std::move(searchPath)] {
        try {
            if (!showItems(fileURI(item)))
                openFolder(item.parent_path(), searchPath);
        } catch (const std::exception& failure) {
            log().error(std::string("cannot show ") + item.string() + ": " + failure.what());
        }
    }).detach();
}

} // namespace Platform::Desktop
