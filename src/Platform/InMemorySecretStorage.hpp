#pragma once

#include "Platform/SecretStorage.hpp"

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace Platform {

// A secret storage in memory for tests: it logs every call and fails on request.
class InMemorySecretStorage final : public SecretStorage {
public:
    enum class Operation { Data, Set, Remove };
    struct Call {
        Operation operation;
        std::string key;
        bool operator==(const Call&) const = default;
    };

    // The error that an injected fault throws.
    class Fault : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    std::optional<SecretBytes> data(const std::string& key) override;
    void set(const SecretBytes& bytes, const std::string& key) override;
    void remove(const std::string& key) override;

    // Makes every later call of the operation on the key throw Fault with the message, until
    // cleared. The failing calls are logged too.
    void failOn(Operation operation, const std::string& key, const std::string& message = "Injected fault");
    void clearFaults();

    // The calls so far, oldest first; clearCalls forgets them.
    std::vector<Call> calls() const;
    void clearCalls();

    // The stored values, read and changed without logging.
    std::map<std::string, SecretBytes> contents() const;
    void setContents(std::map<std::string, SecretBytes> contents);

private:
    void record(Operation operation, const std::string& key); // Called with the lock held.
    mutable std::mutex mutex_;
    std::map<std::string, SecretBytes> values_;
    std::map<std::pair<Operation, std::string>, std::string> faults_;
    std::vector<Call> calls_;
};

} // namespace Platform
