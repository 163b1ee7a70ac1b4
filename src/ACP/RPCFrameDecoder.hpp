#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ACP {

// The reading state of Content-Length header framing: bytes received and not yet consumed.
class RPCFrameDecoder {
public:
    static constexpr std::size_t maxHeaderBytes = 8192;
    static constexpr std::size_t maxBodyBytes = 1024 * 1024;

    // Appends a chunk (any length, may be empty) and returns the bodies it completes, in order.
    // Throws CopilotQuotaError(InvalidResponse) when more than maxHeaderBytes gather without a
    // header terminator, when a header block is longer than that or not UTF-8, when it holds
    // not exactly one valid Content-Length, or when the length is outside 1...maxBodyBytes.
    // A failing call returns no bodies, and every later call fails the same way.
    std::vector<std::string> append(std::string_view chunk);

    const std::string& buffer() const { return buffer_; }

private:
    std::string buffer_;
};

} // namespace ACP
