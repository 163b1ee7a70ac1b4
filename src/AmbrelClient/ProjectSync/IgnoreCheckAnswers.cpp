#include "AmbrelClient/ProjectSync/IgnoreCheckAnswers.hpp"

#include "Foundation/Bytes.hpp"
#include "Platform/OpenBeneath.hpp"
#include "Platform/SHA256.hpp"
#include "Platform/UniqueFd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string_view>

namespace AmbrelClient {

namespace {

namespace fs = std::filesystem;

// A rules file larger than this is read by git alone.
constexpr std::size_t maxRulesFileBytes = 1024 * 1024;

// An item's kind by its mode: 'd' a folder, 'f' a regular file, 'l' a link, 'o' any other.
char kindOfMode(mode_t mode)
{
    return S_ISDIR(mode) ? 'd' : S_ISREG(mode) ? 'f' : S_ISLNK(mode) ? 'l' : 'o';
}

// The item's kind as lstat tells it, '-' for nothing there and '?' for not examined.
char kindOf(const fs::path& item)
{
    struct stat attributes {};
    if (::lstat(item.c_str(), &attributes) != 0)
        return errno == ENOENT || errno == ENOTDIR ? '-' : '?';
    return kindOfMode(attributes.st_mode);
}

// The text of a regular file, opened without following a link; none when it cannot be read.
std::optional<std::string> fileText(const fs::path& file)
{
    const auto opened = Platform::openRegularFile(file, Platform::LastLink::Refuse);
    if (!opened || static_cast<std::size_t>(opened->size) > maxRulesFileBytes)
        return std::nullopt;
    const auto size = static_cast<std::size_t>(opened->size);
    // One byte more than its size tells a file that grew meanwhile; a failed read gives fewer.
    std::string text = Platform::readAt(opened->descriptor.get(), 0, size + 1);
    if (text.size() != size)
        return std::nullopt;
    return text;
}

// Fields of the key, each with its length in front, so that no two inputs read the same.
class KeyWriter {
public:
    void add(std::string_view field)
    {
        const std::uint64_t size = field.size();
        text_.append(reinterpret_cast<const char*>(&size), sizeof size);
        text_.append(field);
    }

    void add(char kind) { add(std::string_view(&kind, 1)); }

    // A rules file of the kind given, absent or a regular file; false for any other.
    bool addRulesFile(const fs::path& file, char kind)
    {
        add(kind);
        if (kind == '-')
            return true;
        const auto text = kind == 'f' ? fileText(file) : std::nullopt;
        if (text)
            add(*text);
        return text.has_value();
    }

    bool addRulesFile(const fs::path& file) { return addRulesFile(file, kindOf(file)); }

    std::string finish() const
    {
        return Foundation::hexText(Platform::sha256({reinterpret_cast<const std::uint8_t*>(text_.data()), text_.size()}));
    }

private:
    std::string text_;
};

// The kinds of the items in a folder by name, as its listing tells them; none when it cannot
// be listed.
std::optional<std::map<std::string, char, std::less<>>> kindsIn(const fs::path& folder)
{
    Platform::UniqueFd descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    DIR* directory = descriptor ? ::fdopendir(descriptor.get()) : nullptr;
    if (!directory)
        return std::nullopt;
    const int listed = descriptor.release();
    std::map<std::string, char, std::less<>> kinds;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        char kind = entry->d_type == DT_DIR ? 'd' : entry->d_type == DT_REG ? 'f' : entry->d_type == DT_LNK ? 'l' : 'o';
        if (entry->d_type == DT_UNKNOWN) {
            struct stat attributes {};
            const bool examined = ::fstatat(listed, entry->d_name, &attributes, AT_SYMLINK_NOFOLLOW) == 0;
            kind = examined ? kindOfMode(attributes.st_mode) : '?';
        }
        kinds.emplace(name, kind);
    }
    ::closedir(directory);
    return kinds;
}

// The root ("") and every folder above a path, each once.
std::set<std::string> foldersAlong(const std::vector<std::string>& paths)
{
    std::set<std::string> folders{""};
    for (const std::string& path : paths) {
        for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            folders.insert(path.substr(0, slash));
    }
    return folders;
}

} // namespace

IgnoreCheckAnswers& IgnoreCheckAnswers::shared()
{
    static IgnoreCheckAnswers answers;
    return answers;
}

std::optional<std::string> IgnoreCheckAnswers::keyOf(const fs::path& git, const std::vector<std::string>& paths,
    const fs::path& gitDirectory, const fs::path& workTree, const std::optional<fs::path>& excludesFile)
{
    KeyWriter key;
    key.add(git.native());
    key.add(excludesFile ? "excludes" : "no excludes");
    if (excludesFile && !key.addRulesFile(*excludesFile))
        return std::nullopt;
    if (!key.addRulesFile(gitDirectory / "info" / "exclude") || !key.addRulesFile(gitDirectory / "config"))
        return std::nullopt;
    // Each folder's kind and its .gitignore, and each path's kind, as the folders list them: a
    // folder reached through a link, or a .gitignore that is neither absent nor a file, is left
    // to git.
    std::map<std::string, std::map<std::string, char, std::less<>>, std::less<>> listings;
    const auto kindAt = [&listings](const std::string& path) {
        const std::size_t slash = path.rfind('/');
        const auto listing = listings.find(slash == std::string::npos ? std::string_view() : std::string_view(path).substr(0, slash));
        if (listing == listings.end())
            return '-';
        const auto found = listing->second.find(slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1));
        return found == listing->second.end() ? '-' : found->second;
    };
    for (const std::string& folder : foldersAlong(paths)) {
        const char kind = folder.empty() ? kindOf(workTree) : kindAt(folder);
        if (kind == 'l' || kind == '?')
            return std::nullopt;
        key.add(folder);
        key.add(kind);
        if (kind != 'd') {
            key.add('-');
            continue;
        }
        const fs::path item = folder.empty() ? workTree : workTree / folder;
        auto kinds = kindsIn(item);
        if (!kinds)
            return std::nullopt;
        const auto rules = kinds->find(std::string_view(".gitignore"));
        if (!key.addRulesFile(item / ".gitignore", rules == kinds->end() ? '-' : rules->second))
            return std::nullopt;
        listings.emplace(folder, std::move(*kinds));
    }
    key.add("paths");
    for (const std::string& path : paths) {
        const char kind = kindAt(path);
        if (kind == '?')
            return std::nullopt;
        key.add(path);
        key.add(kind);
    }
    return key.finish();
}

std::optional<std::set<std::string>> IgnoreCheckAnswers::find(const std::string& key) const
{
    const std::lock_guard lock(mutex_);
    const auto found = answers_.find(key);
    if (found == answers_.end())
        return std::nullopt;
    return found->second;
}

void IgnoreCheckAnswers::remember(const std::string& key, const std::set<std::string>& ignored)
{
    const std::lock_guard lock(mutex_);
    if (answers_.size() >= maxAnswers && !answers_.contains(key))
        answers_.clear();
    answers_.insert_or_assign(key, ignored);
}

} // namespace AmbrelClient
