#pragma once

#include <string>

namespace Ambrel::UI {

// What a window's outage banner says: what is out of reach, and what still works.
struct OutageNotice {
    std::string title;
    std::string detail;
    bool operator==(const OutageNotice&) const = default;
};

} // namespace Ambrel::UI
