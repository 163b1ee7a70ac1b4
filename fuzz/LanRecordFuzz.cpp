// Feeds arbitrary records to one LAN session: the first as its confirmation, the rest in
// order. Each must open or fail with a CryptoError, and the floor may only rise.
#include "AmbrelProtocol/CryptoError.hpp"
#include "AmbrelProtocol/LanSession.hpp"

#include <cstdlib>
#include <vector>

namespace {

AmbrelProtocol::LanSession freshSession()
{
    using namespace AmbrelProtocol;
    static const DeviceIdentity own = DeviceIdentity::fromRaw(std::vector<std::uint8_t>(32, 1), std::vector<std::uint8_t>(32, 2));
    static const DeviceIdentity peer = DeviceIdentity::fromRaw(std::vector<std::uint8_t>(32, 3), std::vector<std::uint8_t>(32, 4));
    static const PairChannel channel(own, "mac-a", "mac-b", peer.publicAgreementKey());
    return LanSession(channel, LanRole::Listener, std::vector<std::uint8_t>(32, 5), std::vector<std::uint8_t>(32, 6));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace AmbrelProtocol;
    LanSession session = freshSession();
    // Each record is one length byte followed by that many bytes (fewer at the end).
    bool first = true;
    for (std::size_t offset = 0; offset < size;) {
        const std::size_t length = std::min<std::size_t>(data[offset], size - offset - 1);
        const std::span<const std::uint8_t> record(data + offset + 1, length);
        offset += 1 + length;
        const std::uint64_t floor = session.receiveFloor();
        try {
            if (first)
                session.verifyConfirmation(record);
            else
                (void)session.open(record);
        } catch (const CryptoError&) {
            if (session.receiveFloor() != floor && !first)
                std::abort();
        }
        if (session.receiveFloor() < floor)
            std::abort();
        first = false;
    }
    return 0;
}
