#pragma once

#include "AmbrelProtocol/SyncFileState.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace AmbrelClient::GitLargeFiles {

// Files from this size up to the automatic sync's file limit travel as the file-by-file way's
// transfers when both sides agree to it; the shared history holds a reference in their place:
// one line naming the content's digest and size, so that history, the three-way comparison and
// a conflict see every change of the content, while git never deflates, packs or indexes it.
constexpr std::int64_t minimumBytes = 8 * 1024 * 1024;

bool isByReference(const AmbrelProtocol::SyncFileState& state);

// The reference's bytes, as the history holds them: "ambrel-large-file sha256:<hex> size:<n>\n".
std::string referenceText(const AmbrelProtocol::SyncFileState& state);

// The id of the blob that holds the reference, as git names it, in lower-case hexadecimal.
std::string referenceBlobId(const AmbrelProtocol::SyncFileState& state);

// The digest and size a reference names; none for any other bytes.
struct Reference {
    std::string sha256;
    std::int64_t size = 0;
};
std::optional<Reference> parseReference(std::string_view bytes);

} // namespace AmbrelClient::GitLargeFiles
