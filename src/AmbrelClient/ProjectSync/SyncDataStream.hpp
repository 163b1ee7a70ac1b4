#pragma once

#include "AmbrelProtocol/StreamFrame.hpp"
#include "Foundation/Bytes.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>

namespace AmbrelClient {

// Reads one chunk of the file at an offset; returns it non-empty or throws.
using SyncChunkReader = std::function<asio::awaitable<Foundation::Bytes>(std::int64_t offset)>;
// Hands one sync data frame on, without waiting for the receiver to take it.
using SyncFrameSender = std::function<asio::awaitable<void>(AmbrelProtocol::StreamFrame::SyncData)>;

// The bytes a read answered, as the chunk it stands for; throws (invalid, "Source file changed
// or ended before the expected size.") for none or an empty one.
Foundation::Bytes chunkOfRead(std::optional<Foundation::Bytes> data);

// Sends a file's bytes from `offset` up to `size` as sync data frames of `streamId`, each
// gathering chunks up to ProjectSyncRules::streamChunkBytes and going out while the next is
// read. Throws the first error of a read or a send; the frames sent before it stay sent.
asio::awaitable<void> streamSyncData(std::uint32_t streamId, std::int64_t offset, std::int64_t size,
    SyncChunkReader read, SyncFrameSender send);

} // namespace AmbrelClient
