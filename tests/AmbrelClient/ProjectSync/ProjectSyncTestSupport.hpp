#pragma once

#include "AmbrelClient/ProjectSync/FileStateCache.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/RequestRefusal.hpp"
#include "Platform/Uptime.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace ProjectSyncTestSupport {

using RequestRefusal::errorOf;

inline AmbrelProtocol::RPCErrorInfo forbidden(const std::string& message)
{
    return AmbrelProtocol::RPCErrorInfo(AmbrelProtocol::RPCErrorInfo::Code::Forbidden, message);
}

inline AmbrelProtocol::RPCErrorInfo invalid(const std::string& message)
{
    return AmbrelProtocol::RPCErrorInfo(AmbrelProtocol::RPCErrorInfo::Code::Invalid, message);
}

inline AmbrelProtocol::RPCErrorInfo unavailable(const std::string& message)
{
    return AmbrelProtocol::RPCErrorInfo(AmbrelProtocol::RPCErrorInfo::Code::Unavailable, message);
}

// Writes the file, making the folders above it.
inline void writeFile(const std::filesystem::path& path, const std::string& content)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A file of the size that takes no space on disk.
inline void writeSparseFile(const std::filesystem::path& path, std::uintmax_t size)
{
    writeFile(path, "");
    std::filesystem::resize_file(path, size);
}

// Returns once every item beneath the folder, the folder included, changed before the current
// tick of the file clock: what a scan may keep from then on is settled.
inline void waitForTheFileClock(const std::filesystem::path& folder)
{
    const auto isSettled = [](const std::filesystem::path& item) {
        struct stat attributes {};
        return ::lstat(item.c_str(), &attributes) != 0
            || AmbrelClient::FileStamp::of(attributes).isSettledBefore(AmbrelClient::fileClockNow());
    };
    std::vector<std::filesystem::path> items{folder};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        items.push_back(entry.path());
    for (const auto& item : items)
        while (!isSettled(item))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A clock the test sets; each reading first runs the hook when one is given.
class FakeClock final : public Platform::UptimeClock {
public:
    double now() const override
    {
        if (onRead)
            onRead();
        ++reads;
        return time;
    }

    double time = 1000;
    mutable int reads = 0;
    std::function<void()> onRead;
};

} // namespace ProjectSyncTestSupport
