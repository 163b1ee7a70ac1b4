#pragma once

#include "Foundation/FieldMapping.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace AmbrelProtocol {

// The state of one synchronised file, as the sync plan and the transfers compare it.
struct SyncFileState {
    // Hexadecimal SHA-256 of the file's bytes.
    std::string sha256;
    std::int64_t size = 0;
    bool executable = false;

    bool operator==(const SyncFileState&) const = default;
    std::size_t hash() const;
};

// Project-relative "/"-separated paths to the state of each file.
using SyncManifest = std::map<std::string, SyncFileState>;

// Hexadecimal SHA-256 of every path with its state, in path order: equal for equal manifests,
// so that two sides compare their files without sending the list.
std::string digestOf(const SyncManifest& manifest);

// All three keys are required.
void mapping(Foundation::FieldIO& io, SyncFileState& state);

} // namespace AmbrelProtocol

template <>
struct std::hash<AmbrelProtocol::SyncFileState> {
    std::size_t operator()(const AmbrelProtocol::SyncFileState& state) const noexcept { return state.hash(); }
};
