#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace Platform {

// Thirty-two secret bytes (a symmetric key, a shared secret or a raw private key). The bytes
// are wiped whenever a copy is overwritten or destroyed.
class SecretKey {
public:
    static constexpr std::size_t size = 32;

    SecretKey();
    // Copies exactly 32 bytes; throws std::invalid_argument for any other length.
    explicit SecretKey(std::span<const std::uint8_t> bytes);
    SecretKey(const SecretKey& other);
    SecretKey& operator=(const SecretKey& other);
    ~SecretKey();

    std::span<const std::uint8_t, size> bytes() const { return bytes_; }
    std::span<std::uint8_t, size> mutableBytes() { return bytes_; }
    const std::uint8_t* data() const { return bytes_.data(); }

    // Compares in constant time.
    bool operator==(const SecretKey& other) const;

private:
    std::array<std::uint8_t, size> bytes_;
};

} // namespace Platform
