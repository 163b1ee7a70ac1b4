#include "AmbrelClient/ProjectSync/ProjectExclusionRules.hpp"

#include "Foundation/UnicodeText.hpp"

#include <vector>

namespace AmbrelClient::ProjectExclusionRules {

namespace {

constexpr std::string_view specialCharacters = "\\*?[]!# ";

} // namespace

bool isIgnoreRuleFile(std::string_view path)
{
    if (path == ignoreFile)
        return true;
    const std::vector<std::string_view> components =
        Foundation::UnicodeText::split(path, '/', Foundation::UnicodeText::EmptyPieces::Drop);
    return !components.empty() && components.back() == ".gitignore";
}

std::string escapedLiterally(std::string_view path)
{
    // The special characters are ASCII, and no byte of a multi-byte UTF-8 character is, so
    // escaping byte by byte never splits a character.
    std::string escaped;
    escaped.reserve(path.size());
    for (const char byte : path) {
        if (specialCharacters.find(byte) != std::string_view::npos)
            escaped.push_back('\\');
        escaped.push_back(byte);
    }
    return escaped;
}

std::optional<std::string> literalRule(std::string_view path, bool directory)
{
    if (path.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos)
        return std::nullopt;
    return "/" + escapedLiterally(path) + (directory ? "/" : "");
}

} // namespace AmbrelClient::ProjectExclusionRules
