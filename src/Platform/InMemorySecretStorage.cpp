/*
 * Keeps secrets in a map and plays back injected failures. The storage operations first pass
 * through record, which logs the call and throws when a fault is set for that operation and key;
 * only then do they touch the values. One mutex guards values, faults and log together. The other
 * methods take it too but bypass record, so a test can arrange and inspect state without leaving
 * traces.
 */
#include "Platform/InMemorySecretStorage.hpp"

namespace Platform {

void InMemorySecretStorage::record(Operation operation, const std::string& key)
{
    // Logged before the fault lookup, so a failing call is in the log as well.
    calls_.push_back({operation, key});
    if (const auto fault = faults_.find({operation, key}); fault != faults_.end())
        throw Fault(fault->second);
}

std::optional<SecretBytes> InMemorySecretStorage::data(const std::string& key)
{
    std::lock_guard lock(mutex_);
    record(Operation::Data, key);
    if (const auto value = values_.find(key); value != values_.end())
        return value->second;
    return std::nullopt;
}

void InMemorySecretStorage::set(const SecretBytes& bytes, const std::string& key)
{
    std::lock_guard lock(mutex_);
    // Must come before the write: a fault on Set leaves the key's old value in place.
    record(Operation::Set, key);
    values_[key] = bytes;
}

void InMemorySecretStorage::remove(const std::string& key)
{
    std::lock_guard lock(mutex_);
    record(Operation::Remove, key);
    values_.erase(key);
}

void InMemorySecretStorage::failOn(Operation operation, const std::string& key, const std::string& message)
{
    std::lock_guard lock(mutex_);
    // Replaces the message of an earlier fault on the same pair.
    faults_[{operation, key}] = message;
}

void InMemorySecretStorage::clearFaults()
{
    std::lock_guard lock(mutex_);
    faults_.clear();
}

std::vector<InMemorySecretStorage::Call> InMemorySecretStorage::calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

void InMemorySecretStorage::clearCalls()
{
    std::lock_guard lock(mutex_);
    calls_.clear();
}

std::map<std::string, SecretBytes> InMemorySecretStorage::contents() const
{
    std::lock_guard lock(mutex_);
    return values_;
}

void InMemorySecretStorage::setContents(std::map<std::string, SecretBytes> contents)
{
    std::lock_guard lock(mutex_);
    values_ = std::move(contents);
}

} // namespace Platform
