/*
 * Fills a buffer through OpenSSL's RAND_bytes, which takes its length as an int, so larger counts
 * throw instead of being cut short.
 */
#include "Foundation/SecureRandom.hpp"

#include <openssl/rand.h>

#include <climits>
#include <stdexcept>

namespace Foundation {

std::vector<std::uint8_t> secureRandomBytes(std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    if (count > static_cast<std::size_t>(INT_MAX) || RAND_bytes(bytes.data(), static_cast<int>(count)) != 1)
        throw std::runtime_error("The secure random generator failed.");
    return bytes;
}

} // namespace Foundation
