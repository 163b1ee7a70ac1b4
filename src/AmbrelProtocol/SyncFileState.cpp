/*
 * Hashes one file state for use as an unordered key, folds a whole manifest into one comparable
 * digest text, and maps a state to its wire keys.
 */
#include "AmbrelProtocol/SyncFileState.hpp"

#include "Foundation/Bytes.hpp"
#include "Foundation/FieldIO.hpp"
#include "Platform/SHA256.hpp"

#include <functional>
#include <string_view>

namespace AmbrelProtocol {

std::size_t SyncFileState::hash() const
{
    // Covers the same three fields as operator==, so equal states hash equally.
    std::size_t combined = std::hash<std::string>()(sha256);
    combined = combined * 31 + std::hash<std::int64_t>()(size);
    return combined * 31 + (executable ? 1 : 0);
}

std::string digestOf(const SyncManifest& manifest)
{
    Platform::SHA256 digest;
    // Each field ends with a NUL, which no path holds.
    const auto add = [&digest](std::string_view text) {
        static constexpr std::uint8_t end = 0;
        digest.update({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        // Without this byte, path "a" with hash "bc" would feed the same bytes as path "ab" with
        // hash "c".
        digest.update({&end, 1});
    };
    for (const auto& [path, state] : manifest) {
        add(path);
        add(state.sha256);
        add(std::to_string(state.size));
        add(state.executable ? "x" : "-");
    }
    return Foundation::hexText(digest.finish());
}

void mapping(Foundation::FieldIO& io, SyncFileState& state)
{
    io.required("sha256", state.sha256);
    io.required("size", state.size);
    io.required("executable", state.executable);
}

} // namespace AmbrelProtocol
