#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Reading what fake agents and tools write: one JSON document per line.
namespace TestSupport {

inline std::vector<nlohmann::json> jsonLines(const std::string& text)
{
    std::vector<nlohmann::json> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(nlohmann::json::parse(line));
    return lines;
}

// The lines of a file; none when it does not exist.
inline std::vector<nlohmann::json> jsonLinesOfFile(const std::filesystem::path& file)
{
    std::ifstream stream(file);
    std::stringstream text;
    text << stream.rdbuf();
    return jsonLines(text.str());
}

// The first message with this JSON-RPC method, or null.
inline const nlohmann::json* findMethod(const std::vector<nlohmann::json>& messages, const std::string& method)
{
    for (const auto& message : messages) {
        if (message.value("method", "") == method)
            return &message;
    }
    return nullptr;
}

} // namespace TestSupport
