#pragma once

#include <stdexcept>
#include <string>

namespace AmbrelClient {

// The failures of a direct LAN link: a refused handshake ("bad hello", "unexpected peer", "not
// paired", "confirmation failed"), a connection that ended, or a record that cannot be framed or
// accepted.
class LanLinkError : public std::runtime_error {
public:
    enum class Kind { Handshake, Closed, BadFrame };

    static LanLinkError handshake(std::string message);
    static LanLinkError closed();
    static LanLinkError badFrame();

    Kind kind() const { return kind_; }
    // The handshake's message; empty for the other kinds.
    const std::string& message() const { return message_; }
    bool operator==(const LanLinkError& other) const { return kind_ == other.kind_ && message_ == other.message_; }

private:
    LanLinkError(Kind kind, std::string message, const std::string& description);
    Kind kind_;
    std::string message_;
};

} // namespace AmbrelClient
