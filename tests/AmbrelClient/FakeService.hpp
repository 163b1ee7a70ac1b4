#pragma once

#include "Platform/ChildProcess.hpp"
#include "Platform/HTTPSession.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace TestSupport {

// The fake account service (tests/fixtures/fake-service) on 127.0.0.1 and a port of the
// system's choice, ended with the object. Its control calls are made synchronously.
class FakeService {
public:
    struct TLS {
        std::filesystem::path certificate;
        std::filesystem::path key;
        std::filesystem::path authority; // trusted by the control calls
    };
    explicit FakeService(std::optional<TLS> tls = std::nullopt);

    unsigned short port() const { return port_; }
    // "http://127.0.0.1:<port>", or https with the given host name.
    std::string address(const std::string& host = "127.0.0.1") const;

    // A call of the control API (or any other path); returns the answer's JSON.
    nlohmann::json call(const std::string& method, const std::string& path,
        const std::optional<nlohmann::json>& body = std::nullopt);

    // Sets the lifetimes, in seconds, of the tokens issued from now on.
    void setTokenLifetimes(double access, double refresh);
    // A new account signed in on a new device: the AuthResponse's JSON.
    nlohmann::json signedInAccount(const std::string& email);
    // Scripts the next `times` answers to the method and path.
    void script(const nlohmann::json& script);
    // The requests to the service so far (method, path, authorization, contentType, accept,
    // body); the control API is not logged.
    nlohmann::json requests();
    // The requests with the method and path.
    nlohmann::json requests(const std::string& method, const std::string& path);

private:
    std::optional<TLS> tls_;
    std::unique_ptr<Platform::ChildProcess> process_;
    std::shared_ptr<Platform::HTTPSession> http_;
    unsigned short port_ = 0;
};

// A certificate authority and a server certificate for `name` signed by it, made by the
// openssl command in `folder`.
FakeService::TLS makeTestCertificates(const std::filesystem::path& folder, const std::string& name);

// A port of 127.0.0.1 on which nothing listens. A socket stays bound to it without listening,
// so while this lives the system gives the port to no other test's server, whose log would
// then show this test's connections.
class ClosedPort {
public:
    ClosedPort();
    unsigned short port() const { return port_; }
    // "http://127.0.0.1:<port>".
    std::string address() const;

private:
    boost::asio::io_context context_;
    boost::asio::ip::tcp::socket socket_{context_};
    unsigned short port_ = 0;
};

} // namespace TestSupport
