/*
 * Decides which file names project synchronisation may touch and refuses paths that break the
 * rules. Both validators lead to one check that splits the path at slashes and tests each
 * component, first for form and then against the name rule the caller chose. Names are compared in
 * lowercase, so a different letter case does not get round a rule.
 */
#include "AmbrelProtocol/ProjectSyncRules.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UnicodeText.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace AmbrelProtocol::ProjectSyncRules {

namespace {

constexpr std::array<std::string_view, 34> excludedNameList{".git", "node_modules", ".venv", "venv", "__pycache__",
    ".next", ".nuxt", ".cache", ".turbo", ".DS_Store", "DerivedData", ".build", "dist", "build", "coverage",
    ".dart_tool", ".pub-cache", ".flutter-plugins", ".flutter-plugins-dependencies", "flutter_sdk", "Pods",
    ".symlinks", ".gradle", ".mypy_cache", ".pytest_cache", ".ruff_cache", "__pypackages__", "vendor", "target", ".ssh",
    ".aws", ".npmrc", ".pypirc", ".netrc"};

constexpr std::array<std::string_view, 7> protectedNames{
    ".git", ".ssh", ".aws", ".npmrc", ".pypirc", ".netrc", ".ambrel-backups"};

// Lowercase copies are needed because excludes() looks up a lowered name: "deriveddata" would not
// match the listed "DerivedData". The set is built once, on first use.
const std::unordered_set<std::string>& lowercasedExcludedNames()
{
    static const std::unordered_set<std::string> names = [] {
        std::unordered_set<std::string> lowered;
        for (const auto name : excludedNameList)
            lowered.insert(Foundation::UnicodeText::lowercased(name));
        return lowered;
    }();
    return names;
}

// Expects a name already in lowercase. ".env" and ".env.local" match; ".envrc" does not.
bool isEnvironmentFile(std::string_view lowered)
{
    return lowered == ".env" || lowered.starts_with(".env.");
}

// Which names a path may hold besides its form.
enum class Names { Any, Carried, Unprotected };

bool isAcceptableComponent(std::string_view component, Names names)
{
    // Refusing ".." keeps a path from climbing out of its project by name; empty components come
    // from doubled or trailing slashes.
    if (component.empty() || component == "." || component == "..")
        return false;
    switch (names) {
    case Names::Any:
        return true;
    case Names::Carried:
        return !excludes(component);
    case Names::Unprotected:
        return !protects(component);
    }
    return false;
}

bool hasAcceptableComponents(std::string_view path, Names names)
{
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find('/', start);
        // For the last component end is npos, and substr cuts the oversized count to the end of
        // the text. "a/" leaves an empty last component and is refused.
        if (!isAcceptableComponent(path.substr(start, end - start), names))
            return false;
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}

void requireAcceptable(const std::string& path, Names names)
{
    // The empty test must come first, since front() on an empty string is undefined. A NUL would
    // end the path early in C interfaces.
    const bool valid = !path.empty() && path.front() != '/' && path.find('\0') == std::string::npos
        && hasAcceptableComponents(path, names);
    if (!valid)
        throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, "Invalid or excluded project sync path: " + path);
}

} // namespace

const std::set<std::string>& excludedNames()
{
    static const std::set<std::string> names(excludedNameList.begin(), excludedNameList.end());
    return names;
}

bool excludes(std::string_view name)
{
    const std::string lowered = Foundation::UnicodeText::lowercased(name);
    return lowercasedExcludedNames().contains(lowered) || isEnvironmentFile(lowered);
}

bool protects(std::string_view name)
{
    const std::string lowered = Foundation::UnicodeText::lowercased(name);
    // The lowered name is compared with the list as written, so new entries in protectedNames must
    // be lowercase.
    if (std::find(protectedNames.begin(), protectedNames.end(), lowered) != protectedNames.end())
        return true;
    return isEnvironmentFile(lowered) || lowered.starts_with(".ambrel-transfer-");
}

void validate(const std::string& path, bool manual)
{
    // "src/build/x" fails for an automatic transfer because "build" is excluded, but passes for a
    // manual one because it is not protected.
    requireAcceptable(path, manual ? Names::Unprotected : Names::Carried);
}

void validateForm(const std::string& path)
{
    requireAcceptable(path, Names::Any);
}

} // namespace AmbrelProtocol::ProjectSyncRules
