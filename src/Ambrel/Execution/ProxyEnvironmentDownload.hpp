#pragma once

#include "Platform/Async.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace Platform {
class HTTPSession;
}

namespace Ambrel::Execution {

// The one Tart release archive an installation accepts: where it lies and what it must be.
struct TartRelease {
    // An https address.
    std::string url;
    std::uint64_t size = 0;
    // The SHA-256 digest of the archive, in hexadecimal.
    std::string sha256;
    bool operator==(const TartRelease&) const = default;
};

// Fetches the pinned archive into `destination` (created 0600) and returns once its digest has
// been checked. Only https is used, for the address and for each of at most five redirects;
// anything else is refused before a byte is asked for. Throws RPCErrorInfo: `unavailable` with
// the download sentence for a refused address, too many redirects or a final status other than
// 200; `forbidden` with the checksum sentence when the archive is longer than pinned or its
// size or digest differs, and then nothing is written. Transport and file errors pass
// through unchanged.
asio::awaitable<void> downloadTartRelease(Platform::HTTPSession& http, TartRelease release,
                                          std::filesystem::path destination);

} // namespace Ambrel::Execution
