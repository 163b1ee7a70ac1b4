/*
 * Encrypts and decrypts with ChaCha20-Poly1305 through OpenSSL's EVP interface, one fresh cipher
 * context per call. Both directions follow the same path: check the lengths, start a context with
 * key and nonce, feed the associated data, feed the body, then finish. The order matters, because
 * the tag covers the associated data ahead of the body. Sealing reads the tag out after the final
 * step, while opening hands the expected tag in before it, since the final step does the
 * comparison. The fetched algorithm is the only state that calls share.
 */
#include "Platform/ChaChaPoly.hpp"

#include "Platform/CryptoLibraryError.hpp"
#include "Platform/OpenSSLPointers.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace Platform::ChaChaPoly {

namespace {

enum class Direction { Encrypt, Decrypt };

// Fetched once: looking the algorithm up on every call would cost more than sealing a small body.
const EVP_CIPHER* cipher()
{
    // A local static is initialised by one thread while others wait, so concurrent first calls
    // still fetch once.
    static const CipherPtr fetched{EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr)};
    if (!fetched)
        CryptoLibraryError::throwFor("ChaCha20-Poly1305");
    return fetched.get();
}

CipherContextPtr startCipher(Direction direction, const SecretKey& key, Nonce nonce)
{
    CipherContextPtr context{EVP_CIPHER_CTX_new()};
    if (!context)
        CryptoLibraryError::throwFor("ChaCha20-Poly1305");
    // The key and nonce go in as bare pointers, without lengths; the fixed extent of Nonce
    // guarantees its 12 bytes.
    const int started = direction == Direction::Encrypt
        ? EVP_EncryptInit_ex2(context.get(), cipher(), key.data(), nonce.data(), nullptr)
        : EVP_DecryptInit_ex2(context.get(), cipher(), key.data(), nonce.data(), nullptr);
    if (started != 1)
        CryptoLibraryError::throwFor("ChaCha20-Poly1305");
    return context;
}

// The library counts lengths in int, so long inputs go through in slices. With no output
// buffer the bytes are taken as associated data.
void update(EVP_CIPHER_CTX* context, Direction direction, std::span<const std::uint8_t> input,
    std::uint8_t* output)
{
    // 2^30 fits in an int. An input of 2.5 GiB goes through as 1 GiB, 1 GiB and 0.5 GiB, and the
    // context carries the state from one slice to the next. An empty input makes no call at all,
    // so its data pointer may be null.
    constexpr std::size_t slice = std::size_t{1} << 30;
    for (std::size_t offset = 0; offset < input.size(); offset += slice) {
        const int length = static_cast<int>(std::min(slice, input.size() - offset));
        std::uint8_t* target = output ? output + offset : nullptr;
        int written = 0;
        const int updated = direction == Direction::Encrypt
            ? EVP_EncryptUpdate(context, target, &written, input.data() + offset, length)
            : EVP_DecryptUpdate(context, target, &written, input.data() + offset, length);
        if (updated != 1)
            CryptoLibraryError::throwFor("ChaCha20-Poly1305");
    }
}

// The cipher adds no padding, so equal lengths are exact; a shorter output would be written past
// its end.
void requireSameLength(std::size_t input, std::size_t output)
{
    if (input != output)
        throw std::invalid_argument("ChaCha20-Poly1305 output must be as long as its input.");
}

} // namespace

void seal(const SecretKey& key, Nonce nonce, std::span<const std::uint8_t> associatedData,
    std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> ciphertext,
    std::span<std::uint8_t, tagSize> tag)
{
    requireSameLength(plaintext.size(), ciphertext.size());
    const CipherContextPtr context = startCipher(Direction::Encrypt, key, nonce);
    update(context.get(), Direction::Encrypt, associatedData, nullptr);
    update(context.get(), Direction::Encrypt, plaintext, ciphertext.data());
    int written = 0;
    // A stream cipher holds no bytes back, so this call writes nothing at the end pointer; it
    // completes the tag, which can be read only afterwards.
    if (EVP_EncryptFinal_ex(context.get(), ciphertext.data() + ciphertext.size(), &written) != 1)
        CryptoLibraryError::throwFor("ChaCha20-Poly1305");
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tagSize), tag.data()) != 1)
        CryptoLibraryError::throwFor("ChaCha20-Poly1305");
}

bool open(const SecretKey& key, Nonce nonce, std::span<const std::uint8_t> associatedData,
    std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t, tagSize> tag,
    std::span<std::uint8_t> plaintext)
{
    requireSameLength(ciphertext.size(), plaintext.size());
    const CipherContextPtr context = startCipher(Direction::Decrypt, key, nonce);
    // The library only reads the expected tag; its signature is not const.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tagSize),
            const_cast<std::uint8_t*>(tag.data())) != 1)
        CryptoLibraryError::throwFor("ChaCha20-Poly1305");
    update(context.get(), Direction::Decrypt, associatedData, nullptr);
    update(context.get(), Direction::Decrypt, ciphertext, plaintext.data());
    int written = 0;
    // Until this succeeds the plaintext is unauthenticated, although the buffer already holds it;
    // that is why a mismatch wipes it below.
    if (EVP_DecryptFinal_ex(context.get(), plaintext.data() + plaintext.size(), &written) == 1)
        return true;
    // A tag that does not verify is an ordinary outcome, not a library failure.
    ERR_clear_error();
    OPENSSL_cleanse(plaintext.data(), plaintext.size());
    return false;
}

} // namespace Platform::ChaChaPoly
