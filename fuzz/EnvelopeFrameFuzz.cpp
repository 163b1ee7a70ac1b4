// Reads arbitrary bytes as an envelope frame; what reads must write and read back the same.
#include "AmbrelProtocol/EnvelopeFrame.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using AmbrelProtocol::EnvelopeFrame;
    EnvelopeFrame frame;
    try {
        frame = EnvelopeFrame::decode({data, size});
    } catch (const EnvelopeFrame::FrameError&) {
        return 0;
    }
    Foundation::Bytes encoded;
    try {
        encoded = frame.encoded();
    } catch (const EnvelopeFrame::FrameError& error) {
        // Numbers may be written longer than they were read, so the header can outgrow the limit.
        if (error.kind() != EnvelopeFrame::FrameError::Kind::HeaderTooLarge)
            std::abort();
        return 0;
    }
    if (!(EnvelopeFrame::decode(encoded) == frame))
        std::abort();
    return 0;
}
