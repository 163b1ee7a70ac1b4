#include "Platform/Deflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>
#include <string>

namespace Platform {

namespace {
// Negative window bits select a raw stream; 15 is the largest window.
constexpr int rawWindowBits = -15;
constexpr int defaultMemoryLevel = 8;
constexpr std::size_t initialInflateBytes = 16 * 1024;

// zlib counts in 32-bit units; larger inputs are fed in pieces.
constexpr std::size_t maxZlibLength = std::numeric_limits<uInt>::max();

Bytef* mutableBytes(std::span<const std::uint8_t> input)
{
    // zlib's interface is not const-correct; it never writes through next_in.
    return const_cast<Bytef*>(input.data());
}

// zlib's states are made once per thread and reset for each stream: making a deflate state
// costs about 256 KiB of fresh memory, far more than compressing a small message.
class DeflateStream {
public:
    DeflateStream() = default;
    ~DeflateStream()
    {
        if (ready_)
            deflateEnd(&stream_);
    }
    DeflateStream(const DeflateStream&) = delete;
    DeflateStream& operator=(const DeflateStream&) = delete;
    // The state, reset for a new stream; none when zlib cannot make one.
    z_stream* fresh()
    {
        if (ready_)
            ready_ = deflateReset(&stream_) == Z_OK;
        else
            ready_ = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, rawWindowBits, defaultMemoryLevel,
                         Z_DEFAULT_STRATEGY)
                == Z_OK;
        return ready_ ? &stream_ : nullptr;
    }

private:
    z_stream stream_{};
    bool ready_ = false;
};

class InflateStream {
public:
    InflateStream() = default;
    ~InflateStream()
    {
        if (ready_)
            inflateEnd(&stream_);
    }
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;
    z_stream* fresh()
    {
        if (ready_)
            ready_ = inflateReset(&stream_) == Z_OK;
        else
            ready_ = inflateInit2(&stream_, rawWindowBits) == Z_OK;
        return ready_ ? &stream_ : nullptr;
    }

private:
    z_stream stream_{};
    bool ready_ = false;
};

thread_local DeflateStream threadDeflater;
thread_local InflateStream threadInflater;

InflateError corrupt(const char* detail)
{
    return InflateError(InflateError::Kind::Corrupt, std::string("The compressed payload does not inflate: ") + detail);
}
} // namespace

std::optional<std::vector<std::uint8_t>> deflateRaw(std::span<const std::uint8_t> input)
{
    std::vector<std::uint8_t> output;
    if (!deflateRawAppend(input, output))
        return std::nullopt;
    return output;
}

bool deflateRawAppend(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output)
{
    z_stream* const state = threadDeflater.fresh();
    if (!state)
        return false;
    z_stream& stream = *state;
    const std::size_t start = output.size();
    const uLong bound = deflateBound(&stream, static_cast<uLong>(input.size()));
    output.resize(start + bound);
    stream.next_in = mutableBytes(input);
    stream.next_out = output.data() + start;
    std::size_t inputLeft = input.size();
    std::size_t outputLeft = bound;
    int status = Z_OK;
    while (status == Z_OK) {
        const std::size_t inputPiece = std::min(inputLeft, maxZlibLength);
        const std::size_t outputPiece = std::min(outputLeft, maxZlibLength);
        stream.avail_in = static_cast<uInt>(inputPiece);
        stream.avail_out = static_cast<uInt>(outputPiece);
        status = deflate(&stream, inputPiece == inputLeft ? Z_FINISH : Z_NO_FLUSH);
        inputLeft -= inputPiece - stream.avail_in;
        outputLeft -= outputPiece - stream.avail_out;
        if (status == Z_BUF_ERROR && outputLeft > 0)
            status = Z_OK;
    }
    if (status != Z_STREAM_END) {
        output.resize(start);
        return false;
    }
    output.resize(output.size() - outputLeft);
    return true;
}

std::vector<std::uint8_t> inflateRaw(std::span<const std::uint8_t> input, std::size_t maxOutputBytes)
{
    z_stream* const state = threadInflater.fresh();
    if (!state)
        throw corrupt("zlib could not start.");
    z_stream& stream = *state;
    stream.next_in = mutableBytes(input);
    std::size_t inputLeft = input.size();
    // One byte beyond the limit is enough to tell that the stream passes it.
    const std::size_t capacityLimit = maxOutputBytes + 1;
    std::vector<std::uint8_t> output(std::min(capacityLimit, std::max(initialInflateBytes, input.size() * 4)));
    std::size_t produced = 0;
    for (;;) {
        if (produced == output.size())
            output.resize(std::min(capacityLimit, output.size() * 2));
        const std::size_t room = std::min(output.size() - produced, maxZlibLength);
        const std::size_t inputPiece = std::min(inputLeft, maxZlibLength);
        stream.avail_in = static_cast<uInt>(inputPiece);
        stream.next_out = output.data() + produced;
        stream.avail_out = static_cast<uInt>(room);
        const int status = inflate(&stream, Z_NO_FLUSH);
        inputLeft -= inputPiece - stream.avail_in;
        produced += room - stream.avail_out;
        if (produced > maxOutputBytes)
            throw InflateError(InflateError::Kind::TooLarge, "The compressed payload inflates beyond its limit.");
        if (status == Z_STREAM_END) {
            output.resize(produced);
            return output;
        }
        if (status == Z_NEED_DICT || status == Z_DATA_ERROR)
            throw corrupt(stream.msg ? stream.msg : "invalid data.");
        if (status == Z_MEM_ERROR)
            throw std::bad_alloc();
        // Z_BUF_ERROR means no progress was possible: the input ended before the stream did.
        if (status == Z_BUF_ERROR || (inputLeft == 0 && stream.avail_out > 0))
            throw corrupt("the stream ends early.");
    }
}

} // namespace Platform
