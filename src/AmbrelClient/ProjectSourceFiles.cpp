/*
 * Edits the text of a project's exclusion file and builds further rules from the names found in a
 * folder. A change runs in a fixed order: the path is checked and turned into a literal rule, the
 * present text is read, its lines are edited, the result passes the same checks as a text that was
 * read, and only then is the file replaced. A failure at an earlier step therefore leaves the file
 * as it was. Scoped rules come from tables in this code and do not touch the disk.
 */
#include "AmbrelClient/ProjectSourceFiles.hpp"

#include "AmbrelClient/GitHistoryRecords.hpp"
#include "AmbrelClient/ProjectAutoExclusions.hpp"
#include "AmbrelClient/ProjectSyncPaths.hpp"
#include "AmbrelProtocol/ProjectSyncRules.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/AtomicFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <system_error>

namespace AmbrelClient::ProjectSourceFiles {

namespace {

using AmbrelProtocol::RPCErrorInfo;

constexpr std::string_view specialCharacters = "\\*?[]!# ";
constexpr mode_t newRulesFileMode = 0644;

// Rules together with the test, on the names directly inside a folder, that brings them in. A
// plain function pointer is enough because no test captures anything.
struct RuleGroup {
    bool (*applies)(const std::set<std::string>& names);
    std::vector<std::string> rules;
};

bool hasAny(const std::set<std::string>& names, std::initializer_list<std::string_view> markers)
{
    // The marker is copied into a string because a set with the default ordering cannot be
    // searched by string_view.
    return std::ranges::any_of(markers, [&names](std::string_view marker) { return names.contains(std::string(marker)); });
}

bool isApplePackage(const std::set<std::string>& names)
{
    // Xcode projects and workspaces carry a name of their own, so they are recognised by their
    // ending rather than by an exact name.
    return names.contains("Package.swift") || std::ranges::any_of(names, [](const std::string& name) {
        return name.ends_with(".xcodeproj") || name.ends_with(".xcworkspace");
    });
}

// In the order the groups are appended; the last applies to every folder.
const std::vector<RuleGroup>& ruleGroups()
{
    // Groups add up instead of excluding one another: a folder with both "composer.json" and
    // "artisan" gets the first two groups and the last.
    static const std::vector<RuleGroup> groups{
        {[](const auto& names) { return hasAny(names, {"composer.json"}); },
            {".phpunit.cache/", ".phpunit.result.cache", ".php-cs-fixer.cache"}},
        {[](const auto& names) { return hasAny(names, {"composer.json"}) && hasAny(names, {"artisan"}); },
            {"storage/logs/", "storage/framework/cache/", "storage/framework/views/", "storage/framework/sessions/",
                "bootstrap/cache/"}},
        {[](const auto& names) { return hasAny(names, {"package.json"}); },
            {".npm/", ".yarn/cache/", ".pnpm-store/", ".parcel-cache/", ".svelte-kit/", ".astro/", ".output/",
                ".nyc_output/", "bower_components/", "jspm_packages/"}},
        {[](const auto& names) { return hasAny(names, {"pom.xml", "build.gradle", "build.gradle.kts"}); },
            {"*.class", "hs_err_pid*", "replay_pid*", ".kotlin/", ".cxx/", ".externalNativeBuild/", "captures/",
                "local.properties"}},
        {[](const auto& names) { return hasAny(names, {"go.mod"}); }, {"*.test", "*.coverprofile", "profile.cov"}},
        {[](const auto& names) { return hasAny(names, {"pyproject.toml", "requirements.txt", "setup.py", "Pipfile"}); },
            {".tox/", ".nox/", ".eggs/", "*.egg-info/", ".hypothesis/", ".ipynb_checkpoints/", ".coverage",
                ".coverage.*", "htmlcov/", "*.pyc", "*.pyo"}},
        {[](const auto& names) { return hasAny(names, {"pubspec.yaml"}); },
            {".pub/", ".packages", ".pub-preload-cache/", "android/local.properties", "ios/Flutter/ephemeral/",
                "macos/Flutter/ephemeral/"}},
        {isApplePackage, {"Carthage/Build/", "*.dSYM/", "*.dSYM.zip", "*.ipa"}},
        {[](const auto&) { return true; }, {"xcuserdata/", "*.hmap"}},
    };
    return groups;
}

RPCErrorInfo ruleFileRefused()
{
    return RPCErrorInfo(RPCErrorInfo::Code::Invalid,
        "Ignore rule files cannot be excluded. Names with line breaks require excluding their parent instead.");
}

// The folders above the path, shallowest first, as paths from the root.
std::vector<std::string> ancestorsOf(const std::string& path)
{
    std::vector<std::string> ancestors;
    // "a/b/c.txt" gives "a" and then "a/b"; a path without a slash gives nothing.
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        ancestors.push_back(path.substr(0, slash));
    return ancestors;
}

std::string readWhole(int file, std::size_t limit, const std::string& name)
{
    // Sized for the limit up front and cut to the bytes that came, since one read may return less
    // than it was asked for.
    std::string bytes(limit, '\0');
    std::size_t filled = 0;
    while (filled < limit) {
        const ssize_t count = ::read(file, bytes.data() + filled, limit - filled);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw std::system_error(errno, std::generic_category(), "Cannot read " + name);
        if (count == 0)
            break;
        filled += static_cast<std::size_t>(count);
    }
    bytes.resize(filled);
    return bytes;
}

// The permission bits of the item itself; absent when nothing is there.
std::optional<mode_t> existingMode(const std::filesystem::path& file)
{
    const auto attributes = ProjectSyncPaths::attributesOf(file);
    if (!attributes)
        return std::nullopt;
    // Drops the file type and keeps the permission, set-ID and sticky bits: 0100644 becomes 0644.
    return attributes->st_mode & 07777;
}

// The open does not block, so a FIFO under the file's name cannot hang the call. The size comes
// from the open descriptor and so belongs to the very file that is read.
std::string readRulesFile(const std::filesystem::path& root, const std::filesystem::path& file)
{
    if (!existingMode(file))
        return {};
    // Opened beneath the root, so a link swapped in since the path was resolved is refused.
    const Platform::UniqueFd descriptor = ProjectSyncPaths::openFile(root, std::string(ignoreFile), O_RDONLY | O_NONBLOCK);
    struct stat attributes {};
    if (::fstat(descriptor.get(), &attributes) != 0)
        throw std::system_error(errno, std::generic_category(), "Cannot read the attributes of " + file.string());
    // Exactly 65536 bytes pass. A file that grows after this test is read up to 65537 bytes, which
    // readRules then refuses.
    if (attributes.st_size > static_cast<off_t>(maxRulesBytes))
        throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, "Sync exclusion rules exceed 64 KiB.");
    // One byte beyond the limit tells a file that grew since from one that did not.
    return readWhole(descriptor.get(), maxRulesBytes + 1, file.string());
}

// The rules with the path's own lines (its rule, excluding or re-including) moved to the end;
// a re-include first re-includes each folder above the path. Ends with a line feed.
std::string editedRules(std::string_view text, const std::string& rule, const std::string& path, bool ignored)
{
    std::vector<std::string> lines;
    for (const auto line : Foundation::UnicodeText::split(text, '\n', Foundation::UnicodeText::EmptyPieces::Keep)) {
        // Compared as whole lines, so a different pattern that happens to match the same path
        // stays in the text and is overruled by the lines appended below.
        if (line != rule && line != "!" + rule)
            lines.emplace_back(line);
    }
    // Git does not look inside an excluded folder, so the folders above must be opened first. For
    // "a/b/c.txt" with the rule "/a/b/c.txt", the lines added are "!/a/", "!/a/b/" and
    // "!/a/b/c.txt".
    if (!ignored) {
        for (const auto& ancestor : ancestorsOf(path))
            lines.push_back("!/" + escapedLiterally(ancestor) + "/");
    }
    // Goes last because the last matching line decides in git's format.
    lines.push_back(ignored ? rule : "!" + rule);
    return Foundation::UnicodeText::joined(lines, "\n") + "\n";
}

} // namespace

const std::vector<std::string>& commonRules()
{
    static const std::vector<std::string> rules{"*.log", "*.log.*", "npm-debug.log*", "yarn-debug.log*",
        "yarn-error.log*", "pnpm-debug.log*", ".ambrel-transfer-*", ".ambrel-backups/"};
    return rules;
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

std::vector<std::string> scopedRules(std::string_view relative, const std::set<std::string>& names)
{
    // The prefix begins and ends with a slash in both cases: "/" for the root, "/apps/web/" for
    // "apps/web".
    const std::string prefix = relative.empty() ? "/" : "/" + escapedLiterally(relative) + "/";
    std::vector<std::string> scoped;
    for (const auto& group : ruleGroups()) {
        if (!group.applies(names))
            continue;
        for (const auto& rule : group.rules)
            scoped.push_back(prefix + (rule.find('/') == std::string::npos ? "**/" : "") + rule);
    }
    return scoped;
}

std::string readRules(const std::filesystem::path& root, const std::optional<std::string>& override)
{
    const std::filesystem::path file = ProjectSyncPaths::resolve(std::string(ignoreFile), root, false);
    const std::string text = override ? *override : readRulesFile(root, file);
    if (!Foundation::UnicodeText::isValidUTF8(text))
        throw std::system_error(EILSEQ, std::generic_category(), "Sync exclusion rules are not UTF-8 text");
    // The length is tested here too because an override has not been through the test on disk. A
    // NUL is valid UTF-8 and so needs a test of its own.
    if (text.size() > maxRulesBytes || text.find('\0') != std::string::npos)
        throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, "Sync rules must be UTF-8 text under 64 KiB.");
    return text;
}

void setIgnored(bool ignored, const std::string& path, bool directory, const std::filesystem::path& root)
{
    AmbrelProtocol::ProjectSyncRules::validate(path, false);
    if (GitHistoryRecords::isIgnoreRuleFile(path))
        throw ruleFileRefused();
    const std::optional<std::string> rule = ProjectAutoExclusions::literalRule(path, directory);
    if (!rule)
        throw ruleFileRefused();
    const std::string text = editedRules(readRules(root), *rule, path, ignored);
    // Called for its checks alone; the returned text is dropped. Without it, an edit that takes
    // the text past 64 KiB would be saved and then refused by the next read.
    readRules(root, text);
    const std::filesystem::path file = ProjectSyncPaths::resolve(std::string(ignoreFile), root, false);
    Platform::writeFileAtomically(file, text, existingMode(file).value_or(newRulesFileMode));
}

} // namespace AmbrelClient::ProjectSourceFiles
