// A 1 MiB response through the payload codec (JSON writing, raw DEFLATE, inflating, reading)
// beside nlohmann-json and zlib doing the same dump, deflate, inflate and parse. Compare the
// two times in one run: the ratio is what matters.
#include "AmbrelProtocol/PayloadCodec.hpp"
#include "Foundation/JSONCoding.hpp"
#include "TimelineDocument.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// One timeline response, grown item by item until its items reach 1 MiB of JSON, feeds both
// benchmarks. document() keeps it as a JSON tree and message() as the AppMessage decoded from that
// tree, each built on first use. One benchmark takes the message through PayloadCodec and back;
// the other dumps the tree, passes the text through zlibDeflate and zlibInflate, and parses it
// again.
nlohmann::json timelineDocument()
{
    nlohmann::json items = nlohmann::json::array();
    std::size_t size = 0;
    for (int index = 0; size < 1024 * 1024; ++index) {
        nlohmann::json item = timelineItem(index);
        size += item.dump().size() + 1;
        items.push_back(std::move(item));
    }
    return nlohmann::json{{"t", "res"}, {"res", {{"id", "request-1"}, {"result", {{"items", items}}}}}};
}

const nlohmann::json& document()
{
    static const nlohmann::json json = timelineDocument();
    return json;
}

const AmbrelProtocol::AppMessage& message()
{
    static const auto value = Foundation::decodeDocument<AmbrelProtocol::AppMessage>(
        document(), Foundation::DateForm::MillisecondsSince1970);
    return value;
}

std::vector<std::uint8_t> zlibDeflate(const std::string& text)
{
    z_stream stream{};
    // Negative window bits select raw DEFLATE, with no zlib header or checksum, over a 32 KiB
    // window. zlibInflate must pass the same -15, or it would look for a header that is not there.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The bound depends on the settings above, so it is asked for after the init. A buffer of that
    // size lets a single Z_FINISH call complete.
    std::vector<std::uint8_t> output(deflateBound(&stream, text.size()));
    // zlib only reads its input; the cast is there because next_in may be declared without const.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    // Drops the unused end of the bound, leaving just the compressed bytes for zlibInflate to
    // read.
    output.resize(stream.total_out);
    deflateEnd(&stream);
    return output;
}

std::string zlibInflate(std::vector<std::uint8_t>& compressed, std::size_t size)
{
    z_stream stream{};
    inflateInit2(&stream, -15);
    // The caller passes the exact length of the original text. With a smaller size the single
    // inflate call could not reach the stream's end, and the function would throw.
    std::string output(size, '\0');
    stream.next_in = compressed.data();
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = reinterpret_cast<Bytef*>(output.data());
    stream.avail_out = static_cast<uInt>(output.size());
    if (inflate(&stream, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("inflate failed");
    inflateEnd(&stream);
    return output;
}

void PayloadCodecRoundTrip(benchmark::State& state)
{
    for (auto _ : state) {
        const auto body = AmbrelProtocol::PayloadCodec::encodeMessage(message());
        benchmark::DoNotOptimize(AmbrelProtocol::PayloadCodec::decode(body));
    }
    // Both rows count the uncompressed JSON size, whatever the compressed size was. The dump here
    // runs after the loop, so it is not timed.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().dump().size()));
}

void PlainZlibAndNlohmannRoundTrip(benchmark::State& state)
{
    for (auto _ : state) {
        // Writing the JSON belongs to the measured work, so the text is dumped anew in each
        // iteration.
        const std::string text = document().dump();
        auto compressed = zlibDeflate(text);
        benchmark::DoNotOptimize(nlohmann::json::parse(zlibInflate(compressed, text.size())));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().dump().size()));
}

} // namespace

BENCHMARK(PayloadCodecRoundTrip)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainZlibAndNlohmannRoundTrip)->Unit(benchmark::kMillisecond);
