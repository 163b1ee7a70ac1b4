#pragma once

// Records kept in a secret storage in the service's JSON form.

#include "AmbrelClient/Service/ServiceCoding.hpp"
#include "Platform/SecretStorage.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace AmbrelClient {

// The record stored under the key, or none when the key has no value. Throws the storage's
// error, or Foundation::DecodeError for bytes that do not read as T.
template <typename T>
std::optional<T> storedRecord(Platform::SecretStorage& storage, const std::string& key)
{
    const auto bytes = storage.data(key);
    if (!bytes)
        return std::nullopt;
    return serviceDecode<T>(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// Stores the record's JSON under the key. Throws Foundation::EncodeError or the storage's error.
template <typename T>
void storeRecord(Platform::SecretStorage& storage, const T& value, const std::string& key)
{
    const auto text = serviceEncode(value);
    storage.set(Platform::SecretBytes(text.begin(), text.end()), key);
}

} // namespace AmbrelClient
