#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace Platform {

// Raw DEFLATE streams (no zlib header, no checksum trailer, no gzip wrapper) over zlib.

// A stream that does not inflate, or whose output would pass the caller's limit.
class InflateError : public std::runtime_error {
public:
    enum class Kind { Corrupt, TooLarge };
    InflateError(Kind kind, const std::string& message)
        : std::runtime_error(message)
        , kind_(kind)
    {
    }
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Compresses at zlib's default level; absent when zlib fails.
std::optional<std::vector<std::uint8_t>> deflateRaw(std::span<const std::uint8_t> input);
// Appends the compressed stream to `output`; false, with `output` as it was, when zlib fails.
bool deflateRawAppend(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output);

// Inflates a complete stream into a buffer that never grows past maxOutputBytes + 1 bytes.
// Bytes after the end of the stream are ignored. Throws InflateError: TooLarge
// once the output passes maxOutputBytes, Corrupt for a broken or unfinished stream.
std::vector<std::uint8_t> inflateRaw(std::span<const std::uint8_t> input, std::size_t maxOutputBytes);

} // namespace Platform
