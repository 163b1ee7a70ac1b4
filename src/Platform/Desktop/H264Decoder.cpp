/*
 * Decodes H.264 samples with libavcodec and converts the pictures to BGRA with libswscale, fitted
 * to the bounds asked for. The constructor packs the parameter sets into a configuration record
 * and opens the codec with it. decode() then feeds one sample, takes out what pictures are ready
 * and passes them through aspectFit() and scaled(). Codec, packet, frame and converter are reused
 * from call to call, so calls on one decoder must not overlap. A bad sample throws DecodeFailure,
 * while a failed allocation throws bad_alloc.
 */
#include "Platform/Desktop/H264Decoder.hpp"

#include "Platform/Desktop/CodecLog.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace Platform::Desktop {

namespace {

constexpr std::uint8_t sequenceSetType = 7;
constexpr std::uint8_t pictureSetType = 8;

std::uint8_t unitType(std::span<const std::uint8_t> unit)
{
    // The type is in the low five bits of the first byte: 0x67 gives 7, 0x68 gives 8. An empty
    // unit gives 0, which matches neither kind of set.
    return unit.empty() ? 0 : unit[0] & 0x1F;
}

void appendSets(std::vector<std::uint8_t>& record, std::span<const std::span<const std::uint8_t>> sets,
    std::uint8_t type)
{
    for (auto set : sets) {
        if (unitType(set) != type)
            continue;
        // Each set follows its length in two bytes, high byte first: 300 bytes give 0x01 0x2C.
        // configurationRecord() has already refused sets too long for this.
        record.push_back(static_cast<std::uint8_t>(set.size() >> 8));
        record.push_back(static_cast<std::uint8_t>(set.size()));
        record.insert(record.end(), set.begin(), set.end());
    }
}

// The decoder configuration record ("avcC") of the sets: with it the codec reads samples in
// the length-prefixed form that stream frames carry, with no rewriting to start codes.
std::vector<std::uint8_t> configurationRecord(std::span<const std::span<const std::uint8_t>> sets)
{
    auto count = [&](std::uint8_t type) {
        return std::count_if(sets.begin(), sets.end(), [&](auto set) { return unitType(set) == type; });
    };
    const auto sequenceSets = count(sequenceSetType);
    const auto pictureSets = count(pictureSetType);
    // Bytes 1 to 3 of this set are copied into the record's head, hence the minimum of four bytes.
    const auto sequence = std::find_if(sets.begin(), sets.end(), [](auto set) {
        return unitType(set) == sequenceSetType && set.size() >= 4;
    });
    const bool fits = std::all_of(sets.begin(), sets.end(), [](auto set) { return set.size() <= 0xFFFF; });
    // The limits are the record's field widths: five bits for the number of sequence sets, one
    // byte for the picture sets, two bytes for each length.
    if (sequence == sets.end() || pictureSets == 0 || sequenceSets > 31 || pictureSets > 255 || !fits)
        throw std::runtime_error("The H.264 parameter sets need a sequence and a picture set.");
    // The head is version 1, then profile, compatibility and level from the sequence set. The low
    // two bits of 0xFF say that samples use four-byte length prefixes, so samples must come that
    // way. The last byte holds the count under three set bits: one sequence set gives 0xE1.
    std::vector<std::uint8_t> record{1, (*sequence)[1], (*sequence)[2], (*sequence)[3], 0xFF,
        static_cast<std::uint8_t>(0xE0 | sequenceSets)};
    appendSets(record, sets, sequenceSetType);
    record.push_back(static_cast<std::uint8_t>(pictureSets));
    appendSets(record, sets, pictureSetType);
    return record;
}

// Free callback for a buffer whose memory belongs to someone else: dropping the last reference
// must leave the bytes alone.
void keepBytes(void*, std::uint8_t*) {}

// The codec marks full-range pictures with the old "J" formats, which the converter takes
// only as their plain twins with the range set apart.
AVPixelFormat plainFormat(int format)
{
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        return AV_PIX_FMT_YUV444P;
    default:
        return static_cast<AVPixelFormat>(format);
    }
}

bool isFullRange(const AVFrame& frame)
{
    // A frame is full range if it says so or if its format is one of the "J" ones, which
    // plainFormat() changes.
    return frame.color_range == AVCOL_RANGE_JPEG || plainFormat(frame.format) != frame.format;
}

} // namespace

// Owns the library objects. The free functions accept null, so a constructor that throws halfway
// is cleaned up through codec_. Freeing the context also frees its extradata.
struct H264Decoder::Codec {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* picture = nullptr;
    SwsContext* scaler = nullptr;
    // These four fields record what scaler was built for; scaled() compares them with each
    // picture.
    int scalerFormat = -1;
    int scalerWidth = 0;
    int scalerHeight = 0;
    PictureBounds scalerOutput;

    Codec() = default;
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;
    ~Codec()
    {
        sws_freeContext(scaler);
        av_frame_free(&picture);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
};

H264Decoder::H264Decoder(std::span<const std::span<const std::uint8_t>> parameterSets, int threads)
    : threads_(threads)
    , codec_(std::make_unique<Codec>())
{
    routeCodecLog();
    // Cleared first, so that the text added to a failed open below does not come from an earlier
    // decoder.
    clearLastCodecError();
    const std::vector<std::uint8_t> record = configurationRecord(parameterSets);
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!decoder)
        throw std::runtime_error("The H.264 decoder is missing.");
    auto& codec = *codec_;
    codec.context = avcodec_alloc_context3(decoder);
    codec.packet = av_packet_alloc();
    codec.picture = av_frame_alloc();
    if (!codec.context || !codec.packet || !codec.picture)
        throw std::bad_alloc();
    AVCodecContext& context = *codec.context;
    // The context frees this memory itself, so it has to come from libavutil's allocator. The
    // zeroed padding is there because the bit readers may read past the end; extradata_size leaves
    // it out.
    context.extradata = static_cast<std::uint8_t*>(av_mallocz(record.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!context.extradata)
        throw std::bad_alloc();
    std::memcpy(context.extradata, record.data(), record.size());
    context.extradata_size = static_cast<int>(record.size());
    // Slices rather than frames: frame threads hold pictures back, one per thread.
    context.thread_type = FF_THREAD_SLICE;
    context.thread_count = threads;
    context.flags |= AV_CODEC_FLAG_LOW_DELAY;
    // A damaged sample must fail rather than come out concealed: the viewer then waits for the
    // next keyframe instead of showing smeared pictures until then.
    context.err_recognition = AV_EF_EXPLODE | AV_EF_BITSTREAM;
    const int opened = avcodec_open2(codec.context, decoder, nullptr);
    if (opened < 0) {
        std::string reason = "The H.264 decoder could not be opened: " + codecErrorText(opened);
        if (!lastCodecError().empty())
            reason += " (" + lastCodecError() + ")";
        throw std::runtime_error(reason);
    }
}

H264Decoder::~H264Decoder() = default;

std::optional<VideoPicture> H264Decoder::decode(
    std::span<const std::uint8_t> sample, std::uint64_t ptsMicros, PictureBounds bounds)
{
    auto& codec = *codec_;
    // The limit keeps the cast to int below in range, with room for the padding that
    // av_new_packet() adds.
    if (sample.empty() || sample.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2))
        throw DecodeFailure("The video sample is empty or too large.");
    av_packet_unref(codec.packet);
    if (av_new_packet(codec.packet, static_cast<int>(sample.size())) < 0)
        throw std::bad_alloc();
    std::memcpy(codec.packet->data, sample.data(), sample.size());
    // A time above the signed maximum would turn negative in the cast, so it is capped.
    codec.packet->pts = static_cast<std::int64_t>(std::min<std::uint64_t>(ptsMicros, std::numeric_limits<std::int64_t>::max()));
    const int sent = avcodec_send_packet(codec.context, codec.packet);
    if (sent < 0 && sent != AVERROR(EAGAIN))
        throw DecodeFailure("The video sample could not be decoded: " + codecErrorText(sent));
    std::optional<VideoPicture> result;
    // Runs until the codec wants more input. If several pictures come out, the last one wins; if
    // none does, the result is empty and no error.
    for (;;) {
        const int received = avcodec_receive_frame(codec.context, codec.picture);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            break;
        if (received < 0)
            throw DecodeFailure("The video sample could not be decoded: " + codecErrorText(received));
        const bool damaged = codec.picture->decode_error_flags != 0 || (codec.picture->flags & AV_FRAME_FLAG_CORRUPT);
        if (damaged) {
            // The codec's buffer is given back before throwing, as nothing further up would do it
            // for this picture.
            av_frame_unref(codec.picture);
            throw DecodeFailure("The video sample was damaged.");
        }
        result = scaled(aspectFit(codec.picture->width, codec.picture->height, bounds));
        av_frame_unref(codec.picture);
    }
    return result;
}

void H264Decoder::flush()
{
    // Drops the pictures that the codec holds, including those that later samples refer to, so
    // decoding has to resume at a keyframe. The codec stays open with its parameter sets.
    avcodec_flush_buffers(codec_->context);
}

PictureBounds H264Decoder::aspectFit(int width, int height, PictureBounds bounds)
{
    // Bounds without a positive size mean no scaling: the picture keeps its own size.
    if (bounds.width <= 0 || bounds.height <= 0 || width <= 0 || height <= 0)
        return {width, height};
    // The tighter side decides: 1920x1080 in 1280x1280 compares 0.667 with 1.185 and gives
    // 1280x720. A smaller picture is enlarged. A very flat one could round to 0, hence the minimum
    // of 1.
    const double scale = std::min(static_cast<double>(bounds.width) / width, static_cast<double>(bounds.height) / height);
    return {std::max(1, static_cast<int>(std::lround(width * scale))),
        std::max(1, static_cast<int>(std::lround(height * scale)))};
}

VideoPicture H264Decoder::scaled(PictureBounds size)
{
    auto& codec = *codec_;
    // Reads the frame that decode() has just received, so it must run before that frame is
    // unreferenced.
    const AVFrame& source = *codec.picture;
    // Building a converter is costly, so one is kept while the source's format and size and the
    // output size stay the same.
    if (!codec.scaler || codec.scalerFormat != source.format || codec.scalerWidth != source.width
        || codec.scalerHeight != source.height || codec.scalerOutput != size) {
        sws_freeContext(codec.scaler);
        codec.scaler = sws_alloc_context();
        if (!codec.scaler)
            throw std::bad_alloc();
        av_opt_set_int(codec.scaler, "srcw", source.width, 0);
        av_opt_set_int(codec.scaler, "srch", source.height, 0);
        av_opt_set_int(codec.scaler, "src_format", plainFormat(source.format), 0);
        av_opt_set_int(codec.scaler, "dstw", size.width, 0);
        av_opt_set_int(codec.scaler, "dsth", size.height, 0);
        av_opt_set_int(codec.scaler, "dst_format", AV_PIX_FMT_BGRA, 0);
        av_opt_set_int(codec.scaler, "sws_flags", SWS_BILINEAR, 0);
        av_opt_set_int(codec.scaler, "threads", threads_, 0);
        if (sws_init_context(codec.scaler, nullptr, nullptr) < 0) {
            sws_freeContext(codec.scaler);
            // Cleared before throwing, so that neither the next call nor the destructor uses the
            // freed converter.
            codec.scaler = nullptr;
            throw DecodeFailure("The video picture could not be converted.");
        }
        const int* coefficients = sws_getCoefficients(
            source.colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT);
        // The output is always full range, as RGB pixels are. Brightness is 0, and contrast and
        // saturation are 1.0 in 16.16 fixed point (1 << 16).
        sws_setColorspaceDetails(codec.scaler, coefficients, isFullRange(source) ? 1 : 0, coefficients, 1, 0,
            1 << 16, 1 << 16);
        codec.scalerFormat = source.format;
        codec.scalerWidth = source.width;
        codec.scalerHeight = source.height;
        codec.scalerOutput = size;
    }

    // Rows are rounded up to a multiple of 64 bytes: a width of 100 needs 400 bytes and gets 448.
    // Readers must step by stride, not by width * 4.
    const std::ptrdiff_t stride = (static_cast<std::ptrdiff_t>(size.width) * 4 + 63) / 64 * 64;
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(stride) * size.height);
    AVFrame* target = av_frame_alloc();
    if (!target)
        throw std::bad_alloc();
    target->format = AV_PIX_FMT_BGRA;
    target->width = size.width;
    target->height = size.height;
    // The converter takes a reference to its target; this one lends it the picture's bytes.
    target->buf[0] = av_buffer_create(bytes->data(), bytes->size(), keepBytes, nullptr, 0);
    target->data[0] = bytes->data();
    target->linesize[0] = static_cast<int>(stride);
    // The clone shares the pixels but has its own format field, so the plain format can be set
    // without changing the codec's frame.
    AVFrame* plain = av_frame_clone(&source);
    if (!plain) {
        av_frame_free(&target);
        throw std::bad_alloc();
    }
    plain->format = plainFormat(source.format);
    // A failed av_buffer_create() is caught here, so both frames are freed in one place before the
    // throw.
    const bool converted = target->buf[0] && sws_scale_frame(codec.scaler, target, plain) >= 0;
    av_frame_free(&plain);
    // Drops only the borrowed reference; the bytes live on in the shared vector that the result
    // takes over.
    av_frame_free(&target);
    if (!converted)
        throw DecodeFailure("The video picture could not be converted.");
    return VideoPicture{size.width, size.height, stride, std::move(bytes)};
}

} // namespace Platform::Desktop
