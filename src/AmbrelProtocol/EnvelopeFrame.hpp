#pragma once

#include "AmbrelProtocol/EnvelopeHeader.hpp"
#include "Foundation/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace AmbrelProtocol {

// One envelope in its binary form: a 2-byte big-endian header length, the header as compact
// JSON, then the opaque body to the end of the byte string.
struct EnvelopeFrame {
    // The largest header length; 4096 itself is allowed.
    static constexpr std::size_t maxHeaderBytes = 4096;

    class FrameError : public std::runtime_error {
    public:
        enum class Kind { BadHeader, Truncated, HeaderTooLarge };
        static FrameError badHeader(const std::string& decoderError);
        static FrameError truncated();
        static FrameError headerTooLarge();
        Kind kind() const { return kind_; }

    private:
        FrameError(Kind kind, const std::string& message);
        Kind kind_;
    };

    EnvelopeHeader header;
    Foundation::Bytes body;
    bool operator==(const EnvelopeFrame&) const = default;

    // Throws FrameError (HeaderTooLarge) when the header's JSON exceeds maxHeaderBytes, and
    // EncodeError when the header cannot be written. Never cuts the header.
    Foundation::Bytes encoded() const;
    // Appends the encoded frame to `output`; throws as encoded() does, leaving `output` as it was.
    void encodeInto(Foundation::Bytes& output) const;
    // Parses a whole frame; the bytes may be a slice of a larger buffer. Throws FrameError.
    static EnvelopeFrame decode(std::span<const std::uint8_t> bytes);
};

} // namespace AmbrelProtocol
