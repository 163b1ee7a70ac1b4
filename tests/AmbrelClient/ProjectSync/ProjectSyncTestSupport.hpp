#pragma once

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/RequestRefusal.hpp"
#include "Platform/Uptime.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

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
