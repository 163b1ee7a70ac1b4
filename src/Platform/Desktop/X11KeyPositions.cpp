#include "Platform/Desktop/X11KeyPositions.hpp"

#include <map>

namespace Platform::Desktop {

std::optional<std::uint16_t> virtualKeyAtKeycode(std::uint32_t keycode)
{
    static const std::map<std::uint32_t, std::uint16_t> table{
        {9, 53}, // Escape
        {10, 18}, {11, 19}, {12, 20}, {13, 21}, {14, 23}, {15, 22}, {16, 26}, {17, 28}, {18, 25}, {19, 29},
        {20, 27}, {21, 24}, {22, 51}, {23, 48}, // minus, equal, BackSpace, Tab
        {24, 12}, {25, 13}, {26, 14}, {27, 15}, {28, 17}, {29, 16}, {30, 32}, {31, 34}, {32, 31}, {33, 35},
        {34, 33}, {35, 30}, {36, 36}, // brackets, Return
        {37, 59}, // Control_L
        {38, 0}, {39, 1}, {40, 2}, {41, 3}, {42, 5}, {43, 4}, {44, 38}, {45, 40}, {46, 37}, {47, 41},
        {48, 39}, {49, 50}, // apostrophe, grave
        {50, 56}, {51, 42}, // Shift_L, backslash
        {52, 6}, {53, 7}, {54, 8}, {55, 9}, {56, 11}, {57, 45}, {58, 46}, {59, 43}, {60, 47}, {61, 44},
        {62, 60}, {63, 67}, {64, 58}, {65, 49}, {66, 57}, // Shift_R, KP_Multiply, Alt_L, space, Caps_Lock
        {67, 122}, {68, 120}, {69, 99}, {70, 118}, {71, 96}, {72, 97}, {73, 98}, {74, 100}, {75, 101},
        {76, 109}, // F1 to F10
        {77, 71}, // Num_Lock, where the keypad's Clear sits
        {79, 89}, {80, 91}, {81, 92}, {82, 78}, {83, 86}, {84, 87}, {85, 88}, {86, 69}, {87, 83}, {88, 84},
        {89, 85}, {90, 82}, {91, 65}, // keypad
        {95, 103}, {96, 111}, // F11, F12
        {104, 76}, {105, 62}, {106, 75}, {108, 61}, // KP_Enter, Control_R, KP_Divide, Alt_R
        {110, 115}, {111, 126}, {112, 116}, {113, 123}, {114, 124}, {115, 119}, {116, 125}, {117, 121},
        {118, 114}, {119, 117}, // Home, arrows, Prior, End, Next, Insert where Help sits, Delete
        {121, 74}, {122, 73}, {123, 72}, // mute, volume down, volume up
        {125, 81}, // KP_Equal
        {133, 55}, {134, 54}, // Super_L, Super_R
        {191, 105}, {192, 107}, {193, 113}, {194, 106}, {195, 64}, {196, 79}, {197, 80}, {198, 90}, // F13 to F20
    };
    const auto found = table.find(keycode);
    if (found == table.end())
        return std::nullopt;
    return found->second;
}

} // namespace Platform::Desktop
