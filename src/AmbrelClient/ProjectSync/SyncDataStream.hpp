#pragma once

#include "AmbrelClient/ProjectSync/ProjectSyncStore.hpp"
#include "AmbrelProtocol/ProjectSyncRequest.hpp"
#include "AmbrelProtocol/StreamFrame.hpp"
#include "Foundation/Bytes.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace AmbrelClient {

// Reads the file's next bytes at an offset, one chunk or a stream piece of several; returns them
// non-empty or throws.
using SyncChunkReader = std::function<asio::awaitable<Foundation::Bytes>(std::int64_t offset)>;
// Hands one sync data frame on, without waiting for the receiver to take it.
using SyncFrameSender = std::function<asio::awaitable<void>(AmbrelProtocol::StreamFrame::SyncData)>;

// The bytes a read answered, as the chunk it stands for; throws (invalid, "Source file changed
// or ended before the expected size.") for none or an empty one.
Foundation::Bytes chunkOfRead(std::optional<Foundation::Bytes> data);

// The store's reads of one chunk each from the read request's offset up to `end`, all in one
// visit to the store's strand. Throws the first read's refusal, and as chunkOfRead for a read
// that answers nothing.
asio::awaitable<Foundation::Bytes> readSyncPiece(std::shared_ptr<ProjectSyncStore> store,
    AmbrelProtocol::ProjectSyncRequest read, std::filesystem::path root, std::int64_t end);

// Where the stream piece that begins at `offset` ends in a file of `size` bytes.
std::int64_t syncPieceEnd(std::int64_t offset, std::int64_t size);

// Sends a file's bytes from `offset` up to `size` as sync data frames of `streamId`, each
// gathering chunks up to ProjectSyncRules::streamChunkBytes and going out while the next is
// read. Throws the first error of a read or a send; the frames sent before it stay sent.
asio::awaitable<void> streamSyncData(std::uint32_t streamId, std::int64_t offset, std::int64_t size,
    SyncChunkReader read, SyncFrameSender send);

} // namespace AmbrelClient
