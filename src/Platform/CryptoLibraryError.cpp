/*
 * Turns the newest entry of OpenSSL's error queue into an exception message, then empties the
 * queue so a later failure cannot pick up a stale reason.
 */
#include "Platform/CryptoLibraryError.hpp"

#include <openssl/err.h>

namespace Platform {

void CryptoLibraryError::throwFor(std::string_view operation)
{
    std::string message(operation);
    message += " failed";
    const unsigned long code = ERR_peek_last_error();
    if (code != 0) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof reason);
        message += ": ";
        message += reason;
    }
    ERR_clear_error();
    throw CryptoLibraryError(message);
}

} // namespace Platform
