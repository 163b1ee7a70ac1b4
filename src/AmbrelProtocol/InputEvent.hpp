#pragma once

#include "Foundation/FieldMapping.hpp"
#include "Foundation/WireTable.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace AmbrelProtocol {

// One mouse, keyboard, text or focus action that a viewer sends to the host. Coordinates are
// fractions of the streamed target: 0 the left or top edge, 1 the right or bottom edge.
//
// The JSON form is compact: "e" names the case and short keys carry its payload, all of them
// required. Reading an "e" that names no other case takes the object as text, so an unknown
// action with a "text" key still types its text.
struct InputEvent {
    enum class Button { Left, Right };

    struct Move {
        double x = 0;
        double y = 0;
        bool operator==(const Move&) const = default;
    };
    struct Down {
        double x = 0;
        double y = 0;
        Button button = Button::Left;
        bool operator==(const Down&) const = default;
    };
    struct Up {
        double x = 0;
        double y = 0;
        Button button = Button::Left;
        bool operator==(const Up&) const = default;
    };
    struct Click {
        double x = 0;
        double y = 0;
        Button button = Button::Left;
        std::int64_t count = 1;
        bool operator==(const Click&) const = default;
    };
    struct Scroll {
        double x = 0;
        double y = 0;
        double dx = 0;
        double dy = 0;
        bool operator==(const Scroll&) const = default;
    };
    struct Key {
        // The platform's virtual key code.
        std::uint16_t code = 0;
        bool down = false;
        // Keyboard event-flag bits, applied unchanged: shift 1 << 17, control 1 << 18,
        // option 1 << 19, command 1 << 20.
        std::uint64_t modifiers = 0;
        bool operator==(const Key&) const = default;
    };
    struct Text {
        std::string text;
        bool operator==(const Text&) const = default;
    };
    struct Focus {
        bool operator==(const Focus&) const = default;
    };

    // Focus comes first: GCC judges whether the first alternative is default-constructible
    // while InputEvent is still incomplete, when the member initialisers of the others do not
    // count yet, and reading makes each alternative from nothing.
    using Action = std::variant<Focus, Move, Down, Up, Click, Scroll, Key, Text>;
    Action action = Focus{};

    // Every key that the JSON form uses.
    static constexpr std::array<std::string_view, 11> keys{
        "e", "x", "y", "b", "n", "dx", "dy", "code", "down", "mods", "text"};

    bool operator==(const InputEvent&) const = default;

    // Bounds one batch before any of it is injected: at most 128 events, coordinates within
    // 0...1, click counts 1 to 3, scroll distances within ±10000, key codes up to 127 and at most
    // 4096 UTF-16 code units of text in the whole batch. The first failing event decides; throws
    // RPCErrorInfo (invalid) with a sentence for the user.
    static void validateBatch(const std::vector<InputEvent>& events);
};

// "left" or "right".
std::string buttonText(InputEvent::Button button);
// The button whose text equals `text` exactly; absent for any other text.
std::optional<InputEvent::Button> buttonFromText(std::string_view text);

Foundation::WireTableView<InputEvent::Button> wireTable(InputEvent::Button);
void mapping(Foundation::FieldIO& io, InputEvent& event);

} // namespace AmbrelProtocol
