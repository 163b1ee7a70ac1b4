#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace Platform {

// A failure reported by the crypto library: a key it refuses, an agreement or a cipher that
// fails. what() names the operation and carries the library's own reason.
class CryptoLibraryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;

    // Builds the error from the library's error queue, which it empties.
    [[noreturn]] static void throwFor(std::string_view operation);
};

} // namespace Platform
