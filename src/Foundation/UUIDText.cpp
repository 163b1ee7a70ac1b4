/*
 * Makes random version 4 UUID texts in either letter case and checks whether a text has the shape
 * of a UUID. Both makers draw on one buffer per thread, so taking bytes needs no lock. The check
 * covers length, dashes and hex digits, but not the version or variant.
 */
#include "Foundation/UUIDText.hpp"

#include "Foundation/SecureRandom.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <vector>

namespace Foundation {

namespace {

constexpr std::size_t uuidBytes = 16;
constexpr std::size_t bufferedUUIDs = 64;

// Counts forks, so that a child process never hands out the random bytes its parent holds.
std::atomic<unsigned> forkGeneration = 0;

// Secure random bytes taken from the generator a buffer at a time: one call per identifier
// would cost a system call each.
class RandomBuffer {
public:
    std::array<std::uint8_t, uuidBytes> next()
    {
        // Registered once per process. If that fails, a fork would go unnoticed, so every call
        // then fetches fresh bytes.
        static const bool watched = pthread_atfork(nullptr, nullptr, [] { ++forkGeneration; }) == 0;
        const unsigned generation = forkGeneration.load(std::memory_order_relaxed);
        // A new buffer is empty and meets the second test as 0 == 0, so the first call fills it.
        if (!watched || used_ == bytes_.size() || generation != generation_) {
            bytes_ = Foundation::secureRandomBytes(uuidBytes * bufferedUUIDs);
            used_ = 0;
            generation_ = generation;
        }
        std::array<std::uint8_t, uuidBytes> taken;
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(used_), uuidBytes, taken.begin());
        // Bytes handed out are not kept.
        std::fill_n(bytes_.begin() + static_cast<std::ptrdiff_t>(used_), uuidBytes, 0);
        used_ += uuidBytes;
        return taken;
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t used_ = 0;
    unsigned generation_ = 0;
};

std::string uuidTextWithDigits(const char* digits)
{
    thread_local RandomBuffer random;
    auto bytes = random.next();
    // Byte 6 gets the version 4 and byte 8 the variant bits 10: 0xAB becomes 0x4B in the first,
    // 0xFF becomes 0xBF in the second.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    std::string text;
    text.reserve(36);
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        if (index == 4 || index == 6 || index == 8 || index == 10)
            text.push_back('-');
        text.push_back(digits[bytes[index] >> 4]);
        text.push_back(digits[bytes[index] & 0x0F]);
    }
    return text;
}

} // namespace

std::string newUUIDText()
{
    return uuidTextWithDigits("0123456789abcdef");
}

std::string newUpperCaseUUIDText()
{
    return uuidTextWithDigits("0123456789ABCDEF");
}

bool isUUIDText(std::string_view text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t index = 0; index < text.size(); ++index) {
        const bool dash = index == 8 || index == 13 || index == 18 || index == 23;
        // The cast matters because isxdigit is undefined for negative values, which a plain char
        // can have.
        if (dash ? text[index] != '-' : !std::isxdigit(static_cast<unsigned char>(text[index])))
            return false;
    }
    return true;
}

} // namespace Foundation
