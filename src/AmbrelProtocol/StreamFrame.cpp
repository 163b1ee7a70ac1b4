/*
 * Converts stream frames to their binary form and back. Encoding visits the variant twice, with
 * SizeOf to reserve room and with Encoder to append the bytes, and encodeInto takes back what a
 * failed Encoder has written. Decoding reads the type byte and identifier shared by the frame
 * types, then hands over to a function for the types that have more header fields. The header
 * sizes are used by both SizeOf and the decoders, so they must change together with what Encoder
 * writes.
 */
#include "AmbrelProtocol/StreamFrame.hpp"

#include "Foundation/UnicodeText.hpp"

#include <limits>
#include <string_view>

namespace AmbrelProtocol {

using Foundation::Bytes;

namespace {
// These values go onto the wire, so both devices must agree on them. The enum is unscoped so that
// its values convert to the type byte without a cast.
enum TypeByte : std::uint8_t {
    videoFormatType = 0x01,
    videoFrameType = 0x02,
    keyframeRequestType = 0x03,
    tunnelDataType = 0x10,
    tunnelEndType = 0x11,
    proxyType = 0x20,
    syncDataType = 0x30,
};

// One type byte and four identifier bytes. The header sizes below count from the start of the
// frame and include these five.
constexpr std::size_t identifierEnd = 5;
// 5 + 2 for the width + 2 for the height; the parameter sets follow.
constexpr std::size_t videoFormatHeaderBytes = 9;
// 5 + 1 for the keyframe byte + 8 for the timestamp.
constexpr std::size_t videoFrameHeaderBytes = 14;
// 5 + 2 for the origin's length; the origin itself is not counted.
constexpr std::size_t proxyHeaderBytes = 7;
// 5 + 8 for the offset.
constexpr std::size_t syncDataHeaderBytes = 13;

// The argument's type decides how many bytes are written, so callers cast to the width of the
// field. A 16-bit 640 (0x0280) is written as 02 80. The shift is signed so that it can fall below
// zero and end the loop.
template <typename Integer>
void appendBigEndian(Bytes& out, Integer value)
{
    for (int shift = (sizeof(Integer) - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Does no bounds check: the caller must know that sizeof(Integer) bytes exist from `offset` on.
// The bytes 02 80 read as 16 bits give 2 * 256 + 128 = 640.
template <typename Integer>
Integer readBigEndian(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    Integer value = 0;
    for (std::size_t index = 0; index < sizeof(Integer); ++index)
        value = static_cast<Integer>((value << 8) | bytes[offset + index]);
    return value;
}

void appendBytes(Bytes& out, std::span<const std::uint8_t> bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void frameStart(Bytes& out, std::uint8_t type, std::uint32_t identifier)
{
    out.push_back(type);
    appendBigEndian(out, identifier);
}

// Copies the bytes from `offset` to the end. The offset must not exceed the size; when equal, the
// result is empty.
Bytes remainder(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.end());
}

// Appends a frame's binary form; false, having appended part of it, for a frame that has none.
struct Encoder {
    Bytes& out;

    bool operator()(const StreamFrame::Proxy& frame) const
    {
        if (frame.origin.size() > StreamFrame::maxOriginBytes)
            return false;
        // A proxy frame has no identifier of its own; zero fills the place so that the common five
        // bytes keep their layout, and decodeProxy does not read it.
        frameStart(out, proxyType, 0);
        // The origin needs a length because the payload follows it; the payload needs none, as it
        // runs to the end.
        appendBigEndian(out, static_cast<std::uint16_t>(frame.origin.size()));
        out.insert(out.end(), frame.origin.begin(), frame.origin.end());
        appendBytes(out, frame.payload);
        return true;
    }
    bool operator()(const StreamFrame::VideoFormat& frame) const
    {
        frameStart(out, videoFormatType, frame.streamId);
        appendBigEndian(out, frame.width);
        appendBigEndian(out, frame.height);
        for (const auto& parameterSet : frame.parameterSets) {
            // The length field has 16 bits, so 65535 bytes is the longest set. By now the header
            // and earlier sets are already in `out`, and the caller has to remove them.
            if (parameterSet.size() > std::numeric_limits<std::uint16_t>::max())
                return false;
            appendBigEndian(out, static_cast<std::uint16_t>(parameterSet.size()));
            appendBytes(out, parameterSet);
        }
        return true;
    }
    bool operator()(const StreamFrame::VideoFrame& frame) const
    {
        frameStart(out, videoFrameType, frame.streamId);
        out.push_back(frame.keyframe ? 1 : 0);
        appendBigEndian(out, frame.ptsMicros);
        appendBytes(out, frame.data);
        return true;
    }
    bool operator()(const StreamFrame::TunnelData& frame) const
    {
        frameStart(out, tunnelDataType, frame.tunnelId);
        appendBytes(out, frame.data);
        return true;
    }
    bool operator()(const StreamFrame::TunnelEnd& frame) const
    {
        frameStart(out, tunnelEndType, frame.tunnelId);
        return true;
    }
    bool operator()(const StreamFrame::KeyframeRequest& frame) const
    {
        frameStart(out, keyframeRequestType, frame.streamId);
        return true;
    }
    bool operator()(const StreamFrame::SyncData& frame) const
    {
        frameStart(out, syncDataType, frame.streamId);
        appendBigEndian(out, frame.offset);
        appendBytes(out, frame.data);
        return true;
    }
};

// The length of a frame's binary form, or about it for one that has none.
struct SizeOf {
    std::size_t operator()(const StreamFrame::Proxy& frame) const
    {
        return proxyHeaderBytes + frame.origin.size() + frame.payload.size();
    }
    std::size_t operator()(const StreamFrame::VideoFormat& frame) const
    {
        std::size_t size = videoFormatHeaderBytes;
        // Two bytes of length precede each set: sets of 10 and 4 bytes give 9 + 12 + 6 = 27.
        for (const auto& parameterSet : frame.parameterSets)
            size += 2 + parameterSet.size();
        return size;
    }
    std::size_t operator()(const StreamFrame::VideoFrame& frame) const { return videoFrameHeaderBytes + frame.data.size(); }
    std::size_t operator()(const StreamFrame::TunnelData& frame) const { return identifierEnd + frame.data.size(); }
    std::size_t operator()(const StreamFrame::TunnelEnd&) const { return identifierEnd; }
    std::size_t operator()(const StreamFrame::KeyframeRequest&) const { return identifierEnd; }
    std::size_t operator()(const StreamFrame::SyncData& frame) const { return syncDataHeaderBytes + frame.data.size(); }
};

StreamFrame decodeVideoFormat(std::span<const std::uint8_t> bytes, std::uint32_t streamId)
{
    if (bytes.size() < videoFormatHeaderBytes)
        throw StreamFrame::DecodeError::truncated();
    StreamFrame::VideoFormat frame;
    frame.streamId = streamId;
    frame.width = readBigEndian<std::uint16_t>(bytes, 5);
    frame.height = readBigEndian<std::uint16_t>(bytes, 7);
    // A single trailing byte cannot hold a length and is ignored.
    std::size_t offset = videoFormatHeaderBytes;
    // `offset` never passes the end, so the unsigned subtraction cannot wrap: the header check
    // covers the start, and the checks in the loop cover each advance.
    while (bytes.size() - offset >= 2) {
        const std::size_t length = readBigEndian<std::uint16_t>(bytes, offset);
        offset += 2;
        // A length of 3 with only 2 bytes left is refused. A length of 0 passes and adds an empty
        // parameter set.
        if (bytes.size() - offset < length)
            throw StreamFrame::DecodeError::truncated();
        frame.parameterSets.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
            bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
        offset += length;
    }
    return StreamFrame{std::move(frame)};
}

StreamFrame decodeVideoFrame(std::span<const std::uint8_t> bytes, std::uint32_t streamId)
{
    if (bytes.size() < videoFrameHeaderBytes)
        throw StreamFrame::DecodeError::truncated();
    StreamFrame::VideoFrame frame;
    frame.streamId = streamId;
    // Only the lowest bit counts; the others are ignored, so 0x03 is a keyframe too and would be
    // encoded again as 1.
    frame.keyframe = (bytes[5] & 0x01) != 0;
    frame.ptsMicros = readBigEndian<std::uint64_t>(bytes, 6);
    frame.data = remainder(bytes, videoFrameHeaderBytes);
    return StreamFrame{std::move(frame)};
}

StreamFrame decodeSyncData(std::span<const std::uint8_t> bytes, std::uint32_t streamId)
{
    if (bytes.size() < syncDataHeaderBytes)
        throw StreamFrame::DecodeError::truncated();
    return StreamFrame{StreamFrame::SyncData{
        streamId, readBigEndian<std::uint64_t>(bytes, identifierEnd), remainder(bytes, syncDataHeaderBytes)}};
}

StreamFrame decodeProxy(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < proxyHeaderBytes)
        throw StreamFrame::DecodeError::truncated();
    const std::size_t originLength = readBigEndian<std::uint16_t>(bytes, 5);
    // An origin over the limit is refused even when its bytes are present, and is reported as
    // truncated like one that runs past the end.
    if (originLength > StreamFrame::maxOriginBytes || bytes.size() < proxyHeaderBytes + originLength)
        throw StreamFrame::DecodeError::truncated();
    std::string origin(reinterpret_cast<const char*>(bytes.data() + proxyHeaderBytes), originLength);
    if (!Foundation::UnicodeText::isValidUTF8(origin))
        throw StreamFrame::DecodeError::truncated();
    // The payload stays as bytes and is not parsed here, so a malformed inner frame goes unnoticed
    // at this point. With an origin of 3 bytes it starts at offset 10.
    return StreamFrame{StreamFrame::Proxy{std::move(origin), remainder(bytes, proxyHeaderBytes + originLength)}};
}
} // namespace

StreamFrame::DecodeError::DecodeError(Kind kind, std::uint8_t typeByte, const std::string& message)
    : std::runtime_error(message)
    , kind_(kind)
    , typeByte_(typeByte)
{
}

StreamFrame::DecodeError StreamFrame::DecodeError::unknownType(std::uint8_t typeByte)
{
    // std::to_string takes the byte as a number, so 0x05 appears in the message as 5.
    return DecodeError(Kind::UnknownType, typeByte, "Unknown stream frame type " + std::to_string(typeByte) + ".");
}

StreamFrame::DecodeError StreamFrame::DecodeError::truncated()
{
    return DecodeError(Kind::Truncated, 0, "Truncated stream frame.");
}

Bytes StreamFrame::encoded() const
{
    Bytes out;
    out.reserve(encodedSize());
    encodeInto(out);
    return out;
}

void StreamFrame::encodeInto(Bytes& out) const
{
    // `out` may already hold other bytes. If it has 20 and a video format fails after its 9 header
    // bytes, cutting back to 20 removes only the partial frame.
    const std::size_t start = out.size();
    if (!std::visit(Encoder{out}, value))
        out.resize(start);
}

std::size_t StreamFrame::encodedSize() const
{
    return std::visit(SizeOf{}, value);
}

StreamFrame StreamFrame::decode(std::span<const std::uint8_t> bytes)
{
    // This comes before the look at the type, so an unknown type in fewer than five bytes counts
    // as truncated, not as unknown.
    if (bytes.size() < identifierEnd)
        throw DecodeError::truncated();
    const std::uint8_t type = bytes[0];
    const auto identifier = readBigEndian<std::uint32_t>(bytes, 1);
    switch (type) {
    case videoFormatType:
        return decodeVideoFormat(bytes, identifier);
    case videoFrameType:
        return decodeVideoFrame(bytes, identifier);
    case keyframeRequestType:
        return StreamFrame{KeyframeRequest{identifier}};
    case tunnelDataType:
        return StreamFrame{TunnelData{identifier, remainder(bytes, identifierEnd)}};
    case tunnelEndType:
        return StreamFrame{TunnelEnd{identifier}};
    case proxyType:
        return decodeProxy(bytes);
    case syncDataType:
        return decodeSyncData(bytes, identifier);
    default:
        throw DecodeError::unknownType(type);
    }
}

// The range from `offset` over `size` bytes must lie within the buffer; subspan does not check it.
StreamFrame StreamFrame::decodeTaking(Bytes& buffer, std::size_t offset, std::size_t size)
{
    const auto bytes = std::span<const std::uint8_t>(buffer).subspan(offset, size);
    const std::uint8_t type = bytes.empty() ? 0 : bytes[0];
    const std::size_t headerBytes = type == tunnelDataType ? identifierEnd
        : type == videoFrameType                           ? videoFrameHeaderBytes
                                                           : syncDataHeaderBytes;
    // Types without a large data field, and frames shorter than their header, go to decode(),
    // which copies or throws while the buffer stays untouched. Type 0, set above for an empty
    // range, also ends here.
    if ((type != tunnelDataType && type != videoFrameType && type != syncDataType) || bytes.size() < headerBytes)
        return decode(bytes);
    // The header alone gives the frame with empty data; the buffer then becomes that data.
    StreamFrame frame = decode(bytes.first(headerBytes));
    // `bytes` points into this storage, so the header had to be decoded before the move. The
    // clear() makes the buffer empty for certain, as a move alone need not.
    Bytes data = std::move(buffer);
    buffer.clear();
    // Cutting the tail first means that erase shifts only this frame's data. For tunnel data with
    // offset 4 and size 105, the vector is cut to 109 bytes and loses its first 9, leaving 100.
    // Neither step allocates.
    data.resize(offset + size);
    data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(offset + headerBytes));
    // Only three frame types get this far, so what is neither tunnel nor sync data must be a video
    // frame.
    if (auto* tunnel = std::get_if<TunnelData>(&frame.value))
        tunnel->data = std::move(data);
    else if (auto* sync = std::get_if<SyncData>(&frame.value))
        sync->data = std::move(data);
    else
        std::get<VideoFrame>(frame.value).data = std::move(data);
    return frame;
}

} // namespace AmbrelProtocol
