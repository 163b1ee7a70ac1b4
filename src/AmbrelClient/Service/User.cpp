/*
 * Maps an account to its JSON fields, with id, email and creation date required.
 */
#include "AmbrelClient/Service/User.hpp"

#include "Foundation/FieldIO.hpp"

namespace AmbrelClient {

void mapping(Foundation::FieldIO& io, User& user)
{
    io.required("id", user.id);
    io.required("email", user.email);
    io.optional("displayName", user.displayName);
    io.required("createdAt", user.createdAt);
    // Absent stays distinct from false: canUsePassword takes a missing value as true.
    io.optional("hasPassword", user.hasPassword);
    io.optional("appleLinked", user.appleLinked);
    io.optional("demo", user.demo);
    io.optional("avatar", user.avatar);
}

} // namespace AmbrelClient
