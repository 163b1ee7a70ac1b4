#pragma once

#include "Platform/UserFacingError.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace AmbrelClient {

// The failure of every call to the account service: the HTTP status (0 when none is
// involved), a machine-readable code, a sentence for the user (the error's text) and the
// service's per-field messages.
class APIError : public Platform::UserFacingError {
public:
    using Fields = std::map<std::string, std::string>;

    APIError(std::int64_t status, std::string code, const std::string& message, std::optional<Fields> fields = std::nullopt);

    // {0, "network", "Can't reach the server"}.
    static APIError network();
    // {0, "insecure", "The service address must use https."}: the address would carry
    // passwords and tokens in clear.
    static APIError insecure();
    // {0, "invalid_address", "The service address is not valid."}.
    static APIError invalidAddress();
    // {0, "decode", "Unexpected server response: " and the reason}.
    static APIError decode(const std::string& reason);
    // {401, "unauthorized", "Not signed in"}.
    static APIError notSignedIn();

    // The error of a failed answer: the service's error envelope
    // {"error": {"code", "message", "fields"?}} with the status, or, when the body is no such
    // envelope, the code "http_" and the status with the status's standard reason phrase.
    static APIError fromResponse(std::int64_t status, std::string_view body);

    std::int64_t status() const { return status_; }
    const std::string& code() const { return code_; }
    std::string message() const { return what(); }
    const std::optional<Fields>& fields() const { return fields_; }
    bool isUnauthorized() const { return status_ == 401; }

    bool operator==(const APIError& other) const;

private:
    std::int64_t status_;
    std::string code_;
    std::optional<Fields> fields_;
};

} // namespace AmbrelClient
