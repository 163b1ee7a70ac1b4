#pragma once

// The JSON coders of the application's own state files: pretty-printed with sorted keys,
// the solidus unescaped, dates as ISO 8601 text with whole seconds.

#include "Foundation/JSONCoding.hpp"

#include <filesystem>
#include <functional>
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

} // namespace Ambrel::Support
