// Reads arbitrary bytes as a stream frame; every frame that reads must write and read back the same.
#include "AmbrelProtocol/StreamFrame.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using AmbrelProtocol::StreamFrame;
    StreamFrame frame;
    try {
        frame = StreamFrame::decode({data, size});
    } catch (const StreamFrame::DecodeError&) {
        return 0;
    }
    const Foundation::Bytes encoded = frame.encoded();
    if (encoded.empty() || !(StreamFrame::decode(encoded) == frame))
        std::abort();
    return 0;
}
