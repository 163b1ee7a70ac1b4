#pragma once

#include <stdexcept>

namespace Platform {

// An error whose text is a complete sentence written for the user. The sentence travels
// unchanged from the throw to the screen or to the peer.
class UserFacingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace Platform
