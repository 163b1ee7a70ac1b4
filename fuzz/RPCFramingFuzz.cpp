// Cuts arbitrary bytes into messages with both framings, in chunks whose sizes come from the
// input, and checks that chunking never changes the result; every body that reads as a
// JSON-RPC message must read the same after writing it back.
#include "ACP/CopilotQuotaError.hpp"
#include "ACP/JSONRPCMessage.hpp"
#include "ACP/LineSplitter.hpp"
#include "ACP/RPCFrameDecoder.hpp"
#include "Foundation/JSONCoding.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

namespace {

using Bodies = std::vector<std::string>;

// Feeds the data to the cutter in slices of at most chunkSize bytes and gathers the bodies in
// order. If the cutter refuses with either error, the bodies already gathered are dropped and the
// result is empty. chunkSize must be at least 1, or the loop would never shorten the data.
template <typename Cutter>
std::optional<Bodies> cutInChunks(Cutter& cutter, std::string_view data, std::size_t chunkSize)
{
    Bodies bodies;
    try {
        while (!data.empty()) {
            const auto size = std::min(chunkSize, data.size());
            for (auto& body : cutter.append(data.substr(0, size)))
                bodies.push_back(std::move(body));
            data.remove_prefix(size);
        }
    } catch (const ACP::CopilotQuotaError&) {
        return std::nullopt;
    } catch (const ACP::LineTooLongError&) {
        return std::nullopt;
    }
    return bodies;
}

// A body that is no message is passed over. One that reads must be written without a newline,
// since line framing would cut it in two there.
void checkMessageRoundTrip(const std::string& body)
{
    ACP::JSONRPCMessage message;
    try {
        message = Foundation::decodeJSON<ACP::JSONRPCMessage>(body);
    } catch (const Foundation::DecodeError&) {
        return;
    }
    const std::string written
        = Foundation::compactJSONText(Foundation::encodeDocument(message, Foundation::DateForm::SecondsSince2001));
    if (written.find('\n') != std::string::npos || !(Foundation::decodeJSON<ACP::JSONRPCMessage>(written) == message))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // Gives 1 to 64: a first byte of 63 makes chunks of 64 bytes, and 64 wraps round to 1.
    const std::size_t chunkSize = 1 + data[0] % 64;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    ACP::RPCFrameDecoder whole;
    ACP::RPCFrameDecoder pieces;
    const auto frames = cutInChunks(whole, input, input.size() + 1);
    const auto chunkedFrames = cutInChunks(pieces, input, chunkSize);
    // Frames are compared just when both runs finished; the line check below compares the
    // optionals themselves, so there a refusal must also match.
    if (frames && chunkedFrames && *frames != *chunkedFrames)
        std::abort();
    for (const auto& body : frames.value_or(Bodies{})) {
        if (body.empty() || body.size() > ACP::RPCFrameDecoder::maxBodyBytes)
            std::abort();
    }

    ACP::LineSplitter wholeLines(256);
    ACP::LineSplitter chunkedLines(256);
    const auto lines = cutInChunks(wholeLines, input, input.size() + 1);
    if (lines != cutInChunks(chunkedLines, input, chunkSize))
        std::abort();
    // A line holding nothing but spaces and carriage returns must not come out of the splitter.
    for (const auto& line : lines.value_or(Bodies{})) {
        if (line.find('\n') != std::string::npos || line.find_first_not_of(" \r") == std::string::npos)
            std::abort();
        checkMessageRoundTrip(line);
    }
    return 0;
}
