#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Platform {

using SecretBytes = std::vector<std::uint8_t>;

// Byte values addressed by text keys, kept somewhere private to the user. Each operation may
// throw the storage's own error.
class SecretStorage {
public:
    virtual ~SecretStorage() = default;

    // The bytes stored under the key, or none when the key has no value.
    virtual std::optional<SecretBytes> data(const std::string& key) = 0;
    // Stores the bytes, creating or replacing the value.
    virtual void set(const SecretBytes& bytes, const std::string& key) = 0;
    // Removes the value; removing a key that has no value succeeds.
    virtual void remove(const std::string& key) = 0;
};

} // namespace Platform
