// Reads arbitrary bytes as the line a tool call's bridge sends over the MCP socket, and as the
// answer it reads back. Reading may refuse; it must not crash, and what reads must travel as a
// line again and read back equal.
#include "Ambrel/Store/ToolMessages.hpp"
#include "Foundation/CodingError.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

template <typename Message, typename Decode>
void readAndResend(std::string_view bytes, Decode decode)
{
    Message message;
    try {
        message = decode(bytes);
    } catch (const Foundation::DecodeError&) {
        return;
    }
    const std::string line = Ambrel::Store::toolMessageLine(message);
    if (line.find('\n') != std::string::npos || !(decode(line) == message))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    readAndResend<Ambrel::Store::ToolRequest>(bytes, Ambrel::Store::decodeToolRequest);
    readAndResend<Ambrel::Store::ToolResponse>(bytes, Ambrel::Store::decodeToolResponse);
    return 0;
}
