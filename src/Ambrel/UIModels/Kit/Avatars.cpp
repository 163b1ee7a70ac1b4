/*
 * Picks an avatar for a user from a fixed table. styleFor() first looks up the user's own choice
 * by its identifier; failing that, it hashes the user's id and takes the remainder by the table's
 * length as the index. That fallback rests on the table's order and length, so adding, removing or
 * moving a row changes the avatar of users who have no known choice.
 */
#include "Ambrel/UIModels/Kit/Avatars.hpp"

#include "AmbrelClient/Service/User.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <string_view>

namespace Ambrel::UI::Avatars {

namespace {

// Hashes code points, not bytes. From the seed 5381, "a" (97) gives 5381 * 33 + 97 = 177670.
// Unsigned arithmetic wraps at 32 bits, so long ids overflow in a defined way.
std::uint32_t djb2OverScalars(std::string_view text)
{
    std::uint32_t hash = 5381;
    std::int32_t offset = 0;
    auto length = static_cast<std::int32_t>(text.size());
    while (offset < length) {
        UChar32 scalar = 0;
        // Moves offset past the sequence it reads, ill-formed ones included, so the loop ends.
        U8_NEXT(text.data(), offset, length, scalar);
        if (scalar < 0)
            scalar = 0xFFFD; // An ill-formed sequence counts as the replacement character.
        hash = hash * 33 + static_cast<std::uint32_t>(scalar);
    }
    return hash;
}

} // namespace

const std::vector<AvatarStyle>& all()
{
    // Built once and kept, so references into it that styleFor() returns stay valid.
    static const std::vector<AvatarStyle> catalogue{
        {"cat", "\U0001F431", 0xFFE3B3, 0xFFB86B},
        {"dog", "\U0001F436", 0xFFE9CF, 0xE8B48A},
        {"fox", "\U0001F98A", 0xFFD3B0, 0xFF9466},
        {"panda", "\U0001F43C", 0xE6F4E2, 0xA9D8A0},
        {"koala", "\U0001F428", 0xE3ECF8, 0xA9BEDD},
        {"tiger", "\U0001F42F", 0xFFE6A8, 0xFFBE4D},
        {"lion", "\U0001F981", 0xFFF0B8, 0xF2C25C},
        {"frog", "\U0001F438", 0xDDF7C9, 0x93D97A},
        {"monkey", "\U0001F435", 0xF3E0CC, 0xD2A57D},
        {"rabbit", "\U0001F430", 0xFFE4EF, 0xF7A8C8},
        {"bear", "\U0001F43B", 0xF1DFCB, 0xC99A6B},
        {"pig", "\U0001F437", 0xFFE0E6, 0xF9A3B6},
        {"cow", "\U0001F42E", 0xEFF1F5, 0xBFC6D4},
        {"octopus", "\U0001F419", 0xF6DDF5, 0xD79BD8},
        {"unicorn", "\U0001F984", 0xEDE2FF, 0xB9A2F5},
        {"penguin", "\U0001F427", 0xDDF0FF, 0x8FC3EF},
        {"chick", "\U0001F425", 0xFFF6C2, 0xFFD95C},
        {"whale", "\U0001F433", 0xD7F3FA, 0x7FCBE3},
        {"dino", "\U0001F996", 0xDDF5E3, 0x86CFA0},
        {"bee", "\U0001F41D", 0xFFF1BF, 0xF5C542},
    };
    return catalogue;
}

const AvatarStyle& styleFor(const std::optional<AmbrelClient::User>& user)
{
    const auto& styles = all();
    if (user && user->avatar) {
        auto chosen = std::find_if(styles.begin(), styles.end(),
            [&](const AvatarStyle& style) { return style.id == *user->avatar; });
        if (chosen != styles.end())
            return *chosen;
    }
    auto hash = djb2OverScalars(user ? std::string_view(user->id) : std::string_view());
    // Without a user the hash is the bare seed, and 5381 % 20 = 1 gives "dog".
    return styles[hash % styles.size()];
}

} // namespace Ambrel::UI::Avatars
