#pragma once

// The JSON coders of the application's own state files: pretty-printed with sorted keys,
// the solidus unescaped, dates as ISO 8601 text with whole seconds.

#include "Foundation/JSONCoding.hpp"

#include <filesystem>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Ambrel::Support {

// Writes a document as the shared encoder does.
std::string sharedJSONText(const nlohmann::json& document);

// Encodes a typed value. Throws Foundation::EncodeError for a value that cannot be written.
template <typename T>
std::string sharedJSONEncode(const T& value)
{
    return sharedJSONText(Foundation::encodeDocument(value, Foundation::DateForm::ISO8601));
}

// Decodes a typed value. Throws Foundation::DecodeError for text that does not read.
template <typename T>
T sharedJSONDecode(std::string_view text)
{
    return Foundation::decodeJSON<T>(text, Foundation::DateForm::ISO8601);
}

// Replaces a private state file atomically (a temporary file, fsync, rename), mode 0600.
// Throws std::system_error when the file cannot be written.
void writePrivateFileAtomically(const std::filesystem::path& path, std::string_view content);

// Writes the text that `encode` gives to a private file atomically. A failure of either step
// is logged in "app" as "Failed to write <file name>: <error>" and not reported.
void writeEncodedFile(const std::filesystem::path& path, const std::function<std::string()>& encode);

// Writes a typed value as the shared encoder does, as `writeEncodedFile` does.
template <typename T>
void writeJSON(const T& value, const std::filesystem::path& path)
{
    writeEncodedFile(path, [&value] { return sharedJSONEncode(value); });
}

// For a change that is acknowledged once saved: writes as `writeEncodedFile` does, in a private
// folder made first, and logs a failure the same way, then throws it as a
// Platform::UserFacingError whose sentence says why the change was not saved.
void writeEncodedFileOrRefuse(const std::filesystem::path& path, const std::function<std::string()>& encode);

template <typename T>
void writeJSONOrRefuse(const T& value, const std::filesystem::path& path)
{
    writeEncodedFileOrRefuse(path, [&value] { return sharedJSONEncode(value); });
}

// The whole content of a regular file; absent when it cannot be read.
std::optional<std::string> readStateFileText(const std::filesystem::path& file);

// Logs "Failed to decode <file name>: <error>" in "app".
void logDecodeFailure(const std::filesystem::path& file, const std::exception& error);

// The value a JSON state file holds, read with the shared decoder. Absent, without a word,
// when the file cannot be read; absent and logged once when it does not decode.
template <typename T>
std::optional<T> readJSON(const std::filesystem::path& file)
{
    const auto text = readStateFileText(file);
    if (!text)
        return std::nullopt;
    try {
        return sharedJSONDecode<T>(*text);
    } catch (const Foundation::DecodeError& error) {
        logDecodeFailure(file, error);
        return std::nullopt;
    }
}

} // namespace Ambrel::Support
