/*
 * Scales BGRA frames to the stream's size as NV12, encodes them with libx264 through libavcodec
 * and passes the packets to the output handler as length-prefixed NAL units. The constructor opens
 * the codec and sets its parameter sets aside; encode() then converts, stamps and sends a frame,
 * and emitPackets() collects what the codec has ready. The scaler, picture, packet and timing
 * state live in one Codec object, which encode() and invalidate() touch under the mutex. Once
 * invalidate() has freed that object the stream is over, and both methods return at once.
 */
#include "Platform/Desktop/H264Encoder.hpp"

#include "Platform/Desktop/CodecLog.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace Platform::Desktop {

namespace {

// One interval in two units: the microseconds are compared with presentation times in encode(),
// the seconds size the codec's own keyframe distance. The two must change together.
constexpr std::int64_t keyframeIntervalMicros = 4'000'000;
constexpr int keyframeIntervalSeconds = 4;

// The constructor clears the last codec error before it starts, so the text added in parentheses
// belongs to this attempt and not to an earlier one.
[[noreturn]] void failOpening(int code)
{
    std::string reason = "The H.264 encoder could not be opened: " + codecErrorText(code);
    if (!lastCodecError().empty())
        reason += " (" + lastCodecError() + ")";
    throw std::runtime_error(reason);
}

// The NAL units of an Annex B byte stream, without their start codes. A unit ends where the
// next 3- or 4-byte start code begins; zero bytes before a start code belong to neither.
std::vector<std::span<const std::uint8_t>> nalUnits(std::span<const std::uint8_t> stream)
{
    std::vector<std::span<const std::uint8_t>> units;
    std::optional<std::size_t> unitStart;
    // Closes the open unit at `end`. Before the first start code no unit is open, so bytes in
    // front of it are dropped.
    auto endUnit = [&](std::size_t end) {
        if (!unitStart)
            return;
        // A 4-byte start code is matched at its second zero, which leaves its first zero inside
        // the range. In 00 00 00 01 67 42 00 00 00 01 68 the second match is at index 7, and
        // trimming moves the end to 6, leaving 67 42. A NAL unit never ends in a zero byte, so no
        // payload is lost.
        while (end > *unitStart && stream[end - 1] == 0)
            --end;
        if (end > *unitStart)
            units.push_back(stream.subspan(*unitStart, end - *unitStart));
    };
    std::size_t index = 0;
    // Adding to the index instead of subtracting from the size keeps the test right for streams
    // under two bytes, where size() - 2 would wrap around.
    while (index + 2 < stream.size()) {
        if (stream[index] == 0 && stream[index + 1] == 0 && stream[index + 2] == 1) {
            endUnit(index);
            index += 3;
            unitStart = index;
        } else {
            ++index;
        }
    }
    endUnit(stream.size());
    return units;
}

// Replaces start codes by 4-byte big-endian lengths: a unit of 300 bytes gets 00 00 01 2C in
// front.
std::vector<std::uint8_t> lengthPrefixed(std::span<const std::uint8_t> stream)
{
    std::vector<std::uint8_t> data;
    // A unit behind a 3-byte start code grows by one byte here, so the spare 16 bytes cover
    // sixteen such units without a reallocation.
    data.reserve(stream.size() + 16);
    for (auto unit : nalUnits(stream)) {
        const auto length = static_cast<std::uint32_t>(unit.size());
        for (int shift = 24; shift >= 0; shift -= 8)
            data.push_back(static_cast<std::uint8_t>(length >> shift));
        data.insert(data.end(), unit.begin(), unit.end());
    }
    return data;
}

std::int64_t microsSinceEpoch(std::chrono::steady_clock::time_point time)
{
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    return std::max<std::int64_t>(micros, 0);
}

// A converter from BGRA to full-range BT.709 NV12, as the stream signals, working in slices
// on several threads like the ffmpeg program's scale filter.
SwsContext* makeScaler(int sourceWidth, int sourceHeight, int width, int height)
{
    SwsContext* scaler = sws_alloc_context();
    if (!scaler)
        return nullptr;
    // sws_init_context() builds the conversion from these options, so they have to be set before
    // it.
    av_opt_set_int(scaler, "srcw", sourceWidth, 0);
    av_opt_set_int(scaler, "srch", sourceHeight, 0);
    av_opt_set_int(scaler, "src_format", AV_PIX_FMT_BGRA, 0);
    av_opt_set_int(scaler, "dstw", width, 0);
    av_opt_set_int(scaler, "dsth", height, 0);
    av_opt_set_int(scaler, "dst_format", AV_PIX_FMT_NV12, 0);
    av_opt_set_int(scaler, "sws_flags", SWS_BILINEAR, 0);
    av_opt_set_int(scaler, "threads", 0, 0);
    if (sws_init_context(scaler, nullptr, nullptr) < 0) {
        sws_freeContext(scaler);
        return nullptr;
    }
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU709);
    // Both range flags are 1 for full range. Brightness 0 and contrast and saturation of 1 << 16,
    // which is 1.0 in 16.16 fixed point, leave the picture as it is.
    sws_setColorspaceDetails(scaler, coefficients, 1, coefficients, 1, 0, 1 << 16, 1 << 16);
    return scaler;
}

// The free callback of a borrowed buffer: the pixels belong to the caller, so dropping the last
// reference must not free them.
void keepPixels(void*, std::uint8_t*) {}

bool scale(SwsContext* scaler, const H264Encoder::Frame& frame, AVFrame* picture)
{
    AVFrame* source = av_frame_alloc();
    if (!source)
        return false;
    source->format = AV_PIX_FMT_BGRA;
    source->width = frame.width;
    source->height = frame.height;
    // The threaded conversion takes a reference to its source; this one borrows the caller's
    // pixels instead of copying them.
    auto* pixels = const_cast<std::uint8_t*>(frame.pixels.data());
    source->buf[0] = av_buffer_create(pixels, frame.pixels.size(), keepPixels, nullptr, AV_BUFFER_FLAG_READONLY);
    source->data[0] = pixels;
    source->linesize[0] = static_cast<int>(frame.bytesPerRow);
    const bool scaled = source->buf[0] && sws_scale_frame(scaler, picture, source) >= 0;
    av_frame_free(&source);
    return scaled;
}

// Negative values fail too, so the later casts of width and height to int lose nothing.
bool fitsInt32(std::int64_t value)
{
    return value >= 0 && value <= std::numeric_limits<std::int32_t>::max();
}

} // namespace

// Owns the library objects of one stream. If the encoder's constructor throws halfway, this
// destructor still runs through codec_; the fields start null, which the library's free functions
// accept.
struct H264Encoder::Codec {
    AVCodecContext* context = nullptr;
    AVFrame* picture = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
    // The source size the scaler was built for; a frame of another size makes encode() build a new
    // one.
    int scalerWidth = 0;
    int scalerHeight = 0;
    std::vector<std::vector<std::uint8_t>> parameterSets;
    // Empty until the first keyframe packet comes out; the interval rule in encode() does not
    // apply before that.
    std::optional<std::int64_t> lastKeyframeMicros;
    // Starting at -1 lets the first frame carry time 0.
    std::int64_t lastPtsMicros = -1;

    Codec() = default;
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;
    ~Codec()
    {
        sws_freeContext(scaler);
        av_packet_free(&packet);
        av_frame_free(&picture);
        avcodec_free_context(&context);
    }
};

H264Encoder::BitRate H264Encoder::bitRate(std::int64_t width, std::int64_t height, std::int64_t fps,
    std::optional<std::int64_t> requested, double quality)
{
    std::int64_t average = 0;
    if (requested) {
        average = std::clamp<std::int64_t>(*requested, 300'000, 20'000'000);
    } else {
        const double pixelRate = static_cast<double>(fps) * static_cast<double>(width * height);
        // Quality 0 gives 0.04 bits a pixel and quality 1 gives 0.2. At 1920 × 1080, 30 fps and
        // quality 0.5 that is 0.12 × 62,208,000 = 7,464,960 bits per second.
        const double rate = (quality * 0.16 + 0.04) * pixelRate;
        // A rate that is not a number fails the comparison and ends at the ceiling, so the cast
        // always gets a value in range.
        average = static_cast<std::int64_t>(rate < 12'000'000.0 ? std::max(rate, 400'000.0) : 12'000'000.0);
    }
    // The peak is twice the average and the buffer holds one second of it: 8,000,000 gives
    // 2,000,000 bytes per second and 16,000,000 bits.
    return BitRate{average, average * 2 / 8, average * 2};
}

H264Encoder::H264Encoder(std::int64_t width, std::int64_t height, std::int64_t fps,
    std::optional<std::int64_t> bitRate, double quality, OutputHandler onOutput)
    : width_(width)
    , height_(height)
    , onOutput_(std::move(onOutput))
    , codec_(std::make_unique<Codec>())
{
    routeCodecLog();
    clearLastCodecError();
    if (!fitsInt32(width) || !fitsInt32(height))
        failOpening(AVERROR(EINVAL));
    const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
    if (!encoder)
        failOpening(AVERROR_ENCODER_NOT_FOUND);
    auto& codec = *codec_;
    codec.context = avcodec_alloc_context3(encoder);
    codec.picture = av_frame_alloc();
    codec.packet = av_packet_alloc();
    if (!codec.context || !codec.picture || !codec.packet)
        failOpening(AVERROR(ENOMEM));

    const int framesPerSecond = static_cast<int>(std::clamp<std::int64_t>(fps, 1, 1000));
    const BitRate rate = H264Encoder::bitRate(width, height, fps, bitRate, quality);
    AVCodecContext& context = *codec.context;
    context.width = static_cast<int>(width);
    context.height = static_cast<int>(height);
    context.pix_fmt = AV_PIX_FMT_NV12;
    // Microsecond ticks let presentation times pass through the codec without conversion.
    context.time_base = AVRational{1, 1'000'000};
    context.framerate = AVRational{framesPerSecond, 1};
    // Keyframes come by presentation time and on request; this is only a backstop.
    context.gop_size = framesPerSecond * keyframeIntervalSeconds;
    context.max_b_frames = 0;
    context.bit_rate = rate.average;
    context.rc_max_rate = rate.limitBytesPerSecond * 8;
    context.rc_buffer_size = static_cast<int>(std::min<std::int64_t>(rate.bufferBits, std::numeric_limits<int>::max()));
    // Puts the parameter sets into extradata instead of in front of keyframes; the end of this
    // constructor reads them from there.
    context.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // These labels tell the viewer how to convert back, so range and matrix must match what
    // makeScaler() sets.
    context.color_range = AVCOL_RANGE_JPEG;
    context.colorspace = AVCOL_SPC_BT709;
    context.color_primaries = AVCOL_PRI_BT709;
    context.color_trc = AVCOL_TRC_IEC61966_2_1;

    AVDictionary* options = nullptr;
    // veryfast keeps CABAC, which ultrafast turns off (x264 then signals Baseline).
    av_dict_set(&options, "preset", "veryfast", 0);
    // Switches off lookahead and frame delay, so emitPackets() can receive a frame's packet right
    // after it was sent.
    av_dict_set(&options, "tune", "zerolatency", 0);
    av_dict_set(&options, "profile", "main", 0);
    av_dict_set(&options, "forced-idr", "1", 0);
    av_dict_set(&options, "sc_threshold", "0", 0);
    const int opened = avcodec_open2(codec.context, encoder, &options);
    // avcodec_open2() removes the options it used and leaves the others. A leftover therefore
    // fails the opening below instead of encoding with settings other than these.
    const int unknownOptions = av_dict_count(options);
    av_dict_free(&options);
    if (opened < 0)
        failOpening(opened);
    if (unknownOptions > 0)
        failOpening(AVERROR_OPTION_NOT_FOUND);

    codec.picture->format = AV_PIX_FMT_NV12;
    codec.picture->width = context.width;
    codec.picture->height = context.height;
    codec.picture->color_range = AVCOL_RANGE_JPEG;
    codec.picture->colorspace = AVCOL_SPC_BT709;
    // Format and size must be set before this call, which derives the buffer sizes from them.
    const int allocated = av_frame_get_buffer(codec.picture, 0);
    if (allocated < 0)
        failOpening(allocated);
    for (auto set : nalUnits({context.extradata, static_cast<std::size_t>(std::max(context.extradata_size, 0))}))
        codec.parameterSets.emplace_back(set.begin(), set.end());
}

H264Encoder::~H264Encoder()
{
    invalidate();
}

void H264Encoder::encode(const Frame& frame, std::chrono::steady_clock::time_point presentationTime)
{
    std::lock_guard lock(mutex_);
    if (!codec_)
        return;
    auto& codec = *codec_;
    const auto rowBytes = static_cast<std::ptrdiff_t>(frame.width) * 4;
    // The last row may come without its padding: a 100 × 10 frame with 512-byte rows needs 512 × 9
    // + 400 = 5008 bytes, not 5120.
    if (frame.width <= 0 || frame.height <= 0 || frame.bytesPerRow < rowBytes
        || static_cast<std::ptrdiff_t>(frame.pixels.size()) < frame.bytesPerRow * (frame.height - 1) + rowBytes)
        return;
    // If building the scaler fails the pointer stays null, so the next frame tries again even at
    // the same size.
    if (!codec.scaler || codec.scalerWidth != frame.width || codec.scalerHeight != frame.height) {
        sws_freeContext(codec.scaler);
        codec.scaler = makeScaler(frame.width, frame.height, codec.context->width, codec.context->height);
        codec.scalerWidth = frame.width;
        codec.scalerHeight = frame.height;
        if (!codec.scaler)
            return;
    }
    // The codec may still refer to the buffers of the last picture; making the frame writable then
    // gives it new ones, so scaling never overwrites a picture in use.
    if (av_frame_make_writable(codec.picture) < 0 || !scale(codec.scaler, frame, codec.picture))
        return;

    // The codec needs strictly rising times.
    const std::int64_t pts = std::max(microsSinceEpoch(presentationTime), codec.lastPtsMicros + 1);
    // Taken only after the conversion succeeded, so a frame dropped above leaves the request for
    // the next one.
    const bool requested = keyframeRequested_.exchange(false);
    // After a keyframe at 1,000,000 µs, the first frame at or past 5,000,000 µs is due.
    const bool due = codec.lastKeyframeMicros && pts - *codec.lastKeyframeMicros >= keyframeIntervalMicros;
    // The picture object is reused, so the type has to be set back to NONE for ordinary frames.
    codec.picture->pict_type = requested || due ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    codec.picture->pts = pts;
    codec.lastPtsMicros = pts;
    if (avcodec_send_frame(codec.context, codec.picture) < 0)
        return;
    emitPackets();
}

void H264Encoder::invalidate()
{
    std::lock_guard lock(mutex_);
    if (!codec_)
        return;
    // A null frame starts draining, after which emitPackets() receives what is left until the
    // codec reports its end.
    if (avcodec_send_frame(codec_->context, nullptr) >= 0)
        emitPackets();
    codec_.reset();
}

// Runs with the mutex held and codec_ present. A negative result, be it a wish for more input or
// the end of the stream, ends the loop.
void H264Encoder::emitPackets()
{
    auto& codec = *codec_;
    while (avcodec_receive_packet(codec.context, codec.packet) >= 0) {
        Output output;
        output.keyframe = (codec.packet->flags & AV_PKT_FLAG_KEY) != 0;
        output.ptsMicros = static_cast<std::uint64_t>(std::max<std::int64_t>(codec.packet->pts, 0));
        output.data = lengthPrefixed({codec.packet->data, static_cast<std::size_t>(codec.packet->size)});
        // Taken from the packet and not from the request, so a keyframe the codec placed by itself
        // also restarts the interval.
        if (output.keyframe) {
            output.parameterSets = codec.parameterSets;
            codec.lastKeyframeMicros = codec.packet->pts;
        }
        av_packet_unref(codec.packet);
        onOutput_(std::move(output));
    }
}

} // namespace Platform::Desktop
