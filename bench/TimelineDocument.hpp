#pragma once

// A timeline item as the host sends it, the unit of the benchmarks' JSON documents.

#include <nlohmann/json.hpp>

#include <string>

inline nlohmann::json timelineItem(int index)
{
    return {
        {"id", "item-" + std::to_string(index)},
        {"rev", index},
        {"turnId", "turn-" + std::to_string(index / 10)},
        {"createdAt", 1700000000123.5 + index},
        {"body", {{"t", "tool"}, {"title", "Read src/main.cpp"}, {"kind", "read"}, {"status", "completed"},
                     {"locations", {{{"path", "/tmp/project/src/main.cpp"}, {"line", index % 300}}}}}},
    };
}
