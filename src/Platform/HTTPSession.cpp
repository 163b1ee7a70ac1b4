/*
 * Carries out one HTTP exchange per connection as a coroutine: resolve, connect, a TLS handshake
 * if the request is secure, then write the request and read the answer. The last two steps are one
 * template that serves both plain and TLS streams. Asio errors come back as values and are turned
 * into HTTPTransportError with the name of the step that failed. The connect, handshake, write and
 * read each start with a fresh deadline, so a whole exchange may take several times the time-out.
 */
#include "Platform/HTTPSession.hpp"

#include "Platform/UniqueFd.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <stdexcept>

namespace Platform {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Offline codes are tested first, then Beast's own time-out code, which its stream reports when a
// deadline passes; the rest, such as a connection reset, becomes Other.
HTTPTransportError transportError(const boost::system::error_code& code, const std::string& step)
{
    using Kind = HTTPTransportError::Kind;
    const Kind kind = HTTPSession::isOfflineError(code) ? Kind::Offline
        : code == beast::error::timeout                 ? Kind::TimedOut
                                                        : Kind::Other;
    return HTTPTransportError(kind, code, step + ": " + code.message());
}

// The port is left out when it is the default of the scheme. Host "::1" with port "8443" gives
// "[::1]:8443"; a secure request to "localhost" on "443" gives "localhost", on "80"
// "localhost:80".
std::string hostHeader(const HTTPRequest& request)
{
    const bool ipv6 = request.host.find(':') != std::string::npos;
    std::string host = ipv6 ? "[" + request.host + "]" : request.host;
    if (request.port != (request.secure ? "443" : "80"))
        host += ":" + request.port;
    return host;
}

http::request<http::string_body> message(const HTTPRequest& request)
{
    http::request<http::string_body> message;
    message.method_string(request.method);
    message.target(request.target);
    // Beast writes the version as major times ten plus minor, so 11 is HTTP/1.1.
    message.version(11);
    message.set(http::field::host, hostHeader(request));
    // set replaces a field of the same name, so the last of several equal names wins, and a
    // caller's Host replaces the one above.
    for (const auto& [name, value] : request.headers)
        message.set(name, value);
    if (request.body)
        message.body() = *request.body;
    // Must follow the body and the headers, as it derives the length fields from the finished
    // body.
    message.prepare_payload();
    return message;
}

template <typename Stream>
asio::awaitable<HTTPResponse> exchange(Stream& stream, const HTTPRequest& request)
{
    // The deadline belongs to the TCP stream, which is the stream itself when plain and lies
    // beneath the TLS layer otherwise.
    auto& socket = beast::get_lowest_layer(stream);
    auto outgoing = message(request);
    socket.expires_after(request.timeout);
    auto [writeError, written] = co_await http::async_write(stream, outgoing, asio::as_tuple(asio::use_awaitable));
    if (writeError)
        throw transportError(writeError, "Sending the request failed");
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Set before reading, so that an oversized body ends the read with an error instead of filling
    // memory.
    parser.body_limit(request.bodyLimit);
    socket.expires_after(request.timeout);
    auto [readError, read] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    if (readError)
        throw transportError(readError, "Reading the response failed");
    auto response = parser.release();
    // Only the body is moved out; the fields stay in the response for the loop below. Repeated
    // fields, such as Set-Cookie, remain separate entries.
    HTTPResponse result{response.result_int(), std::move(response.body()), {}};
    for (const auto& field : response)
        result.headers.emplace_back(field.name_string(), field.value());
    co_return result;
}

} // namespace

std::optional<std::string> HTTPResponse::header(std::string_view name) const
{
    for (const auto& [fieldName, value] : headers)
        if (beast::iequals(fieldName, name))
            return value;
    return std::nullopt;
}

HTTPTransportError::HTTPTransportError(Kind kind, boost::system::error_code code, const std::string& what)
    : std::runtime_error(what)
    , kind_(kind)
    , code_(code)
{
}

HTTPSession::HTTPSession(std::optional<std::filesystem::path> extraCertificateAuthorities)
    : tls_(asio::ssl::context::tls_client)
{
    tls_.set_default_verify_paths();
    // Adds to the system's authorities rather than replacing them; a file that cannot be loaded
    // makes the constructor throw.
    if (extraCertificateAuthorities)
        tls_.load_verify_file(extraCertificateAuthorities->string());
    // An OpenSSL client goes on after a failed certificate check unless this is set; the host
    // check of prepareClientTLS takes effect through it too.
    tls_.set_verify_mode(asio::ssl::verify_peer);
    SSL_CTX_set_min_proto_version(tls_.native_handle(), TLS1_2_VERSION);
}

bool HTTPSession::isOfflineError(const boost::system::error_code& code)
{
    return code == asio::error::host_not_found || code == asio::error::host_not_found_try_again
        || code == asio::error::no_data || code == asio::error::connection_refused
        || code == asio::error::network_unreachable || code == asio::error::host_unreachable
        || code == asio::error::network_down;
}

// Call it before the handshake, because the server name travels in the first message and the
// certificate is checked during the handshake.
void HTTPSession::prepareClientTLS(SSL* connection, const std::string& host)
{
    boost::system::error_code notAnAddress;
    // Parsing serves as the test: a host that fails to parse is taken as a name. Certificates list
    // names and addresses separately, so each needs its own check.
    asio::ip::make_address(host, notAnAddress);
    // Belongs to the connection and must not be freed here.
    X509_VERIFY_PARAM* verification = SSL_get0_param(connection);
    bool ready = false;
    if (notAnAddress)
        ready = SSL_set_tlsext_host_name(connection, host.c_str()) == 1
            && X509_VERIFY_PARAM_set1_host(verification, host.c_str(), 0) == 1;
    else
        ready = X509_VERIFY_PARAM_set1_ip_asc(verification, host.c_str()) == 1;
    if (!ready)
        throw std::runtime_error("The TLS connection to " + host + " cannot be set up");
}

// The request is taken by value so that it lives in the coroutine's frame across every suspension;
// exchange only holds a reference to it. The session must outlive the exchange, as its TLS context
// is first used after connecting.
asio::awaitable<HTTPResponse> HTTPSession::perform(HTTPRequest request)
{
    const auto executor = co_await asio::this_coro::executor;
    beast::tcp_stream socket(executor);

    tcp::resolver resolver(executor);
    auto [resolveError, endpoints]
        = co_await resolver.async_resolve(request.host, request.port, asio::as_tuple(asio::use_awaitable));
    if (resolveError)
        throw transportError(resolveError, "Resolving " + request.host + " failed");

    socket.expires_after(request.timeout);
    // Tries the resolved endpoints in turn until one accepts, all under the one deadline set
    // above.
    auto [connectError, endpoint] = co_await socket.async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
    if (connectError)
        throw transportError(connectError, "Connecting to " + request.host + " failed");
    setCloseOnExec(socket.socket().native_handle());

    if (!request.secure)
        co_return co_await exchange(socket, request);

    // The connected socket moves into the TLS stream, so from here the deadline must be set
    // through the lowest layer.
    beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), tls_);
    prepareClientTLS(stream.native_handle(), request.host);
    beast::get_lowest_layer(stream).expires_after(request.timeout);
    auto [handshakeError]
        = co_await stream.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
    if (handshakeError)
        throw transportError(handshakeError, "The TLS handshake with " + request.host + " failed");
    co_return co_await exchange(stream, request);
}

} // namespace Platform
