#include "AmbrelClient/ProjectSync/ProjectSourceFiles.hpp"

#include "Ambrel/Support/ScratchFolder.hpp"
#include "AmbrelClient/ProjectSync/FileStateCache.hpp"
#include "AmbrelClient/ProjectSync/IsolatedGit.hpp"
#include "AmbrelClient/ProjectSync/ProjectExclusionRules.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncPaths.hpp"
#include "AmbrelProtocol/ProjectSyncRules.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UUIDText.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/AtomicFile.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <future>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <system_error>

namespace AmbrelClient::ProjectSourceFiles {

namespace {

using AmbrelProtocol::ProjectSyncProgress;
using AmbrelProtocol::RPCErrorInfo;
namespace fs = std::filesystem;

constexpr mode_t scratchFileMode = 0600;

[[noreturn]] void throwError(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

// Whether git reads the line as a rule that only folders can match ("name/", not negated). Such
// a rule never decides a file, yet git looks into the work tree for every file it checks
// against one. A line this does not recognise stays in both lists, which only costs time.
bool isFolderOnlyRule(std::string_view line)
{
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return line.ends_with('/') && !line.starts_with('!') && !line.starts_with('#');
}

// The excludes files git reads: every rule for folders, and for files the same rules without
// the folder-only ones. Leaving those out changes no verdict on a file whose folders are kept
// by every rule, since such a rule matches neither the file nor, being no last match, a kept
// folder above it; a negated one stays, as dropping it could exclude a folder above.
struct RuleFiles {
    fs::path folders;
    fs::path files;

    // The common and folder rules, then the project's own, which come last so that they decide.
    void write(const std::vector<std::string>& rules, const std::string& rulesText) const
    {
        const std::string text = Foundation::UnicodeText::joined(rules, "\n") + "\n" + rulesText + "\n";
        Platform::writeFileAtomically(folders, text, scratchFileMode, Platform::Durability::Scratch);
        std::string fileText;
        for (const auto line : Foundation::UnicodeText::split(text, '\n', Foundation::UnicodeText::EmptyPieces::Drop)) {
            if (!isFolderOnlyRule(line))
                fileText.append(line).push_back('\n');
        }
        Platform::writeFileAtomically(files, fileText, scratchFileMode, Platform::Durability::Scratch);
    }
};

void appendScopedRules(std::vector<std::string>& rules, std::string_view relative, const std::set<std::string>& names)
{
    const auto scoped = scopedRules(relative, names);
    rules.insert(rules.end(), scoped.begin(), scoped.end());
}

std::string joinedPath(const std::string& folder, std::string_view name)
{
    return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
}

bool isOverSizeLimit(const struct stat& attributes)
{
    return S_ISREG(attributes.st_mode) && attributes.st_size > AmbrelProtocol::ProjectSyncRules::maxFileBytes;
}

struct CloseDirectory {
    void operator()(DIR* directory) const noexcept { ::closedir(directory); }
};
using DirectoryPtr = std::unique_ptr<DIR, CloseDirectory>;

// The names in the folder that the descriptor refers to, hidden ones included, in the order the
// file system gives them.
std::vector<std::string> namesIn(int folder, const std::string& shownPath)
{
    // The stream reads through a descriptor of its own, which it closes.
    Platform::UniqueFd listed(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    const DirectoryPtr directory(listed ? ::fdopendir(listed.get()) : nullptr);
    if (!directory)
        throwError(errno, "Cannot list " + shownPath);
    listed.release();
    std::vector<std::string> names;
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(directory.get());
        if (!entry && errno != 0)
            throwError(errno, "Cannot list " + shownPath);
        if (!entry)
            return names;
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
}

// One item found by the walk.
struct Entry {
    std::string path;
    bool folder = false;
    std::int64_t size = 0;
};

// The names in a folder with the kinds of their items (S_IFMT, 0 for one gone meanwhile), in
// name order.
using FolderEntries = std::vector<std::pair<std::string, mode_t>>;

// An item's own attributes, or the error that examining it gave.
struct ExaminedItem {
    struct stat attributes {};
    int error = 0;
};

std::vector<ExaminedItem> examinedItems(int folder, const std::vector<std::string>& names)
{
    std::vector<ExaminedItem> items(names.size());
    for (std::size_t index = 0; index < names.size(); ++index) {
        if (::fstatat(folder, names[index].c_str(), &items[index].attributes, AT_SYMLINK_NOFOLLOW) != 0)
            items[index].error = errno;
    }
    return items;
}

FolderEntries entriesOf(const std::vector<std::string>& names, const std::vector<ExaminedItem>& items)
{
    FolderEntries entries;
    for (std::size_t index = 0; index < names.size(); ++index)
        entries.emplace_back(names[index], items[index].error == 0 ? items[index].attributes.st_mode & S_IFMT : 0);
    std::sort(entries.begin(), entries.end());
    return entries;
}

FolderEntries entriesOf(int folder, const std::vector<std::string>& names)
{
    return entriesOf(names, examinedItems(folder, names));
}

// One folder as a scan listed it.
struct ListedFolder {
    std::string path;
    FileStamp stamp;
    FolderEntries entries;
};

// What decided a scan's list besides the rules text: the folders it listed with their entries,
// and the .gitignore files in them. While these are as they were, the same walk finds the same
// files, as long as each is still a regular file within the size limit and no file left out
// for its size has shrunk.
struct ScannedItems {
    std::vector<ListedFolder> folders;
    std::vector<std::pair<std::string, FileStamp>> ignoreFiles;
    std::vector<std::string> oversized;
    // False when an item could not be stamped.
    bool complete = true;
};

std::string readWhole(int file, std::size_t limit, const std::string& name)
{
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

void copyIntoRuleRoot(const fs::path& root, const fs::path& ruleRoot, const std::string& relative)
{
    const Platform::UniqueFd source = ProjectSyncPaths::openFile(root, relative, O_RDONLY | O_NONBLOCK);
    const Platform::UniqueFd copy = ProjectSyncPaths::createFile(ruleRoot, relative, scratchFileMode);
    while (true) {
        const ssize_t count = ::sendfile(copy.get(), source.get(), nullptr, 1024 * 1024);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throwError(errno, "Cannot copy " + relative);
        if (count == 0)
            return;
    }
}

// Makes the folder in the rule root and gives it the scanned folder's .gitignore when it has
// none. A .gitignore that is a link or no regular file is not copied.
void prepareRuleFolder(const fs::path& root, const fs::path& ruleRoot, const std::string& relative)
{
    if (!relative.empty())
        ProjectSyncPaths::createFolders(ruleRoot, relative);
    const std::string ignorePath = joinedPath(relative, ".gitignore");
    const auto source = ProjectSyncPaths::attributesOf(ProjectSyncPaths::standardized(root) / ignorePath);
    if (!source || !S_ISREG(source->st_mode))
        return;
    if (ProjectSyncPaths::attributesOf(ProjectSyncPaths::standardized(ruleRoot) / ignorePath))
        return;
    copyIntoRuleRoot(root, ruleRoot, ignorePath);
}

// Whether the walk judges the listed name at all.
bool isJudgedName(const std::string& name)
{
    return !AmbrelProtocol::ProjectSyncRules::excludes(name) && Foundation::UnicodeText::isValidUTF8(name);
}

// A rule root's content: every item beneath it by path and kind, and each file's bytes; none
// when it holds a link or another kind of item, or a file or folder that cannot be read.
std::optional<std::string> ruleRootContent(const fs::path& ruleRoot)
{
    constexpr std::size_t maxFileBytes = 1024 * 1024;
    std::string content;
    const auto add = [&content](std::string_view field) {
        content.append(std::to_string(field.size())).push_back(':');
        content.append(field);
    };
    std::vector<std::string> folders{""};
    while (!folders.empty()) {
        const std::string relative = std::move(folders.back());
        folders.pop_back();
        const Platform::UniqueFd folder(::open((relative.empty() ? ruleRoot : ruleRoot / relative).c_str(),
            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder)
            return std::nullopt;
        std::vector<std::string> names;
        try {
            names = namesIn(folder.get(), relative);
        } catch (const std::system_error&) {
            return std::nullopt;
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const std::string path = joinedPath(relative, name);
            struct stat attributes {};
            if (::fstatat(folder.get(), name.c_str(), &attributes, AT_SYMLINK_NOFOLLOW) != 0)
                return std::nullopt;
            add(path);
            if (S_ISDIR(attributes.st_mode)) {
                add("d");
                folders.push_back(path);
                continue;
            }
            if (!S_ISREG(attributes.st_mode) || static_cast<std::size_t>(attributes.st_size) > maxFileBytes)
                return std::nullopt;
            const Platform::UniqueFd file(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (!file)
                return std::nullopt;
            try {
                add("f");
                add(readWhole(file.get(), maxFileBytes + 1, path));
            } catch (const std::system_error&) {
                return std::nullopt;
            }
        }
    }
    return content;
}

// One walk of `paths`: its scratch folder, rules, deadline and findings.
class SourceScan {
public:
    SourceScan(const fs::path& root, const std::optional<fs::path>& ruleRoot, const Progress& progress,
        const ScanContext& context, std::string rulesText)
        : root_(root)
        , ruleRoot_(ruleRoot)
        , progress_(progress)
        , context_(context)
        , git_(context.git)
        , scratch_("ambrel-source-list-")
        , mirror_(scratch_.path() / "manual-worktree")
        , ruleFiles_{scratch_.path() / "manual-excludes", scratch_.path() / "manual-file-excludes"}
        , rulesText_(std::move(rulesText))
        , rules_(commonRules())
    {
    }

    std::vector<std::string> run()
    {
        // git sets up the repository, the first time, while the root folder is listed.
        repository_ = std::async(std::launch::async, [this] { return git_.sharedScratchRepository(); });
        fs::create_directory(mirror_);
        ruleFiles_.write(rules_, rulesText_);
        report("Scanning project…", std::nullopt);
        const double deadline = context_.clock->now() + scanTimeLimitSeconds;
        std::vector<std::string> level{""};
        while (!level.empty()) {
            if (context_.stop.stop_requested())
                throwError(ECANCELED, "The source scan was cancelled");
            if (context_.clock->now() >= deadline)
                throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable,
                    "Source scan took too long. Open Sync Exclusions to exclude large generated folders, then retry. "
                    "No files were copied.");
            level = scanLevel(level);
        }
        report("Scan complete", static_cast<std::int64_t>(files_.size()));
        Foundation::UnicodeText::sortInStandardOrder(files_);
        return std::move(files_);
    }

    const ScannedItems& scannedItems() const { return scanned_; }

private:
    // Lists the level's folders and judges their entries; returns the folders of the next level.
    // Every batch is prepared before git judges any, so that their runs overlap; the batches
    // are then taken in order, and a batch that could not be prepared fails the level after
    // those before it.
    std::vector<std::string> scanLevel(const std::vector<std::string>& level)
    {
        std::vector<Entry> entries;
        for (const auto& folder : level)
            listFolder(folder, entries);
        ruleFiles_.write(rules_, rulesText_);
        std::vector<std::span<Entry>> batches;
        std::exception_ptr unprepared;
        for (std::size_t start = 0; start < entries.size() && !unprepared; start += checkBatchSize) {
            const std::span<Entry> batch = std::span(entries).subspan(start, std::min(checkBatchSize, entries.size() - start));
            try {
                prepareBatch(batch);
                batches.push_back(batch);
            } catch (...) {
                unprepared = std::current_exception();
            }
        }
        if (repository_.valid())
            gitDirectory_ = repository_.get();
        std::vector<IsolatedGit::IgnoreCheck> checks;
        for (const auto batch : batches) {
            std::vector<std::string> batchPaths;
            std::vector<std::string> folders;
            std::vector<std::string> files;
            for (const auto& entry : batch) {
                batchPaths.push_back(entry.path);
                (entry.folder ? folders : files).push_back(entry.path);
            }
            if (mayHoldIgnoreFiles())
                checks.push_back({std::move(batchPaths), gitDirectory_, ruleRoot_.value_or(root_), std::nullopt});
            checks.push_back({std::move(folders), gitDirectory_, mirror_, ruleFiles_.folders});
            checks.push_back({std::move(files), gitDirectory_, mirror_, ruleFiles_.files});
        }
        const auto answers = git_.checkIgnoredTogether(checks);
        std::vector<std::string> next;
        auto answer = answers.begin();
        for (const auto batch : batches) {
            const std::set<std::string> ignored = mayHoldIgnoreFiles() ? ignoredOf(*answer++) : std::set<std::string>{};
            std::set<std::string> ruled = ignoredOf(*answer++);
            const std::set<std::string>& ruledFiles = ignoredOf(*answer++);
            ruled.insert(ruledFiles.begin(), ruledFiles.end());
            judgeBatch(batch, ignored, ruled, next);
        }
        if (unprepared)
            std::rethrow_exception(unprepared);
        return next;
    }

    static const std::set<std::string>& ignoredOf(const IsolatedGit::IgnoreAnswer& answer)
    {
        if (answer.failure)
            std::rethrow_exception(answer.failure);
        return answer.ignored;
    }

    void listFolder(const std::string& relative, std::vector<Entry>& entries)
    {
        const std::string shownPath = relative.empty() ? ProjectSyncPaths::standardized(root_).filename().string() : relative;
        report("Scanning · " + shownPath, std::nullopt);
        if (!relative.empty())
            ProjectSyncPaths::resolve(relative, root_, false);
        if (ruleRoot_)
            prepareRuleFolder(root_, *ruleRoot_, relative);
        const Platform::UniqueFd folder
            = ProjectSyncPaths::openFile(root_, relative.empty() ? "." : relative, O_RDONLY | O_DIRECTORY);
        // Stamped before it is listed, so that a change while the scan runs shows.
        struct stat folderAttributes {};
        scanned_.complete = scanned_.complete && ::fstat(folder.get(), &folderAttributes) == 0;
        const std::vector<std::string> names = namesIn(folder.get(), shownPath);
        // Each item is examined once, for the stamp of the listing and for the walk.
        const std::vector<ExaminedItem> items = examinedItems(folder.get(), names);
        scanned_.folders.push_back({relative, FileStamp::of(folderAttributes), entriesOf(names, items)});
        const std::set<std::string> nameSet(names.begin(), names.end());
        if (nameSet.contains(".gitignore"))
            stampIgnoreFile(folder.get(), joinedPath(relative, ".gitignore"));
        appendScopedRules(rules_, relative, nameSet);
        ignoreFilesSeen_ = ignoreFilesSeen_ || nameSet.contains(".gitignore");
        for (std::size_t index = 0; index < names.size(); ++index) {
            const std::string& name = names[index];
            if (!isJudgedName(name))
                continue;
            const std::string path = joinedPath(relative, name);
            const struct stat* const attributes = entryAttributes(items[index], path);
            if (!attributes)
                continue;
            if (S_ISDIR(attributes->st_mode))
                entries.push_back({path, true, 0});
            else if (S_ISREG(attributes->st_mode) && !isOverSizeLimit(*attributes))
                entries.push_back({path, false, attributes->st_size});
            else if (S_ISREG(attributes->st_mode))
                scanned_.oversized.push_back(path);
        }
    }

    void stampIgnoreFile(int folder, const std::string& path)
    {
        struct stat attributes {};
        if (::fstatat(folder, ".gitignore", &attributes, AT_SYMLINK_NOFOLLOW) != 0) {
            scanned_.complete = false;
            return;
        }
        scanned_.ignoreFiles.emplace_back(path, FileStamp::of(attributes));
    }

    // The entry's own attributes; none when it had vanished since the folder was listed.
    static const struct stat* entryAttributes(const ExaminedItem& item, const std::string& path)
    {
        if (item.error == 0)
            return &item.attributes;
        if (item.error == ENOENT)
            return nullptr;
        throwError(item.error, "Cannot examine " + path);
    }

    // Makes the batch's folders in the mirror (and the rule root): git tells a folder by its
    // item there.
    void prepareBatch(std::span<Entry> batch)
    {
        for (const auto& entry : batch) {
            if (!entry.folder)
                continue;
            AmbrelProtocol::ProjectSyncRules::validate(entry.path, false);
            fs::create_directories(mirror_ / entry.path);
            if (ruleRoot_)
                ProjectSyncPaths::createFolders(*ruleRoot_, entry.path);
        }
    }

    void judgeBatch(std::span<Entry> batch, const std::set<std::string>& ignored, const std::set<std::string>& ruled,
        std::vector<std::string>& next)
    {
        for (auto& entry : batch) {
            const bool excluded = ignored.contains(entry.path) || ruled.contains(entry.path);
            if (excluded && !ProjectExclusionRules::isIgnoreRuleFile(entry.path))
                continue;
            AmbrelProtocol::ProjectSyncRules::validate(entry.path, false);
            if (entry.folder)
                next.push_back(std::move(entry.path));
            else
                addFile(std::move(entry));
        }
    }

    // Whether the .gitignore check can find a rule: the batch's folders and those above them
    // have all been listed, and without a .gitignore among them git would read none. A rule
    // root brings rule files of its own.
    bool mayHoldIgnoreFiles() const { return ruleRoot_ || ignoreFilesSeen_; }

    void addFile(Entry entry)
    {
        files_.push_back(std::move(entry.path));
        bytes_ += entry.size;
        if (static_cast<std::int64_t>(files_.size()) > AmbrelProtocol::ProjectSyncRules::maxFiles)
            throw RPCErrorInfo(RPCErrorInfo::Code::Invalid,
                std::string(tooManyFilesOpening) + crowdedFolderClause()
                    + ". Open Sync Exclusions to exclude generated or unrelated folders, then preview again. No files "
                      "were copied.");
    }

    // ", most in" and the top folder that holds the most of the files found; empty when the
    // project's own top level holds the most.
    std::string crowdedFolderClause() const
    {
        std::map<std::string_view, std::size_t> counts;
        for (const std::string& path : files_)
            if (const auto slash = path.find('/'); slash != std::string::npos)
                ++counts[std::string_view(path).substr(0, slash)];
        std::size_t topLevel = files_.size();
        const std::pair<const std::string_view, std::size_t>* most = nullptr;
        for (const auto& entry : counts) {
            topLevel -= entry.second;
            if (!most || entry.second > most->second)
                most = &entry;
        }
        if (!most || most->second < topLevel)
            return {};
        return ", most in " + std::string(most->first) + "/";
    }

    void report(const std::string& message, std::optional<std::int64_t> total) const
    {
        if (progress_)
            progress_(ProjectSyncProgress{message, static_cast<std::int64_t>(files_.size()), total, bytes_});
    }

    const fs::path& root_;
    const std::optional<fs::path>& ruleRoot_;
    const Progress& progress_;
    const ScanContext& context_;
    const IsolatedGit git_;
    const Ambrel::Support::ScratchFolder scratch_;
    const fs::path mirror_;
    const RuleFiles ruleFiles_;
    const std::string rulesText_;
    std::vector<std::string> rules_;
    std::vector<std::string> files_;
    std::int64_t bytes_ = 0;
    bool ignoreFilesSeen_ = false;
    ScannedItems scanned_;
    fs::path gitDirectory_;
    // Declared last, so that a scan that fails early waits for git before the rest goes.
    std::future<fs::path> repository_;
};

// The lists of earlier scans by root, each with what decided it. A scan that finds every item
// unchanged answers the list again without walking the folders or running git; the hashes of
// the files are the manifest's concern.
class ScannedListings {
public:
    static constexpr std::size_t maxRoots = 16;

    struct Listing {
        std::string rulesText;
        ScannedItems items;
        std::vector<std::string> files;
        // What the rule root held when the scan under it began; empty without one.
        std::string ruleRootContent;
    };

    // Scans under a rule root by their root alone, for a rule root elsewhere that holds what
    // theirs held when they began.
    static ScannedListings& sharedUnderRules()
    {
        static ScannedListings listings;
        return listings;
    }

    static ScannedListings& shared()
    {
        static ScannedListings listings;
        return listings;
    }

    // The list of the last scan under the key when nothing in the root that decided it has
    // changed.
    std::optional<std::vector<std::string>> find(const std::string& key, const fs::path& root,
        const std::string& rulesText, const Progress& progress) const
    {
        const Found found = unchangedListing(key, root, rulesText);
        if (!found.listing)
            return std::nullopt;
        report(progress, found);
        return found.listing->files;
    }

    struct Found {
        std::shared_ptr<const Listing> listing;
        std::int64_t bytes = 0;
    };

    // The last scan under the key, as `find` takes it, with the bytes of its files.
    Found unchangedListing(const std::string& key, const fs::path& root, const std::string& rulesText) const
    {
        std::shared_ptr<const Listing> listing;
        {
            const std::lock_guard lock(mutex_);
            const auto found = listings_.find(key);
            if (found == listings_.end())
                return {};
            listing = found->second;
        }
        if (listing->rulesText != rulesText)
            return {};
        const auto bytes = unchangedBytes(root, *listing);
        if (!bytes)
            return {};
        return {std::move(listing), *bytes};
    }

    // Tells the list found as a scan tells its end.
    static void report(const Progress& progress, const Found& found)
    {
        if (!progress)
            return;
        progress(ProjectSyncProgress{"Scanning project…", 0, std::nullopt, 0});
        const auto count = static_cast<std::int64_t>(found.listing->files.size());
        progress(ProjectSyncProgress{"Scan complete", count, count, found.bytes});
    }

    // Keeps the scan's list under the key when every item it stamped was settled when the
    // scan began; answers what it kept.
    std::shared_ptr<const Listing> remember(const std::string& key, std::string rulesText, const ScannedItems& items,
        const std::vector<std::string>& files, const timespec& began, std::string ruleRootContent = {})
    {
        if (!items.complete)
            return nullptr;
        for (const auto& folder : items.folders)
            if (!folder.stamp.isSettledBefore(began))
                return nullptr;
        for (const auto& [path, stamp] : items.ignoreFiles)
            if (!stamp.isSettledBefore(began))
                return nullptr;
        auto listing = std::make_shared<const Listing>(Listing{std::move(rulesText), items, files, std::move(ruleRootContent)});
        keep(key, listing);
        return listing;
    }

    void keep(const std::string& key, std::shared_ptr<const Listing> listing)
    {
        const std::lock_guard lock(mutex_);
        if (listings_.size() >= maxRoots && !listings_.contains(key))
            listings_.clear();
        listings_.insert_or_assign(key, std::move(listing));
    }

private:
    // Whether the folder beneath the root has the same entries as before, after its stamp
    // changed: a file saved by replacing it changes the folder but not what a scan finds.
    static bool hasSameEntries(int root, const ListedFolder& folder)
    {
        const Platform::UniqueFd opened(::openat(root, folder.path.empty() ? "." : folder.path.c_str(),
            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!opened)
            return false;
        try {
            return entriesOf(opened.get(), namesIn(opened.get(), folder.path)) == folder.entries;
        } catch (const std::system_error&) {
            return false;
        }
    }

    // The bytes of the listed files when every item that decided the list is as it was and
    // every file is still a regular file within the limit; none otherwise.
    static std::optional<std::int64_t> unchangedBytes(const fs::path& root, const Listing& listing)
    {
        const Platform::UniqueFd rootFolder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!rootFolder)
            return std::nullopt;
        struct stat attributes {};
        const auto examine = [&](const std::string& path) {
            return ::fstatat(rootFolder.get(), path.empty() ? "." : path.c_str(), &attributes, AT_SYMLINK_NOFOLLOW) == 0;
        };
        for (const auto& folder : listing.items.folders) {
            if (!examine(folder.path) || !S_ISDIR(attributes.st_mode))
                return std::nullopt;
            if (!(FileStamp::of(attributes) == folder.stamp) && !hasSameEntries(rootFolder.get(), folder))
                return std::nullopt;
        }
        for (const auto& [path, stamp] : listing.items.ignoreFiles)
            if (!examine(path) || !(FileStamp::of(attributes) == stamp))
                return std::nullopt;
        for (const auto& path : listing.items.oversized)
            if (!examine(path) || !S_ISREG(attributes.st_mode) || !isOverSizeLimit(attributes))
                return std::nullopt;
        std::int64_t bytes = 0;
        for (const auto& path : listing.files) {
            if (!examine(path) || !S_ISREG(attributes.st_mode) || isOverSizeLimit(attributes))
                return std::nullopt;
            bytes += attributes.st_size;
        }
        return bytes;
    }

    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const Listing>> listings_;
};

constexpr mode_t newRulesFileMode = 0644;

struct RuleGroup {
    bool (*applies)(const std::set<std::string>& names);
    std::vector<std::string> rules;
};

bool hasAny(const std::set<std::string>& names, std::initializer_list<std::string_view> markers)
{
    return std::ranges::any_of(markers, [&names](std::string_view marker) { return names.contains(std::string(marker)); });
}

bool isApplePackage(const std::set<std::string>& names)
{
    return names.contains("Package.swift") || std::ranges::any_of(names, [](const std::string& name) {
        return name.ends_with(".xcodeproj") || name.ends_with(".xcworkspace");
    });
}

// In the order the groups are appended; the last applies to every folder.
const std::vector<RuleGroup>& ruleGroups()
{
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
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        ancestors.push_back(path.substr(0, slash));
    return ancestors;
}

// The folders whose rules apply to the given paths: the root ("") and every folder above a
// path, each once, in the standard order.
std::vector<std::string> foldersAbove(const std::vector<std::string>& paths)
{
    std::set<std::string> folders{""};
    for (const auto& path : paths) {
        for (auto& ancestor : ancestorsOf(path))
            folders.insert(std::move(ancestor));
    }
    std::vector<std::string> sorted(folders.begin(), folders.end());
    Foundation::UnicodeText::sortInStandardOrder(sorted);
    return sorted;
}

// Whether the path names the same place with every symbolic link resolved.
bool isReachedWithoutLinks(const fs::path& path)
{
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(path, error);
    return !error && resolved == path;
}

// The folder's names, or nothing when it cannot be listed.
std::optional<std::set<std::string>> namesIfListable(const fs::path& folder)
{
    const Platform::UniqueFd descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!descriptor)
        return std::nullopt;
    try {
        const auto names = namesIn(descriptor.get(), folder.string());
        return std::set<std::string>(names.begin(), names.end());
    } catch (const std::system_error&) {
        return std::nullopt; // A folder that cannot be listed only brings no rules.
    }
}

// Whether the fixed rules leave the path out without asking git: an excluded name anywhere on
// it, a symbolic link, or a regular file over the size limit. An item that cannot be examined
// is left to git.
bool isExcludedWithoutGit(const fs::path& root, const std::string& path)
{
    for (const auto component : Foundation::UnicodeText::split(path, '/', Foundation::UnicodeText::EmptyPieces::Drop)) {
        if (AmbrelProtocol::ProjectSyncRules::excludes(component))
            return true;
    }
    struct stat attributes {};
    if (::lstat((root / path).c_str(), &attributes) != 0)
        return false;
    return S_ISLNK(attributes.st_mode) || isOverSizeLimit(attributes);
}

bool isFolderItself(const fs::path& item)
{
    struct stat attributes {};
    return ::lstat(item.c_str(), &attributes) == 0 && S_ISDIR(attributes.st_mode);
}

// The permission bits of the item itself; absent when nothing is there.
std::optional<mode_t> existingMode(const std::filesystem::path& file)
{
    const auto attributes = ProjectSyncPaths::attributesOf(file);
    if (!attributes)
        return std::nullopt;
    return attributes->st_mode & 07777;
}

std::string readRulesFile(const std::filesystem::path& root, const std::filesystem::path& file)
{
    if (!existingMode(file))
        return {};
    // Opened beneath the root, so a link swapped in since the path was resolved is refused.
    const Platform::UniqueFd descriptor = ProjectSyncPaths::openFile(root, std::string(ProjectExclusionRules::ignoreFile), O_RDONLY | O_NONBLOCK);
    struct stat attributes {};
    if (::fstat(descriptor.get(), &attributes) != 0)
        throw std::system_error(errno, std::generic_category(), "Cannot read the attributes of " + file.string());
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
        if (line != rule && line != "!" + rule)
            lines.emplace_back(line);
    }
    if (!ignored) {
        for (const auto& ancestor : ancestorsOf(path))
            lines.push_back("!/" + ProjectExclusionRules::escapedLiterally(ancestor) + "/");
    }
    lines.push_back(ignored ? rule : "!" + rule);
    return Foundation::UnicodeText::joined(lines, "\n") + "\n";
}

} // namespace

struct RuleRootListings::Kept {
    ScannedListings listings;
};

RuleRootListings::RuleRootListings()
    : kept(std::make_unique<Kept>())
{
}

RuleRootListings::~RuleRootListings() = default;

namespace {

// Where a scan keeps its list: the plain scan of a folder by the real git among the process's
// listings, one under a rule root among its caller's; the others answer questions of their own.
ScannedListings* keptListingsOf(const std::optional<std::string>& manualRules,
    const std::optional<fs::path>& ruleRoot, const ScanContext& context)
{
    if (manualRules || context.git.git != GitRunLimits{}.git)
        return nullptr;
    if (!ruleRoot)
        return &ScannedListings::shared();
    return context.ruleRootListings ? &context.ruleRootListings->kept->listings : nullptr;
}

// Prepares the rule root as the walk that made the listing did: each listed folder made there
// with its .gitignore, and the folders among their entries made.
void prepareRuleRootAsListed(const fs::path& root, const fs::path& ruleRoot, const ScannedItems& items)
{
    for (const ListedFolder& folder : items.folders) {
        prepareRuleFolder(root, ruleRoot, folder.path);
        for (const auto& [name, kind] : folder.entries) {
            if (kind == S_IFDIR && isJudgedName(name))
                ProjectSyncPaths::createFolders(ruleRoot, joinedPath(folder.path, name));
        }
    }
}

// The list of an earlier scan of the same root under a rule root elsewhere, when the root is
// as it was and this rule root holds what that one held when its scan began: the same walk
// then prepares both alike and git's verdicts are the same. The rule root is prepared as that
// walk prepared its own, and the list kept among the caller's listings as its own scan would
// be. A failure to prepare leaves the answer to a scan, which tells its own.
std::optional<std::vector<std::string>> listedUnderRules(const fs::path& root, const fs::path& ruleRoot,
    const std::string& rulesText, const std::string& content, const std::string& key, ScannedListings& listings,
    const Progress& progress)
{
    const ScannedListings::Found found = ScannedListings::sharedUnderRules().unchangedListing(root.native(), root, rulesText);
    if (!found.listing || found.listing->ruleRootContent != content)
        return std::nullopt;
    try {
        prepareRuleRootAsListed(root, ruleRoot, found.listing->items);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    listings.keep(key, found.listing);
    ScannedListings::report(progress, found);
    return found.listing->files;
}

} // namespace

const std::vector<std::string>& commonRules()
{
    static const std::vector<std::string> rules{"*.log", "*.log.*", "npm-debug.log*", "yarn-debug.log*",
        "yarn-error.log*", "pnpm-debug.log*", ".ambrel-transfer-*", ".ambrel-backups/"};
    return rules;
}

std::vector<std::string> scopedRules(std::string_view relative, const std::set<std::string>& names)
{
    const std::string prefix = relative.empty() ? "/" : "/" + ProjectExclusionRules::escapedLiterally(relative) + "/";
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
    const std::filesystem::path file = ProjectSyncPaths::resolve(std::string(ProjectExclusionRules::ignoreFile), root, false);
    const std::string text = override ? *override : readRulesFile(root, file);
    if (!Foundation::UnicodeText::isValidUTF8(text))
        throw std::system_error(EILSEQ, std::generic_category(), "Sync exclusion rules are not UTF-8 text");
    if (text.size() > maxRulesBytes || text.find('\0') != std::string::npos)
        throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, "Sync rules must be UTF-8 text under 64 KiB.");
    return text;
}

void setIgnored(bool ignored, const std::string& path, bool directory, const std::filesystem::path& root)
{
    AmbrelProtocol::ProjectSyncRules::validate(path, false);
    if (ProjectExclusionRules::isIgnoreRuleFile(path))
        throw ruleFileRefused();
    const std::optional<std::string> rule = ProjectExclusionRules::literalRule(path, directory);
    if (!rule)
        throw ruleFileRefused();
    const std::string text = editedRules(readRules(root), *rule, path, ignored);
    readRules(root, text);
    const std::filesystem::path file = ProjectSyncPaths::resolve(std::string(ProjectExclusionRules::ignoreFile), root, false);
    Platform::writeFileAtomically(file, text, existingMode(file).value_or(newRulesFileMode));
}

std::vector<std::string> paths(const std::filesystem::path& root, const std::optional<std::string>& manualRules,
    const std::optional<std::filesystem::path>& ruleRoot, const Progress& progress, const ScanContext& context)
{
    std::string rulesText = readRules(ruleRoot.value_or(root), manualRules);
    ScannedListings* const listings = keptListingsOf(manualRules, ruleRoot, context);
    const fs::path base = ProjectSyncPaths::standardized(root);
    const std::string key
        = ruleRoot ? base.native() + '\0' + ProjectSyncPaths::standardized(*ruleRoot).native() : base.native();
    if (listings && !context.stop.stop_requested()) {
        if (auto listed = listings->find(key, base, rulesText, progress))
            return std::move(*listed);
    }
    // What the rule root holds before the scan prepares it.
    const std::optional<std::string> content = ruleRoot && listings ? ruleRootContent(*ruleRoot) : std::nullopt;
    if (content && !context.stop.stop_requested()) {
        if (auto files = listedUnderRules(base, *ruleRoot, rulesText, *content, key, *listings, progress))
            return std::move(*files);
    }
    const timespec began = fileClockNow();
    SourceScan scan(root, ruleRoot, progress, context, rulesText);
    std::vector<std::string> files = scan.run();
    if (!listings)
        return files;
    if (!ruleRoot) {
        listings->remember(key, std::move(rulesText), scan.scannedItems(), files, began);
        return files;
    }
    auto kept = listings->remember(key, std::move(rulesText), scan.scannedItems(), files, began, content.value_or(""));
    if (kept && content)
        ScannedListings::sharedUnderRules().keep(base.native(), std::move(kept));
    return files;
}

std::set<std::string> excludedPaths(const std::vector<std::string>& paths, const std::filesystem::path& root,
    const GitRunLimits& limits)
{
    // The paths become folders of the mirror, so none may lead out of it.
    for (const auto& path : paths)
        AmbrelProtocol::ProjectSyncRules::validateForm(path);
    const IsolatedGit git(limits);
    const Ambrel::Support::ScratchFolder scratch("ambrel-ignore-");
    const fs::path gitDirectory = git.sharedScratchRepository();
    const fs::path mirror = scratch.path() / "empty";
    fs::create_directory(mirror);
    const fs::path base = ProjectSyncPaths::standardized(root);
    std::vector<std::string> rules = commonRules();
    // Whether git may find a .gitignore along a path: in a folder that holds one, or in one
    // that could not be listed here.
    bool mayHoldIgnoreFiles = false;
    // Judged with every rule, since the files' own list leaves out what only a folder matches;
    // each once, also when it is one of the paths.
    std::set<std::string> folders;
    for (const auto& folder : foldersAbove(paths)) {
        const fs::path item = folder.empty() ? base : base / folder;
        if (!isReachedWithoutLinks(item)) {
            mayHoldIgnoreFiles = true;
        } else {
            const auto names = namesIfListable(item);
            if (names)
                appendScopedRules(rules, folder, *names);
            mayHoldIgnoreFiles = mayHoldIgnoreFiles || !names || names->contains(".gitignore");
        }
        fs::create_directories(mirror / folder);
        if (!folder.empty())
            folders.insert(folder);
    }
    std::vector<std::string> files;
    for (const auto& path : paths) {
        if (!isFolderItself(base / path)) {
            files.push_back(path);
            continue;
        }
        fs::create_directories(mirror / path);
        folders.insert(path);
    }
    const RuleFiles ruleFiles{scratch.path() / "combined-excludes", scratch.path() / "file-excludes"};
    ruleFiles.write(rules, readRules(root));
    std::set<std::string> excluded;
    for (const auto& path : paths) {
        if (isExcludedWithoutGit(base, path))
            excluded.insert(path);
    }
    std::vector<IsolatedGit::IgnoreCheck> checks;
    const auto addChecks = [&checks, &gitDirectory](const std::vector<std::string>& all, const fs::path& workTree,
                               const std::optional<fs::path>& excludesFile) {
        for (std::size_t start = 0; start < all.size(); start += checkBatchSize)
            checks.push_back({std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(start),
                                  all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), start + checkBatchSize))),
                gitDirectory, workTree, excludesFile});
    };
    if (mayHoldIgnoreFiles)
        addChecks(paths, base, std::nullopt);
    addChecks(files, mirror, ruleFiles.files);
    addChecks(std::vector<std::string>(folders.begin(), folders.end()), mirror, ruleFiles.folders);
    std::set<std::string> ignored;
    for (auto& answer : git.checkIgnoredTogether(checks)) {
        if (answer.failure)
            std::rethrow_exception(answer.failure);
        ignored.merge(answer.ignored);
    }
    // The verdict on the folder a path is in covers the folders above it too, as git checks
    // those first.
    for (const auto& path : paths) {
        const std::size_t slash = path.rfind('/');
        if (ignored.contains(path) || (slash != std::string::npos && ignored.contains(path.substr(0, slash))))
            excluded.insert(path);
    }
    std::erase_if(excluded, [](const std::string& path) { return ProjectExclusionRules::isIgnoreRuleFile(path); });
    return excluded;
}

bool showsProject(const std::string& name, const std::filesystem::path& root, const ScanContext& context)
{
    if (!Foundation::isUUIDText(name))
        return true;
    try {
        return !paths(root, std::nullopt, std::nullopt, {}, context).empty();
    } catch (const std::exception&) {
        return true; // A folder that cannot be scanned stays listed rather than vanishing.
    }
}

} // namespace AmbrelClient::ProjectSourceFiles
