/*
 * Turns application messages and stream frames into tagged byte bodies and back, and seals alerts
 * as text. Encoders put a one-byte tag before the payload; decoders check that tag first, strip
 * it, then inflate or parse the rest. Alerts take a separate path: their JSON carries no tag and
 * goes straight through the pair channel. No state is kept between calls.
 */
#include "AmbrelProtocol/PayloadCodec.hpp"

#include "AmbrelProtocol/CryptoError.hpp"
#include "Foundation/Base64URL.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Platform/Deflate.hpp"

#include <algorithm>
#include <string>
#include <string_view>

namespace AmbrelProtocol {

using Foundation::Base64URL;
using Foundation::Bytes;
using Foundation::textBytes;
using Foundation::DateForm;
using Foundation::decodeJSON;
using Foundation::encodeJSONText;

namespace {
// These values go on the wire. They must stay contiguous with streamTag the largest, since
// payloadOf tells unknown tags by comparing with streamTag.
enum Tag : std::uint8_t { jsonTag = 0, deflatedJSONTag = 1, streamTag = 2 };

Bytes tagged(Tag tag, std::span<const std::uint8_t> payload)
{
    Bytes body;
    body.reserve(payload.size() + 1);
    body.push_back(tag);
    body.insert(body.end(), payload.begin(), payload.end());
    return body;
}

AppMessage decodeMessage(std::span<const std::uint8_t> json)
{
    const std::string_view text(reinterpret_cast<const char*>(json.data()), json.size());
    return decodeJSON<AppMessage>(text, DateForm::MillisecondsSince1970);
}

std::vector<std::uint8_t> inflateMessage(std::span<const std::uint8_t> payload)
{
    try {
        return Platform::inflateRaw(payload, PayloadCodec::maxInflatedBytes);
    } catch (const Platform::InflateError& error) {
        // A body that would inflate without bound is treated like any other malformed body.
        if (error.kind() == Platform::InflateError::Kind::TooLarge)
            throw CryptoError::malformedCiphertext();
        // Damaged input keeps its InflateError, which sets it apart from an oversized message.
        throw;
    }
}

// The decoders call this before inflating and again after it, so when inflating throws the caller
// is left with the compressed size.
void weigh(std::size_t* plainBytes, std::size_t bytes)
{
    if (plainBytes)
        *plainBytes = bytes;
}

std::span<const std::uint8_t> payloadOf(std::span<const std::uint8_t> body)
{
    if (body.empty())
        throw CryptoError::malformedCiphertext();
    if (body.front() > streamTag)
        throw CryptoError::unsupportedEncoding(body.front());
    return body.subspan(1);
}
} // namespace

Bytes PayloadCodec::encodeMessage(const AppMessage& message)
{
    const std::string json = encodeJSONText(message, DateForm::MillisecondsSince1970);
    if (json.size() > compressionThreshold) {
        Bytes body{deflatedJSONTag};
        // The tag byte is left out of the comparison: 2000 bytes of JSON that deflate to 2000 make
        // a body of 2001, 2001 - 1 < 2000 fails, and the plain form is sent. Whatever a failed
        // attempt appended is dropped with body.
        if (Platform::deflateRawAppend(textBytes(json), body) && body.size() - 1 < json.size())
            return body;
    }
    return tagged(jsonTag, textBytes(json));
}

Bytes PayloadCodec::encodeStream(const StreamFrame& frame)
{
    Bytes body;
    body.reserve(1 + frame.encodedSize());
    encodeStreamInto(frame, body);
    return body;
}

void PayloadCodec::encodeStreamInto(const StreamFrame& frame, Bytes& out)
{
    out.push_back(streamTag);
    frame.encodeInto(out);
}

PayloadCodec::Decoded PayloadCodec::decode(std::span<const std::uint8_t> body, std::size_t* plainBytes)
{
    const auto payload = payloadOf(body);
    weigh(plainBytes, payload.size());
    switch (body.front()) {
    case streamTag:
        return StreamFrame::decode(payload);
    case deflatedJSONTag: {
        const auto json = inflateMessage(payload);
        weigh(plainBytes, json.size());
        return decodeMessage(json);
    }
    // payloadOf has refused every tag above 2, so only jsonTag gets here.
    default:
        return decodeMessage(payload);
    }
}

std::optional<PayloadCodec::Decoded> PayloadCodec::decodeWithin(
    std::span<const std::uint8_t> body, std::size_t jsonBudget, std::size_t* plainBytes)
{
    const auto payload = payloadOf(body);
    weigh(plainBytes, payload.size());
    switch (body.front()) {
    case streamTag:
        return StreamFrame::decode(payload);
    case deflatedJSONTag: {
        std::vector<std::uint8_t> json;
        try {
            json = Platform::inflateRaw(payload, std::min(jsonBudget, maxInflatedBytes));
        } catch (const Platform::InflateError& error) {
            if (error.kind() != Platform::InflateError::Kind::TooLarge)
                throw;
            // With a budget of 1 MiB, a 3 MiB message ends here as absent. With 8 MiB or more, the
            // limit that was hit is maxInflatedBytes itself, so decoding elsewhere could not
            // succeed either.
            if (jsonBudget < maxInflatedBytes)
                return std::nullopt;
            throw CryptoError::malformedCiphertext();
        }
        weigh(plainBytes, json.size());
        return decodeMessage(json);
    }
    default:
        // Uncompressed JSON shows its size up front, so the budget is checked before parsing; a
        // payload exactly as large as the budget is still decoded.
        if (payload.size() > jsonBudget)
            return std::nullopt;
        return decodeMessage(payload);
    }
}

std::optional<PayloadCodec::Decoded> PayloadCodec::decodeWithinTaking(
    Bytes& buffer, std::size_t offset, std::size_t size, std::size_t jsonBudget, std::size_t* plainBytes)
{
    const auto body = std::span<const std::uint8_t>(buffer).subspan(offset, size);
    payloadOf(body); // Refuses an empty body or an unknown tag.
    if (body.front() == streamTag) {
        weigh(plainBytes, size - 1);
        // The frame may take over the storage that body points into, so body must not be read
        // after this call.
        return StreamFrame::decodeTaking(buffer, offset + 1, size - 1);
    }
    return decodeWithin(body, jsonBudget, plainBytes);
}

std::string PayloadCodec::sealAlert(const AlertContent& alert, const PairChannel& channel, std::string_view envelopeId)
{
    const std::string json = encodeJSONText(alert, DateForm::MillisecondsSince1970);
    return Base64URL::encode(channel.seal(textBytes(json), envelopeId, EnvelopeKind::Alert));
}

AlertContent PayloadCodec::openAlert(std::string_view sealed, const PairChannel& channel, std::string_view envelopeId)
{
    const auto box = Base64URL::decode(sealed);
    if (!box)
        throw CryptoError::malformedCiphertext();
    // Opens only with the envelope identifier and kind that sealAlert used, so a box sealed for
    // another kind is refused before its bytes are parsed.
    const Bytes json = channel.open(*box, envelopeId, EnvelopeKind::Alert);
    return decodeJSON<AlertContent>(json.toString(), DateForm::MillisecondsSince1970);
}

} // namespace AmbrelProtocol
