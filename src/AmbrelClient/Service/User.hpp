#pragma once

#include "Foundation/Date.hpp"
#include "Foundation/FieldMapping.hpp"

#include <optional>
#include <string>

namespace AmbrelClient {

// An account of the service, identified by `id`.
struct User {
    std::string id;
    std::string email;
    std::optional<std::string> displayName;
    Foundation::Date createdAt;
    std::optional<bool> hasPassword;
    std::optional<bool> appleLinked;
    std::optional<bool> demo;
    std::optional<std::string> avatar;

    // False only when the service says the account has no password.
    bool canUsePassword() const { return hasPassword.value_or(true); }

    bool operator==(const User&) const = default;
};

void mapping(Foundation::FieldIO& io, User& user);

} // namespace AmbrelClient
