/*
 * Builds the errors of the cryptography layer, with each message fixed at construction. The
 * factories pass a kind and a tag byte to the private constructor, which has describe() turn them
 * into the what() text.
 */
#include "AmbrelProtocol/CryptoError.hpp"

#include <string>

namespace AmbrelProtocol {

namespace {
std::string describe(CryptoError::Kind kind, std::uint8_t encoding)
{
    switch (kind) {
    case CryptoError::Kind::UnsupportedEncoding:
        return "Unsupported payload encoding " + std::to_string(encoding);
    case CryptoError::Kind::InvalidPublicKey:
        return "Invalid peer public key";
    case CryptoError::Kind::MalformedCiphertext:
        return "Malformed ciphertext";
    case CryptoError::Kind::AuthenticationFailed:
        return "Message authentication failed";
    }
    // Reached only when the kind holds a value outside the enumerators.
    return "Malformed ciphertext";
}
} // namespace

CryptoError::CryptoError(Kind kind, std::uint8_t encoding)
    : std::runtime_error(describe(kind, encoding))
    , kind_(kind)
    , encoding_(encoding)
{
}

CryptoError CryptoError::unsupportedEncoding(std::uint8_t encoding)
{
    return CryptoError(Kind::UnsupportedEncoding, encoding);
}

CryptoError CryptoError::invalidPublicKey()
{
    // The fixed 0 keeps two errors of this kind equal, since operator== compares the byte too.
    return CryptoError(Kind::InvalidPublicKey, 0);
}

CryptoError CryptoError::malformedCiphertext()
{
    return CryptoError(Kind::MalformedCiphertext, 0);
}

CryptoError CryptoError::authenticationFailed()
{
    return CryptoError(Kind::AuthenticationFailed, 0);
}

} // namespace AmbrelProtocol
