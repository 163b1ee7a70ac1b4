#pragma once

#include <cstdint>
#include <stdexcept>

namespace AmbrelProtocol {

// The errors of the peer cryptography and of the payload codec. what() is the description
// that is shown unchanged.
class CryptoError : public std::runtime_error {
public:
    enum class Kind { UnsupportedEncoding, InvalidPublicKey, MalformedCiphertext, AuthenticationFailed };

    // "Unsupported payload encoding " followed by the tag byte in decimal.
    static CryptoError unsupportedEncoding(std::uint8_t encoding);
    static CryptoError invalidPublicKey();
    static CryptoError malformedCiphertext();
    static CryptoError authenticationFailed();

    Kind kind() const { return kind_; }
    // The unknown tag byte; 0 for the other kinds.
    std::uint8_t encoding() const { return encoding_; }
    bool operator==(const CryptoError& other) const { return kind_ == other.kind_ && encoding_ == other.encoding_; }

private:
    CryptoError(Kind kind, std::uint8_t encoding);
    Kind kind_;
    std::uint8_t encoding_;
};

} // namespace AmbrelProtocol
