/*
 * Streams a file as frames while reading ahead by one piece: streamSyncData sends a piece while
 * readPiece gathers the next, and ends at the first empty piece, which comes once the offset has
 * reached `size`.
 */
#include "AmbrelClient/ProjectSync/SyncDataStream.hpp"

#include "AmbrelProtocol/ProjectSyncRules.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <utility>

namespace AmbrelClient {

namespace {

asio::awaitable<Foundation::Bytes> readPiece(std::int64_t offset, std::int64_t size, const SyncChunkReader& read)
{
    using AmbrelProtocol::ProjectSyncRules::chunkBytes;
    using AmbrelProtocol::ProjectSyncRules::streamChunkBytes;
    Foundation::Bytes piece;
    std::int64_t end = offset;
    // Ends the piece when another full chunk might not fit, that is, once it holds more than
    // streamChunkBytes - chunkBytes. An empty chunk would never move `end`, so the reader must
    // throw instead of returning one.
    while (end < size && end - offset + chunkBytes <= streamChunkBytes) {
        const Foundation::Bytes chunk = co_await read(end);
        piece.insert(piece.end(), chunk.begin(), chunk.end());
        end += static_cast<std::int64_t>(chunk.size());
    }
    co_return piece;
}

} // namespace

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
        // Computed before the piece is moved into the frame, after which its size can no longer be
        // relied on.
        const std::int64_t next = offset + static_cast<std::int64_t>(piece.size());
        AmbrelProtocol::StreamFrame::SyncData data{streamId, static_cast<std::uint64_t>(offset), std::move(piece)};
        piece = co_await (send(std::move(data)) && readPiece(next, size, read));
        offset = next;
    }
}

} // namespace AmbrelClient
