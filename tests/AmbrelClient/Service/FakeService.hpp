#pragma once

#include "Platform/ChildProcess.hpp"
#include "Platform/HTTPSession.hpp"
#include "TestSupport.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace TestSupport {

// The local account service (tools/local-service) in its test mode, on 127.0.0.1 and a port of the
// system's choice, ended with the object. Its control calls are made synchronously.
class FakeService {
public:
    // The authority is trusted by the control calls.
    using TLS = TestCertificates;
    explicit FakeService(std::optional<TLS> tls = std::nullopt);
    // Ends the service by closing its input, so that it removes its temporary folders.
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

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
    // body); the control API and port probes are left out.
    nlohmann::json requests();
    // The requests with the method and path.
    nlohmann::json requests(const std::string& method, const std::string& path);

private:
    std::optional<TLS> tls_;
    std::unique_ptr<Platform::ChildProcess> process_;
    std::shared_ptr<Platform::HTTPSession> http_;
    unsigned short port_ = 0;
};

} // namespace TestSupport
