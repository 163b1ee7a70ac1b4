#pragma once

#include <string>
#include <string_view>

namespace ACP {

// How message bodies are cut out of a byte stream and written into one, in both directions.
enum class Framing {
    Lines,         // One body per line, ended by a line feed.
    ContentLength, // A "Content-Length: " header block before each body.
};

// The bytes that carry one body: the body and a line feed, or the header block and the body.
std::string frameMessage(std::string_view body, Framing framing);

} // namespace ACP
