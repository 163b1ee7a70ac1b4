/*
 * Packs an envelope into one byte string and parses it back. Encoding writes the header's length,
 * its JSON and then the body; decoding checks the length against the limit and the available bytes
 * before it looks at the JSON. Both directions use the same date form, which has to stay matched,
 * and a header that fails to decode is reported as a FrameError.
 */
#include "AmbrelProtocol/EnvelopeFrame.hpp"

#include "Foundation/JSONCoding.hpp"

#include <string_view>

namespace AmbrelProtocol {

using Foundation::Bytes;
using Foundation::compactJSONText;
using Foundation::DateForm;
using Foundation::DecodeError;
using Foundation::decodeJSON;
using Foundation::encodeDocument;

EnvelopeFrame::FrameError::FrameError(Kind kind, const std::string& message)
    : std::runtime_error(message)
    , kind_(kind)
{
}

EnvelopeFrame::FrameError EnvelopeFrame::FrameError::badHeader(const std::string& decoderError)
{
    return FrameError(Kind::BadHeader, "Bad envelope header: " + decoderError);
}

EnvelopeFrame::FrameError EnvelopeFrame::FrameError::truncated()
{
    return FrameError(Kind::Truncated, "Truncated envelope frame.");
}

EnvelopeFrame::FrameError EnvelopeFrame::FrameError::headerTooLarge()
{
    return FrameError(Kind::HeaderTooLarge, "Envelope header too large.");
}

Bytes EnvelopeFrame::encoded() const
{
    Bytes frame;
    encodeInto(frame);
    return frame;
}

void EnvelopeFrame::encodeInto(Bytes& output) const
{
    // The text is built and measured before the output is touched, so a failure here leaves the
    // caller's buffer unchanged.
    const std::string headerText = compactJSONText(encodeDocument(header, DateForm::MillisecondsSince1970));
    if (headerText.size() > maxHeaderBytes)
        throw FrameError::headerTooLarge();
    output.reserve(output.size() + 2 + headerText.size() + body.size());
    // High byte first: a header of 300 bytes (0x012C) is written as 0x01, 0x2C. The size limit
    // ensures that two bytes are enough.
    output.push_back(static_cast<std::uint8_t>(headerText.size() >> 8));
    output.push_back(static_cast<std::uint8_t>(headerText.size() & 0xFF));
    output.insert(output.end(), headerText.begin(), headerText.end());
    output.insert(output.end(), body.begin(), body.end());
}

EnvelopeFrame EnvelopeFrame::decode(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 2)
        throw FrameError::truncated();
    // The reverse of the encoder's split: 0x01, 0x2C gives 256 + 44 = 300.
    const std::size_t headerLength = (std::size_t(bytes[0]) << 8) | bytes[1];
    // Tested before the available size, so a stated length of 5000 in a short frame is reported as
    // too large, not as truncated.
    if (headerLength > maxHeaderBytes)
        throw FrameError::headerTooLarge();
    if (bytes.size() < 2 + headerLength)
        throw FrameError::truncated();
    // A view into the caller's bytes, taken only after the check above has shown that the whole
    // header is present.
    const std::string_view headerText(reinterpret_cast<const char*>(bytes.data() + 2), headerLength);
    EnvelopeFrame frame;
    try {
        frame.header = decodeJSON<EnvelopeHeader>(headerText, DateForm::MillisecondsSince1970);
    } catch (const DecodeError& error) {
        throw FrameError::badHeader(error.what());
    }
    // Everything after the header is the body; it has no length of its own and is empty when the
    // frame ends with the header.
    frame.body.assign(bytes.begin() + 2 + static_cast<std::ptrdiff_t>(headerLength), bytes.end());
    return frame;
}

} // namespace AmbrelProtocol
