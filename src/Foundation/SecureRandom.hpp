#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Foundation {

// Bytes from the system's cryptographically secure generator. Throws std::runtime_error
// when the generator fails.
std::vector<std::uint8_t> secureRandomBytes(std::size_t count);

} // namespace Foundation
