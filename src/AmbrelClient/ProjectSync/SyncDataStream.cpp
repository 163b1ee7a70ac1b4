/*
 * Moves a file in pieces of several chunks, so that fewer and larger frames go out. The sender
 * keeps one piece in sending and one in reading, and an empty piece tells it that the end is
 * reached. On the store's side a piece is read in a single strand visit, and a read that yields
 * nothing is an error there, so its loop cannot spin without progress.
 */
#include "AmbrelClient/ProjectSync/SyncDataStream.hpp"

#include "AmbrelProtocol/ProjectSyncRules.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <utility>

namespace AmbrelClient {

namespace {

asio::awaitable<Foundation::Bytes> readPiece(std::int64_t offset, std::int64_t size, const SyncChunkReader& read)
{
    using AmbrelProtocol::ProjectSyncRules::chunkBytes;
    using AmbrelProtocol::ProjectSyncRules::streamChunkBytes;
    Foundation::Bytes piece;
    std::int64_t end = offset;
    // Another chunk is read only while a full one still fits. A reader that answers a whole stream
    // piece at once therefore ends the loop after one read.
    while (end < size && end - offset + chunkBytes <= streamChunkBytes) {
        const Foundation::Bytes chunk = co_await read(end);
        piece.insert(piece.end(), chunk.begin(), chunk.end());
        end += static_cast<std::int64_t>(chunk.size());
    }
    co_return piece;
}

asio::awaitable<Foundation::Bytes> readOnStrand(std::shared_ptr<ProjectSyncStore> store,
    AmbrelProtocol::ProjectSyncRequest read, std::filesystem::path root, std::int64_t end)
{
    std::int64_t offset = read.offset.value_or(0);
    Foundation::Bytes piece;
    // An `end` before the offset counts as zero, since the negative difference would become a huge
    // size.
    piece.reserve(static_cast<std::size_t>(std::max<std::int64_t>(end - offset, 0)));
    while (offset < end) {
        read.offset = offset;
        const Foundation::Bytes chunk = chunkOfRead((co_await store->handle(read, root)).data);
        offset += static_cast<std::int64_t>(chunk.size());
        piece.insert(piece.end(), chunk.begin(), chunk.end());
    }
    co_return piece;
}

} // namespace

asio::awaitable<Foundation::Bytes> readSyncPiece(std::shared_ptr<ProjectSyncStore> store,
    AmbrelProtocol::ProjectSyncRequest read, std::filesystem::path root, std::int64_t end)
{
    // Taken first, because the next line moves `store` away.
    const Platform::Strand strand = store->strand();
    auto reading = readOnStrand(std::move(store), std::move(read), std::move(root), end);
    co_return co_await Platform::onStrand(strand, std::move(reading));
}

std::int64_t syncPieceEnd(std::int64_t offset, std::int64_t size)
{
    return std::min(size, offset + AmbrelProtocol::ProjectSyncRules::streamChunkBytes);
}

Foundation::Bytes chunkOfRead(std::optional<Foundation::Bytes> data)
{
    if (!data || data->empty())
        throw AmbrelProtocol::RPCErrorInfo(
            AmbrelProtocol::RPCErrorInfo::Code::Invalid, "Source file changed or ended before the expected size.");
    return std::move(*data);
}

asio::awaitable<void> streamSyncData(std::uint32_t streamId, std::int64_t offset, std::int64_t size,
    SyncChunkReader read, SyncFrameSender send)
{
    using namespace asio::experimental::awaitable_operators;
    Foundation::Bytes piece = co_await readPiece(offset, size, read);
    while (!piece.empty()) {
        const std::int64_t next = offset + static_cast<std::int64_t>(piece.size());
        AmbrelProtocol::StreamFrame::SyncData data{streamId, static_cast<std::uint64_t>(offset), std::move(piece)};
        // Both run together and both must finish; if one throws, the other is cancelled and the
        // error leaves this loop.
        piece = co_await (send(std::move(data)) && readPiece(next, size, read));
        offset = next;
    }
}

} // namespace AmbrelClient
