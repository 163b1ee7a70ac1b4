// Opens arbitrary bytes as a sealed envelope body: every outcome must be a plaintext or a
// CryptoError, never a crash or a read outside the box.
#include "AmbrelProtocol/CryptoError.hpp"
#include "AmbrelProtocol/PairChannel.hpp"

#include <cstdlib>
#include <vector>

namespace {

// Constant key bytes let a saved input give the same outcome in a later run. The channel is built
// on the first call and then shared, so key agreement is not repeated for each input.
const AmbrelProtocol::PairChannel& channel()
{
    using namespace AmbrelProtocol;
using namespace Foundation;
    static const DeviceIdentity own = DeviceIdentity::fromRaw(std::vector<std::uint8_t>(32, 1), std::vector<std::uint8_t>(32, 2));
    static const DeviceIdentity peer = DeviceIdentity::fromRaw(std::vector<std::uint8_t>(32, 3), std::vector<std::uint8_t>(32, 4));
    static const PairChannel built(own, "device-a", "device-b", peer.publicAgreementKey());
    return built;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace AmbrelProtocol;
using namespace Foundation;
    if (size == 0)
        return 0;
    const EnvelopeKind kinds[] = {EnvelopeKind::RPC, EnvelopeKind::Event, EnvelopeKind::Stream, EnvelopeKind::Alert};
    // The first byte picks the kind and the rest is the box: 6 gives 6 % 4 = 2, a Stream. An input
    // of one byte therefore tests an empty box.
    const EnvelopeKind kind = kinds[data[0] % 4];
    const std::span<const std::uint8_t> box(data + 1, size - 1);
    try {
        const Bytes plaintext = channel().open(box, "envelope", kind);
        // Written as a sum, since subtracting overhead from a shorter box would wrap around.
        if (plaintext.size() + PairChannel::overhead != box.size())
            std::abort();
    } catch (const CryptoError& error) {
        // Only a box too short to hold the overhead may be called malformed; a longer one that
        // does not open must fail with another kind.
        if (error.kind() == CryptoError::Kind::MalformedCiphertext && box.size() >= PairChannel::overhead)
            std::abort();
    }
    return 0;
}
