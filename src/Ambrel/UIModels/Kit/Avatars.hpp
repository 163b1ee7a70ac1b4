#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace AmbrelClient {
struct User;
}

namespace Ambrel::UI {

// One animal avatar: its stored identifier, its emoji and the two colours (0xRRGGBB) of the
// disc's gradient, top to bottom.
struct AvatarStyle {
    std::string id;
    std::string emoji;
    std::uint32_t top = 0;
    std::uint32_t bottom = 0;
    bool operator==(const AvatarStyle&) const = default;
};

namespace Avatars {

// The fixed catalogue of 20 styles, in the order the fallback counts in.
const std::vector<AvatarStyle>& all();

// The user's chosen avatar when the catalogue knows it (exact match); otherwise a stable one
// from the djb2 hash of the user's id over its Unicode scalars (an empty id without a user).
const AvatarStyle& styleFor(const std::optional<AmbrelClient::User>& user);

} // namespace Avatars

} // namespace Ambrel::UI
