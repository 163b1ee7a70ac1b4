#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Platform {

class Logger;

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

    // Where the key's value lives, for messages: "the secret item "<key>"" unless the storage
    // names a file.
    virtual std::string location(const std::string& key) const;
    // Keeps a value that does not read, for the user to recover, out of the way of the next
    // `set`: under the key "<key>.corrupt-<UTC time>", with one error line in `log`,
    // "<location> <problem>; ...". `problem` must hold no secret. Returns false when the value
    // could not be moved: it is then left in place and must not be replaced.
    virtual bool keepAside(const std::string& key, const std::string& problem, const Logger& log);
};

} // namespace Platform
