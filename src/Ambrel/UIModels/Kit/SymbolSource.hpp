#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Ambrel::UI {

// Where the picture of a named symbol comes from: an icon of the desktop's symbolic theme, or
// one of our own drawings in the resources. Exactly one of the two is set.
struct SymbolSource {
    std::string themeIcon; // such as "go-up-symbolic"
    std::string resource;  // such as ":/ambrel/symbols/sparkles.svg"
    bool operator==(const SymbolSource&) const = default;
};

// The picture for a symbol name of the design; absent for a name with none.
std::optional<SymbolSource> symbolSource(std::string_view specSymbolName);

// Our drawing shown for a name without a picture.
inline constexpr const char* missingSymbolResource = ":/ambrel/symbols/missing.svg";

} // namespace Ambrel::UI
