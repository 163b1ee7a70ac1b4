// Sealing and opening a 64 KiB envelope body through a pair channel, beside a bare OpenSSL
// ChaCha20-Poly1305 loop doing the same seal and open over the same buffer in the same run.
// Compare the two throughputs: the ratio is what matters.
#include "AmbrelProtocol/DeviceIdentity.hpp"
#include "AmbrelProtocol/PairChannel.hpp"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace {

// Two benchmarks seal and open the same 64 KiB buffer, one through a pair of PairChannel objects,
// the other through direct EVP calls. body() fills that buffer on its first call and then hands
// out the same bytes. Each iteration is one seal followed by one open of the result, so a change
// to the work on one side needs its match on the other to keep the ratio meaningful.
constexpr std::size_t bodySize = 64 * 1024;

const std::vector<std::uint8_t>& body()
{
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> filled(bodySize);
        // The product is cut to its low byte: index 9 gives 279, stored as 23. As 31 is odd, the
        // pattern repeats only every 256 bytes.
        for (std::size_t index = 0; index < filled.size(); ++index)
            filled[index] = static_cast<std::uint8_t>(index * 31);
        return filled;
    }();
    return bytes;
}

void PairChannelSealOpen(benchmark::State& state)
{
    using namespace AmbrelProtocol;
using namespace Foundation;
    const DeviceIdentity a = DeviceIdentity::generate();
    const DeviceIdentity b = DeviceIdentity::generate();
    // Each channel takes its own identity and name first, then the peer's name and public key, so
    // the two calls mirror each other.
    const PairChannel sender(a, "device-a", "device-b", b.publicAgreementKey());
    const PairChannel receiver(b, "device-b", "device-a", a.publicAgreementKey());
    const std::string envelopeId = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
    for (auto _ : state) {
        const Bytes box = sender.seal(body(), envelopeId, EnvelopeKind::Stream);
        benchmark::DoNotOptimize(receiver.open(box, envelopeId, EnvelopeKind::Stream));
    }
    // The body counts once per iteration although it is both sealed and opened; the bare loop
    // counts the same way.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bodySize));
}

void check(int result)
{
    // RAND_bytes and the EVP calls return 1 on success; 0 and negative results both end in the
    // exception.
    if (result != 1)
        throw std::runtime_error("OpenSSL failed");
}

// The plain library at its most favourable: one context reused, buffers allocated once.
void BareChaChaPolySealOpen(benchmark::State& state)
{
    std::array<std::uint8_t, 32> key{};
    std::array<std::uint8_t, 12> nonce{};
    std::array<std::uint8_t, 16> tag{};
    const std::string associatedData = "ambenv|1b4e28ba-2fa1-11d2-883f-0016d3cca427|stream|device-a|device-b";
    const auto* data = reinterpret_cast<const unsigned char*>(associatedData.data());
    const int dataLength = static_cast<int>(associatedData.size());
    check(RAND_bytes(key.data(), static_cast<int>(key.size())));
    std::vector<std::uint8_t> sealed(bodySize);
    std::vector<std::uint8_t> opened(bodySize);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    const EVP_CIPHER* cipher = EVP_chacha20_poly1305();
    int length = 0;
    for (auto _ : state) {
        // The key stays the same for the whole run, so each seal needs a new nonce:
        // ChaCha20-Poly1305 loses its protection when one repeats under the same key.
        check(RAND_bytes(nonce.data(), static_cast<int>(nonce.size())));
        check(EVP_EncryptInit_ex(context, cipher, nullptr, key.data(), nonce.data()));
        // A null output pointer marks the input as associated data, authenticated but not
        // encrypted. It has to go in before the body.
        check(EVP_EncryptUpdate(context, nullptr, &length, data, dataLength));
        check(EVP_EncryptUpdate(context, sealed.data(), &length, body().data(), static_cast<int>(bodySize)));
        check(EVP_EncryptFinal_ex(context, sealed.data() + length, &length));
        // The tag exists only once EncryptFinal has run.
        check(EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_GET_TAG, 16, tag.data()));

        check(EVP_DecryptInit_ex(context, cipher, nullptr, key.data(), nonce.data()));
        // The expected tag must be set before DecryptFinal, which compares it with the computed
        // one and fails on a mismatch.
        check(EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_SET_TAG, 16, tag.data()));
        check(EVP_DecryptUpdate(context, nullptr, &length, data, dataLength));
        check(EVP_DecryptUpdate(context, opened.data(), &length, sealed.data(), static_cast<int>(bodySize)));
        check(EVP_DecryptFinal_ex(context, opened.data() + length, &length));
        benchmark::DoNotOptimize(opened.data());
    }
    EVP_CIPHER_CTX_free(context);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bodySize));
}

} // namespace

BENCHMARK(PairChannelSealOpen);
BENCHMARK(BareChaChaPolySealOpen);
