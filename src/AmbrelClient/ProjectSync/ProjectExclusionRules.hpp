#pragma once

#include <optional>
#include <string>
#include <string_view>

// The rule lines that the source scanner, the suggested exclusions and history sync share: the
// exclusion file's name, which files hold rules, and the rule that names one path literally.
// Rules are in git's ignore-pattern format. Stateless.
namespace AmbrelClient::ProjectExclusionRules {

// The name of the sync exclusion file, which counts only at the project root.
inline constexpr std::string_view ignoreFile = ".ambrelignore";

// Whether the path is a file of exclusion rules: the sync exclusion file at the project root
// (".ambrelignore" exactly), or a ".gitignore" at any depth. Exact and case-sensitive; empty
// components are skipped.
bool isIgnoreRuleFile(std::string_view path);

// The path with a backslash before each character that git's patterns treat specially
// (backslash, "*", "?", "[", "]", "!", "#" and space), so that git takes it literally.
std::string escapedLiterally(std::string_view path);

// The exclusion rule that matches exactly this path from the project root ("/", the path
// escaped literally, and "/" after a folder); absent for a path holding a line feed, a
// carriage return or a NUL, which no rule can name.
std::optional<std::string> literalRule(std::string_view path, bool directory);

} // namespace AmbrelClient::ProjectExclusionRules
