#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace AmbrelClient {

// Where a direct LAN link is dialled: an IP address in text form and a TCP port.
struct LanEndpoint {
    std::string address;
    std::uint16_t port = 0;
    bool operator==(const LanEndpoint&) const = default;
};

// Service discovery on the local network (DNS-SD): publishing this device's listener and
// browsing for the listeners of others. Callbacks may run on any thread.
class Discovery {
public:
    // A running advertisement or browse; it stops when cancelled or released.
    class Activity {
    public:
        virtual ~Activity() = default;
        virtual void cancel() = 0;
    };
    // One service found: its endpoint and, when it has one, its TXT record.
    struct Result {
        std::string name;
        LanEndpoint endpoint;
        std::optional<std::map<std::string, std::string>> txt;
    };
    using ResultsHandler = std::function<void(std::vector<Result>)>;
    using FailureHandler = std::function<void()>;

    virtual ~Discovery() = default;

    // Publishes a service of `type` under `name` for the port, with the TXT record.
    virtual std::unique_ptr<Activity> advertise(const std::string& type, const std::string& name, std::uint16_t port,
        const std::map<std::string, std::string>& txt, FailureHandler onFailure)
        = 0;
    // Reports every service of `type`, all of them on each change.
    virtual std::unique_ptr<Activity> browse(const std::string& type, ResultsHandler onResults, FailureHandler onFailure) = 0;
};

// A discovery that publishes nothing and finds nothing.
std::shared_ptr<Discovery> noDiscovery();

} // namespace AmbrelClient
