#pragma once

#include "Foundation/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace AmbrelProtocol {

// High-volume traffic between two devices in a compact binary form: a type byte, a 4-byte
// big-endian identifier, then the fields of the case. The last field runs to the end of the
// byte string; there is no overall length.
struct StreamFrame {
    // The longest origin of a proxy frame, in bytes of UTF-8.
    static constexpr std::size_t maxOriginBytes = 128;

    // A frame forwarded between a Client Mac and its Proxy Mac on behalf of `origin`;
    // `payload` is the complete binary form of the inner frame.
    struct Proxy {
        std::string origin;
        Foundation::Bytes payload;
        bool operator==(const Proxy&) const = default;
    };
    struct VideoFormat {
        std::uint32_t streamId = 0;
        std::uint16_t width = 0;
        std::uint16_t height = 0;
        // H.264 parameter sets, each one NAL unit without start code.
        std::vector<Foundation::Bytes> parameterSets;
        bool operator==(const VideoFormat&) const = default;
    };
    struct VideoFrame {
        std::uint32_t streamId = 0;
        bool keyframe = false;
        std::uint64_t ptsMicros = 0;
        Foundation::Bytes data;
        bool operator==(const VideoFrame&) const = default;
    };
    struct TunnelData {
        std::uint32_t tunnelId = 0;
        Foundation::Bytes data;
        bool operator==(const TunnelData&) const = default;
    };
    struct TunnelEnd {
        std::uint32_t tunnelId = 0;
        bool operator==(const TunnelEnd&) const = default;
    };
    struct KeyframeRequest {
        std::uint32_t streamId = 0;
        bool operator==(const KeyframeRequest&) const = default;
    };
    // The bytes of a project sync upload from `offset` on, for the transfer that the receiver
    // gave `streamId` when it began.
    struct SyncData {
        std::uint32_t streamId = 0;
        std::uint64_t offset = 0;
        Foundation::Bytes data;
        bool operator==(const SyncData&) const = default;
    };

    class DecodeError : public std::runtime_error {
    public:
        enum class Kind { UnknownType, Truncated };
        static DecodeError unknownType(std::uint8_t typeByte);
        static DecodeError truncated();
        Kind kind() const { return kind_; }
        // The unknown type byte; 0 for Truncated.
        std::uint8_t typeByte() const { return typeByte_; }

    private:
        DecodeError(Kind kind, std::uint8_t typeByte, const std::string& message);
        Kind kind_;
        std::uint8_t typeByte_;
    };

    std::variant<Proxy, VideoFormat, VideoFrame, TunnelData, TunnelEnd, KeyframeRequest, SyncData> value;
    bool operator==(const StreamFrame&) const = default;

    // The binary form. Never fails: a proxy origin longer than maxOriginBytes, or a parameter
    // set longer than a 16-bit length can state, gives the empty byte string, which every
    // receiver refuses as truncated.
    Foundation::Bytes encoded() const;
    // Appends encoded() to `out`; nothing for a frame that encoded() leaves empty.
    void encodeInto(Foundation::Bytes& out) const;
    // The length of encoded(), for reserving room; about it for a frame that has no binary form.
    std::size_t encodedSize() const;
    // Parses one frame; the bytes may be a slice of a larger buffer. Throws DecodeError.
    static StreamFrame decode(std::span<const std::uint8_t> bytes);
    // As decode() for the `size` bytes at `offset` in `buffer`: the data of a video frame, of
    // tunnel data or of sync data takes over the buffer's storage instead of a copy, and the buffer is then
    // left empty; other frames leave it as it was. For large frames, which arrive one buffer each.
    static StreamFrame decodeTaking(Foundation::Bytes& buffer, std::size_t offset, std::size_t size);
};

} // namespace AmbrelProtocol
