/*
 * Makes every APIError, whether it comes from the service or arises locally. A failed answer goes
 * through fromResponse, which decodes the body into a private envelope and falls back to the bare
 * status when that throws. Local failures carry status 0 and a fixed code, except notSignedIn,
 * whose 401 makes isUnauthorized true just as a refusal by the service does.
 */
#include "AmbrelClient/Service/APIError.hpp"

#include "Foundation/FieldIO.hpp"
#include "Foundation/JSONCoding.hpp"

#include <boost/beast/http/status.hpp>

namespace AmbrelClient {

namespace {

struct ErrorEnvelope {
    struct Inner {
        std::string code;
        std::string message;
        std::optional<APIError::Fields> fields;
    };
    Inner error;
};

void mapping(Foundation::FieldIO& io, ErrorEnvelope::Inner& inner)
{
    io.required("code", inner.code);
    io.required("message", inner.message);
    io.optional("fields", inner.fields);
}

void mapping(Foundation::FieldIO& io, ErrorEnvelope& envelope) { io.required("error", envelope.error); }

std::string reasonPhrase(std::int64_t status)
{
    // Checked before the cast, since narrowing to unsigned wraps: 4294967700 would become 404 and
    // read "Not Found".
    if (status < 0 || status > 999)
        return "Unknown status";
    const auto reason
        = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(static_cast<unsigned>(status)));
    // Beast marks a code it has no phrase for with this text; 299, for example, ends as "Unknown
    // status".
    return reason == "<unknown-status>" ? "Unknown status" : std::string(reason);
}

} // namespace

APIError::APIError(std::int64_t status, std::string code, const std::string& message, std::optional<Fields> fields)
    : Platform::UserFacingError(message)
    , status_(status)
    , code_(std::move(code))
    , fields_(std::move(fields))
{
}

APIError APIError::network() { return {0, "network", "Can't reach the server"}; }

APIError APIError::insecure() { return {0, "insecure", "The service address must use https."}; }

APIError APIError::invalidAddress() { return {0, "invalid_address", "The service address is not valid."}; }

APIError APIError::decode(const std::string& reason) { return {0, "decode", "Unexpected server response: " + reason}; }

APIError APIError::notSignedIn() { return {401, "unauthorized", "Not signed in"}; }

APIError APIError::fromResponse(std::int64_t status, std::string_view body)
{
    try {
        auto envelope = Foundation::decodeJSON<ErrorEnvelope>(body);
        return {status, std::move(envelope.error.code), envelope.error.message, std::move(envelope.error.fields)};
    } catch (const std::exception&) {
        // A proxy's HTML page sent with 503 gives "http_503" and "Service Unavailable".
        return {status, "http_" + std::to_string(status), reasonPhrase(status)};
    }
}

bool APIError::operator==(const APIError& other) const
{
    // what() returns a plain pointer, so one side is wrapped to compare the texts and not the
    // addresses.
    return status_ == other.status_ && code_ == other.code_ && std::string_view(what()) == other.what()
        && fields_ == other.fields_;
}

} // namespace AmbrelClient
