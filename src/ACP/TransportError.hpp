#pragma once

#include <stdexcept>
#include <string>

namespace ACP {

// A failure of an agent's transport. what() is the description: "Failed to launch agent: "
// followed by the reason, or "Agent connection closed".
class TransportError : public std::runtime_error {
public:
    enum class Kind { LaunchFailed, Closed };

    static TransportError launchFailed(const std::string& reason);
    static TransportError closed();

    Kind kind() const { return kind_; }
    std::string description() const { return what(); }

private:
    TransportError(Kind kind, const std::string& description)
        : std::runtime_error(description)
        , kind_(kind)
    {
    }
    Kind kind_;
};

} // namespace ACP
