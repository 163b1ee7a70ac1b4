#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>
#include <openssl/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Platform {

// One HTTP exchange: where it goes and what it sends.
struct HTTPRequest {
    std::string method;
    bool secure = true; // TLS, with the peer's certificate and host name verified
    std::string host;   // a name or an address, IPv6 without brackets
    std::string port;
    std::string target; // the encoded path and query
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    // The exchange fails when one of its steps (resolving, connecting, the TLS handshake,
    // writing, reading) takes longer.
    std::chrono::steady_clock::duration timeout = std::chrono::seconds(20);
    // A longer answer body fails the exchange.
    std::uint64_t bodyLimit = 64 * 1024 * 1024;
};

struct HTTPResponse {
    unsigned status = 0;
    std::string body;
    // In the order received.
    std::vector<std::pair<std::string, std::string>> headers;

    // The first field of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

// An exchange that did not give a response.
class HTTPTransportError : public std::runtime_error {
public:
    enum class Kind {
        Offline,  // the host could not be resolved, connected to or reached
        TimedOut, // a step made no progress within the time-out
        Other,    // any other failure, TLS verification included
    };
    HTTPTransportError(Kind kind, boost::system::error_code code, const std::string& what);
    Kind kind() const { return kind_; }
    boost::system::error_code code() const { return code_; }

private:
    Kind kind_;
    boost::system::error_code code_;
};

// The HTTP client that every service call shares, over Beast: one connection per exchange,
// HTTP/1.1, TLS with SNI, the system's certificate authorities and optionally one more file.
// The TLS settings are fixed at construction, so one session serves any number of threads.
class HTTPSession {
public:
    explicit HTTPSession(std::optional<std::filesystem::path> extraCertificateAuthorities = std::nullopt);
    HTTPSession(const HTTPSession&) = delete;
    HTTPSession& operator=(const HTTPSession&) = delete;

    // Runs the exchange on the caller's executor. Any status is a response; a failure without
    // one throws HTTPTransportError.
    boost::asio::awaitable<HTTPResponse> perform(HTTPRequest request);

    // Whether a failure of this code means the network or the host is out of reach.
    static bool isOfflineError(const boost::system::error_code& code);

    // The TLS settings of the session's exchanges, for other connections to the same service
    // (the relay's WebSocket).
    boost::asio::ssl::context& tlsContext() { return tls_; }
    // Readies one client connection to `host` (a name or an address): the name goes out for
    // SNI (names only, never addresses) and the peer's certificate must be valid for `host`.
    static void prepareClientTLS(SSL* connection, const std::string& host);

private:
    boost::asio::ssl::context tls_;
};

} // namespace Platform
