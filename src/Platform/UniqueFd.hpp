#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace Platform {

// Marks a descriptor close-on-exec, for one that a library opened without the flag (Asio's
// sockets). Best effort: a descriptor that is not open is left alone.
void setCloseOnExec(int descriptor);

// Owns one file descriptor and closes it when destroyed. Move-only.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int descriptor)
        : descriptor_(descriptor)
    {
    }
    UniqueFd(UniqueFd&& other) noexcept
        : descriptor_(other.release())
    {
    }
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return descriptor_; }
    explicit operator bool() const { return descriptor_ >= 0; }
    // Hands the descriptor on; this object owns nothing afterwards.
    int release() { return std::exchange(descriptor_, -1); }
    void reset(int descriptor = -1)
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
        descriptor_ = descriptor;
    }

private:
    int descriptor_ = -1;
};

// Up to `count` bytes of the file from `offset`; fewer when the file ends or a read fails.
std::string readAt(int descriptor, std::uintmax_t offset, std::size_t count);

} // namespace Platform
