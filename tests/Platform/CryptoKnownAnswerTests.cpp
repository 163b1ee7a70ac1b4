// Known answers from RFC 7748 (X25519), RFC 5869 (HKDF-SHA256) and RFC 8439
// (ChaCha20-Poly1305), run through our own layer rather than the library directly.
#include "HexText.hpp"
#include "Platform/ChaChaPoly.hpp"
#include "Platform/CryptoLibraryError.hpp"
#include "Platform/Curve25519.hpp"
#include "Platform/HKDF.hpp"
#include "Platform/SHA256.hpp"

#include <gtest/gtest.h>

#include <string>

namespace CryptoKnownAnswerTests {

using namespace Platform;
using TestSupport::fromHex;
using TestSupport::toHex;

// The first scalar is not yet in clamped form, so it also shows that clamping takes place: its
// first byte a5 counts as a0 and its last byte c4 as 44. The second part derives public keys and
// has both sides reach one secret.
TEST(X25519, MatchesRFC7748)
{
    // Section 5.2, first vector: a scalar and a u-coordinate.
    const auto scalar = AgreementKey::fromRaw(fromHex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"));
    const auto point = AgreementPublicKey::fromRaw(fromHex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"));
    EXPECT_EQ(toHex(scalar.sharedSecret(point).bytes()),
        "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");

    // Section 6.1: both sides of a Diffie-Hellman exchange.
    const auto alice = AgreementKey::fromRaw(fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
    const auto bob = AgreementKey::fromRaw(fromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
    EXPECT_EQ(toHex(alice.publicKey()), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(toHex(bob.publicKey()), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const std::string shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
    // Each side joins its own private key with the other's public key. The public keys go out
    // through publicKey() and back in through fromRaw(), so that round trip is covered as well.
    EXPECT_EQ(toHex(alice.sharedSecret(AgreementPublicKey::fromRaw(bob.publicKey())).bytes()), shared);
    EXPECT_EQ(toHex(bob.sharedSecret(AgreementPublicKey::fromRaw(alice.publicKey())).bytes()), shared);
}

TEST(X25519, RefusesBadKeysAndSmallOrderPeers)
{
    EXPECT_THROW(AgreementKey::fromRaw(fromHex("00112233")), CryptoLibraryError);
    // One byte short of and one byte over the 32 that a key takes, so the length check must be
    // exact in both directions.
    EXPECT_THROW(AgreementPublicKey::fromRaw(std::vector<std::uint8_t>(31, 9)), CryptoLibraryError);
    EXPECT_THROW(AgreementPublicKey::fromRaw(std::vector<std::uint8_t>(33, 9)), CryptoLibraryError);
    // The all-zero point has small order: the secret would be all zeros, which the library refuses.
    const auto zeroPoint = AgreementPublicKey::fromRaw(std::vector<std::uint8_t>(32, 0));
    // Being 32 bytes long, the zero point passes fromRaw(); the refusal comes only when a secret
    // is computed. Code that takes a peer's key must therefore expect the exception from
    // sharedSecret() too.
    EXPECT_THROW(AgreementKey::generate().sharedSecret(zeroPoint), CryptoLibraryError);
}

TEST(Curve25519Keys, RestoreFromTheirRawForms)
{
    const auto agreement = AgreementKey::generate();
    const auto restoredAgreement = AgreementKey::fromRaw(agreement.raw().bytes());
    // The public key is computed from the private one, so equal public keys show that the private
    // key was restored intact.
    EXPECT_EQ(restoredAgreement.publicKey(), agreement.publicKey());

    const auto signing = SigningKey::generate();
    const auto restoredSigning = SigningKey::fromRaw(signing.raw().bytes());
    EXPECT_EQ(restoredSigning.publicKey(), signing.publicKey());
    // Two generated keys must differ; a generator that returned a constant would pass the checks
    // above.
    EXPECT_NE(AgreementKey::generate().raw(), agreement.raw());

    // RFC 8032 section 7.1, test 1: the public key of a known seed.
    const auto known = SigningKey::fromRaw(fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
    // The raw form of a signing key is the 32-byte seed, from which the public key is derived.
    // Storing some other form would break this vector even though the round trip above still held.
    EXPECT_EQ(toHex(known.publicKey()), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    EXPECT_THROW(SigningKey::fromRaw(fromHex("0011")), CryptoLibraryError);
}

// Runs extraction and expansion in one call, with the size of the output buffer deciding how many
// bytes are derived.
TEST(HKDFSHA256, MatchesRFC5869)
{
    struct Case {
        const char* name;
        const char* inputKey;
        const char* salt;
        const char* info;
        const char* output;
    };
    const Case cases[] = {
        {"test case 1", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c",
         "f0f1f2f3f4f5f6f7f8f9",
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {"test case 3, empty salt and info", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "",
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // 42 bytes are one full SHA-256 output of 32 and 10 bytes of a second, so the expansion
        // has to chain two rounds and cut the last one short. Both expected texts have 84 hex
        // digits to match.
        std::vector<std::uint8_t> output(42);
        hkdfSHA256(fromHex(testCase.inputKey), fromHex(testCase.salt), fromHex(testCase.info), output);
        EXPECT_EQ(toHex(output), testCase.output);
    }
}

TEST(SHA256Digest, MatchesTheStandardVector)
{
    const std::string abc = "abc";
    EXPECT_EQ(toHex(sha256({reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()})),
        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The message is 56 bytes long and is fed as 0, 7, 43 and 6 bytes. Padding needs at least 9 more
// bytes, which makes 65 and so spills into a second 64-byte block when the digest is finished.
TEST(SHA256Digest, GivesTheSameDigestFedInPieces)
{
    // The two-block vector of FIPS 180-2, fed in pieces that cut across the block boundary.
    const std::string message = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    const auto bytes = [&](std::size_t offset, std::size_t count) {
        return std::span(reinterpret_cast<const std::uint8_t*>(message.data()) + offset, count);
    };
    SHA256 pieces;
    // An empty update must leave the state as it was.
    pieces.update(bytes(0, 0));
    pieces.update(bytes(0, 7));
    pieces.update(bytes(7, 43));
    pieces.update(bytes(50, message.size() - 50));
    EXPECT_EQ(toHex(pieces.finish()), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // Finishing without an update must give the digest of the empty message.
    EXPECT_EQ(toHex(SHA256().finish()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

namespace {

// RFC 8439 section 2.8.2.
struct AEADVector {
    // The members are initialised in place, so a default-constructed object is the complete
    // vector. Ciphertext and tag stay as hex text because the sealing test compares them in that
    // form, while the opening test decodes them first.
    SecretKey key{fromHex("80843d7cfac1582c4b10a3d91a15ca33626c820eb794b6c91c3c1e49eaad21a3")};
    std::vector<std::uint8_t> nonce = fromHex("070000004041424344454647");
    std::vector<std::uint8_t> associatedData = fromHex("50515253c0c1c2c3c4c5c6c7");
    std::string plaintext = "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for "
                            "the future, sunscreen would be it.";
    std::string ciphertext = "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca96712"
                             "82fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58"
                             "fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116";
    std::string tag = "1ae10b594f09e26a7e902ecbd0600691";

    // Takes nonceSize bytes from the start of the stored nonce, so the vector must hold at least
    // that many.
    ChaChaPoly::Nonce nonceSpan() const { return ChaChaPoly::Nonce(nonce.data(), ChaChaPoly::nonceSize); }
    // The span points into the plaintext member and is valid only as long as this object lives and
    // the string is unchanged.
    std::span<const std::uint8_t> plaintextBytes() const
    {
        return {reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()};
    }
};

} // namespace

TEST(ChaChaPolyAEAD, SealsTheRFC8439Vector)
{
    const AEADVector vector;
    // The ciphertext is as long as the plaintext, here 114 bytes, because the tag goes to a buffer
    // of its own. The caller sizes both before sealing.
    std::vector<std::uint8_t> ciphertext(vector.plaintext.size());
    std::array<std::uint8_t, ChaChaPoly::tagSize> tag{};
    ChaChaPoly::seal(vector.key, vector.nonceSpan(), vector.associatedData, vector.plaintextBytes(), ciphertext, tag);
    EXPECT_EQ(toHex(ciphertext), vector.ciphertext);
    EXPECT_EQ(toHex(tag), vector.tag);
}

// Opens the genuine message first, then flips a single bit in the ciphertext, the associated data
// and the tag in turn. The other inputs stay genuine each time, so a refusal can come only from
// the altered part.
TEST(ChaChaPolyAEAD, OpensTheRFC8439VectorAndRefusesAlterations)
{
    const AEADVector vector;
    const auto ciphertext = fromHex(vector.ciphertext);
    const auto tagBytes = fromHex(vector.tag);
    std::array<std::uint8_t, ChaChaPoly::tagSize> tag{};
    // open() is given a tag of fixed size, while fromHex() yields a vector, hence the copy.
    std::copy(tagBytes.begin(), tagBytes.end(), tag.begin());

    std::vector<std::uint8_t> plaintext(ciphertext.size());
    ASSERT_TRUE(ChaChaPoly::open(vector.key, vector.nonceSpan(), vector.associatedData, ciphertext, tag, plaintext));
    EXPECT_EQ(std::string(plaintext.begin(), plaintext.end()), vector.plaintext);

    auto alteredCiphertext = ciphertext;
    alteredCiphertext[5] ^= 0x01;
    EXPECT_FALSE(ChaChaPoly::open(vector.key, vector.nonceSpan(), vector.associatedData, alteredCiphertext, tag, plaintext));
    // The buffer still held the true plaintext from the successful open above, so zeros here prove
    // that the failed call overwrote it.
    EXPECT_EQ(plaintext, std::vector<std::uint8_t>(plaintext.size(), 0)) << "an unverified plaintext is wiped";

    auto alteredData = vector.associatedData;
    alteredData[0] ^= 0x80;
    EXPECT_FALSE(ChaChaPoly::open(vector.key, vector.nonceSpan(), alteredData, ciphertext, tag, plaintext));

    auto alteredTag = tag;
    // This is the last byte of the tag, which a comparison that stopped early would miss.
    alteredTag[15] ^= 0x01;
    EXPECT_FALSE(ChaChaPoly::open(vector.key, vector.nonceSpan(), vector.associatedData, ciphertext, alteredTag, plaintext));
}

TEST(ChaChaPolyAEAD, WorksInPlaceAndOnEmptyInput)
{
    const AEADVector vector;
    // Both calls return spans over the same string, so the two iterators form one valid range.
    std::vector<std::uint8_t> buffer(vector.plaintextBytes().begin(), vector.plaintextBytes().end());
    std::array<std::uint8_t, ChaChaPoly::tagSize> tag{};
    // Input and output are the same buffer, so each byte must be read before it is overwritten.
    ChaChaPoly::seal(vector.key, vector.nonceSpan(), vector.associatedData, buffer, buffer, tag);
    EXPECT_EQ(toHex(buffer), vector.ciphertext);
    ASSERT_TRUE(ChaChaPoly::open(vector.key, vector.nonceSpan(), vector.associatedData, buffer, tag, buffer));
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), vector.plaintext);

    std::vector<std::uint8_t> empty;
    // With neither data nor associated data there is still a tag, and open() must accept it under
    // the same key and nonce.
    ChaChaPoly::seal(vector.key, vector.nonceSpan(), {}, empty, empty, tag);
    EXPECT_TRUE(ChaChaPoly::open(vector.key, vector.nonceSpan(), {}, empty, tag, empty));
    // 114 bytes of plaintext do not fit an output of size zero. A wrong buffer size is reported as
    // std::invalid_argument, not as a CryptoLibraryError.
    EXPECT_THROW(ChaChaPoly::seal(vector.key, vector.nonceSpan(), {}, vector.plaintextBytes(), empty, tag),
        std::invalid_argument);
}

} // namespace CryptoKnownAnswerTests
