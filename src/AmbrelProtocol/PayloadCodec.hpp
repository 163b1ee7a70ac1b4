#pragma once

#include "AmbrelProtocol/AlertContent.hpp"
#include "AmbrelProtocol/AppMessage.hpp"
#include "AmbrelProtocol/PairChannel.hpp"
#include "AmbrelProtocol/StreamFrame.hpp"
#include "Foundation/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace AmbrelProtocol {

// The plain body of an envelope, before sealing and after opening. The first byte tells the
// form: 0 for an application message as JSON, 1 for that JSON as raw DEFLATE, 2 for a
// stream frame. JSON uses the wire coders: dates as milliseconds since 1970.
class PayloadCodec {
public:
    // JSON of at most this many bytes is never compressed.
    static constexpr std::size_t compressionThreshold = 1024;
    // A compressed message that inflates beyond this is refused as malformed while inflating:
    // no transport carries a larger message, so no sender needs more.
    static constexpr std::size_t maxInflatedBytes = 8 * 1024 * 1024;

    using Decoded = std::variant<AppMessage, StreamFrame>;

    PayloadCodec() = delete;

    // Tag 1 and the compressed JSON when the JSON is above the threshold and compressing
    // makes it shorter, else tag 0 and the JSON. Throws EncodeError for a message that cannot
    // be written; a compression failure only sends the JSON uncompressed.
    static Foundation::Bytes encodeMessage(const AppMessage& message);
    // Tag 2 and the frame's binary form; never compressed.
    static Foundation::Bytes encodeStream(const StreamFrame& frame);
    // Appends encodeStream()'s bytes to `out`.
    static void encodeStreamInto(const StreamFrame& frame, Foundation::Bytes& out);
    // Throws CryptoError (MalformedCiphertext) for an empty body or one that inflates beyond
    // maxInflatedBytes, CryptoError (UnsupportedEncoding) for an unknown tag,
    // Platform::InflateError for a compressed payload that does not inflate, DecodeError
    // for JSON that does not read and StreamFrame::DecodeError for a broken frame. When given,
    // `plainBytes` is set to what the payload weighs decoded: a message's JSON once inflated, a
    // stream frame's bytes; a receiver bounds what it holds by this, not by the sealed size.
    static Decoded decode(std::span<const std::uint8_t> body, std::size_t* plainBytes = nullptr);
    // Decodes as decode() does when the message's JSON takes at most `jsonBudget` bytes; absent,
    // having inflated no more than that, when it takes more (a caller that must stay responsive
    // then decodes it elsewhere). Throws as decode() does.
    static std::optional<Decoded> decodeWithin(
        std::span<const std::uint8_t> body, std::size_t jsonBudget, std::size_t* plainBytes = nullptr);
    // As decodeWithin() for the `size` bytes at `offset` in `buffer`; a stream frame's data may
    // take over the buffer's storage, as StreamFrame::decodeTaking() says.
    static std::optional<Decoded> decodeWithinTaking(Foundation::Bytes& buffer, std::size_t offset, std::size_t size,
        std::size_t jsonBudget, std::size_t* plainBytes = nullptr);

    // The alert's JSON sealed with the receiving device's channel under the envelope kind
    // "alert" and `envelopeId`, as Base64URL text for a push hint's "sealed". Throws
    // EncodeError and the channel's sealing errors.
    static std::string sealAlert(const AlertContent& alert, const PairChannel& channel, std::string_view envelopeId);
    // Undoes sealAlert with the sending device's channel. Throws CryptoError
    // (MalformedCiphertext) for text that is not Base64URL, the channel's opening errors and
    // DecodeError for opened bytes that are no alert.
    static AlertContent openAlert(std::string_view sealed, const PairChannel& channel, std::string_view envelopeId);
};

} // namespace AmbrelProtocol
