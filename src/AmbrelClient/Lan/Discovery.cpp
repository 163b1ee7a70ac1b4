/*
 * Provides a discovery that does nothing, for running without the network service: both operations
 * drop their handlers uncalled and return a real Activity, so callers need no null check.
 */
#include "AmbrelClient/Lan/Discovery.hpp"

namespace AmbrelClient {

namespace {

class IdleDiscoveryActivity final : public Discovery::Activity {
public:
    void cancel() override { }
};

class IdleDiscovery final : public Discovery {
public:
    std::unique_ptr<Activity> advertise(const std::string&, const std::string&, std::uint16_t,
        const std::map<std::string, std::string>&, FailureHandler) override
    {
        return std::make_unique<IdleDiscoveryActivity>();
    }
    std::unique_ptr<Activity> browse(const std::string&, ResultsHandler, FailureHandler) override
    {
        return std::make_unique<IdleDiscoveryActivity>();
    }
};

} // namespace

std::shared_ptr<Discovery> noDiscovery()
{
    // The object has no state, so one instance serves every caller; initialisation of a local
    // static is thread-safe.
    static const auto discovery = std::make_shared<IdleDiscovery>();
    return discovery;
}

} // namespace AmbrelClient
