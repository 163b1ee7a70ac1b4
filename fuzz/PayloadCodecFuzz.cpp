// Reads arbitrary bytes as an envelope body; a body that decodes must encode and decode to
// the same message or frame, and its JSON values, which share the decoded document, must stay
// readable. Only the codec's documented errors may escape decoding.
#include "AmbrelProtocol/CryptoError.hpp"
#include "AmbrelProtocol/PayloadCodec.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Platform/Deflate.hpp"

#include <cstdlib>

namespace {
std::string messageText(const AmbrelProtocol::AppMessage& message)
{
    using namespace AmbrelProtocol;
using namespace Foundation;
    return compactJSONText(encodeDocument(message, DateForm::MillisecondsSince1970));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace AmbrelProtocol;
using namespace Foundation;
    PayloadCodec::Decoded decoded;
    try {
        decoded = PayloadCodec::decode({data, size});
    } catch (const CryptoError&) {
        return 0;
    } catch (const Platform::InflateError&) {
        return 0;
    } catch (const DecodeError&) {
        return 0;
    } catch (const StreamFrame::DecodeError&) {
        return 0;
    }
    if (const auto* frame = std::get_if<StreamFrame>(&decoded)) {
        if (!(std::get<StreamFrame>(PayloadCodec::decode(PayloadCodec::encodeStream(*frame))) == *frame))
            std::abort();
        return 0;
    }
    const auto& message = std::get<AppMessage>(decoded);
    // The codec writes without copying the JSON values; the text must be the copied document's.
    if (encodeJSONText(message, DateForm::MillisecondsSince1970) != messageText(message))
        std::abort();
    const auto again = std::get<AppMessage>(PayloadCodec::decode(PayloadCodec::encodeMessage(message)));
    if (messageText(again) != messageText(message))
        std::abort();
    return 0;
}
