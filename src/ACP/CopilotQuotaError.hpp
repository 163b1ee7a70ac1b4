#pragma once

#include <exception>

namespace ACP {

// The error of the Copilot usage query. It carries no message of its own; what() only names
// the case for logs.
class CopilotQuotaError : public std::exception {
public:
    enum class Kind { InvalidResponse, UnsupportedVersion, Unavailable };

    explicit CopilotQuotaError(Kind kind)
        : kind_(kind)
    {
    }
    Kind kind() const { return kind_; }
    const char* what() const noexcept override;
    bool operator==(const CopilotQuotaError& other) const { return kind_ == other.kind_; }

private:
    Kind kind_;
};

} // namespace ACP
