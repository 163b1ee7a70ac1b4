/*
 * Walks a project folder outside git, sums what its folders hold and turns what is too large into
 * ignore rules for a first exclusion file. The walk is recursive: a folder's size goes back to its
 * parent, while all levels share one list of suggestions, so that a folder can withdraw what was
 * found below it. A failure is thrown through every level. The text is complete before the file is
 * created, so a failed scan leaves nothing on disk.
 */
#include "AmbrelClient/ProjectSync/ProjectAutoExclusions.hpp"

#include "AmbrelClient/ProjectSync/ProjectExclusionRules.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncPaths.hpp"
#include "AmbrelProtocol/ProjectSyncRules.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Platform/UniqueFd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace AmbrelClient::ProjectAutoExclusions {

namespace {

using AmbrelProtocol::ProjectSyncProgress;
using AmbrelProtocol::RPCErrorInfo;
using Platform::UniqueFd;

constexpr std::string_view header = "# Ambrel automatic exclusions. Review or edit these rules.";
constexpr mode_t rulesFileMode = 0644;

[[noreturn]] void throwError(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

struct CloseDirectory {
    void operator()(DIR* directory) const noexcept { ::closedir(directory); }
};
using DirectoryPtr = std::unique_ptr<DIR, CloseDirectory>;

// One scan of a root: its counters, its deadline and the suggestions so far.
class Scan {
public:
    Scan(const Progress& progress, const Platform::UptimeClock& clock, std::stop_token stop)
        : progress_(progress)
        , clock_(clock)
        , stop_(std::move(stop))
        , deadline_(clock.now() + timeLimitSeconds)
    {
    }

    std::vector<Suggestion> run(const std::filesystem::path& root)
    {
        const std::filesystem::path folder = ProjectSyncPaths::standardized(root);
        UniqueFd descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!descriptor)
            throwError(errno, "Cannot open " + folder.string());
        scanFolder(std::move(descriptor), "", folder.filename().string());
        return std::move(suggestions_);
    }

private:
    // Returns the folder's counted size, 0 once the folder itself is suggested.
    std::int64_t scanFolder(UniqueFd descriptor, const std::string& relative, const std::string& shownPath)
    {
        // Cancellation and the deadline are tested only here, so either one arising during a
        // listing takes effect at the next folder entered.
        if (stop_.stop_requested())
            throwError(ECANCELED, "Folder preflight was cancelled");
        if (clock_.now() >= deadline_)
            throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable,
                "Folder preflight took too long. Exclude large folders manually, then preview again.");
        report(shownPath);
        const std::size_t foundBefore = suggestions_.size();
        // The stream takes over the descriptor only on success; after a failure the UniqueFd still
        // closes it.
        const DirectoryPtr directory(::fdopendir(descriptor.get()));
        if (!directory)
            throwError(errno, "Cannot list " + shownPath);
        descriptor.release(); // The directory stream owns it now.
        std::int64_t size = 0;
        std::int64_t entries = 0;
        while (const dirent* entry = nextEntry(directory.get(), shownPath)) {
            const std::string name = entry->d_name;
            if (name == "." || name == ".." || AmbrelProtocol::ProjectSyncRules::excludes(name))
                continue;
            const std::string path = relative.empty() ? name : relative + "/" + name;
            size += measure(::dirfd(directory.get()), name, path);
            ++entries;
            // The root is never suggested, whatever it holds. Below it the limits are tested after
            // each entry, so the listing stops at the one that crosses a limit: subfolders of 300
            // and 250 MiB make 550, past 512, and entry 5,001 is the first too many.
            if (relative.empty() || (size < directoryLimit && entries <= entryLimit))
                continue;
            // The scan is depth first, so whatever was added since this folder was entered lies
            // inside it and its own rule covers it. With 3 suggestions on entry and 5 now, 2 are
            // dropped and the folder becomes the fourth.
            suggestions_.resize(foundBefore);
            suggestions_.push_back({relative, true, std::string(size >= directoryLimit ? sizeReason : entriesReason)});
            // Keeps these bytes out of the parent's sum, though the folder still counts there as
            // one entry. The progress totals are not wound back.
            return 0;
        }
        return size;
    }

    // The counted size of one entry of the folder: a folder's is its scan's, a regular file's
    // its own, anything else's (links among them) nothing.
    std::int64_t measure(int folder, const std::string& name, const std::string& path)
    {
        struct stat attributes {};
        if (::fstatat(folder, name.c_str(), &attributes, AT_SYMLINK_NOFOLLOW) != 0)
            throwError(errno, "Cannot examine " + path);
        if (S_ISDIR(attributes.st_mode)) {
            // With O_NOFOLLOW the open fails if a link has replaced the folder since fstatat, so
            // the scan ends with an error rather than following it.
            UniqueFd child(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child)
                throwError(errno, "Cannot open " + path);
            return scanFolder(std::move(child), path, path);
        }
        if (!S_ISREG(attributes.st_mode))
            return 0;
        const std::int64_t size = attributes.st_size;
        ++files_;
        bytes_ += size;
        if (files_ % progressStep == 0)
            report(path);
        // The file's size still counts towards its folder. A file of exactly 32 MiB is not
        // suggested, but sixteen of them bring their folder to its limit.
        if (size > fileLimit)
            suggestions_.push_back({path, false, std::string(fileReason)});
        return size;
    }

    static const dirent* nextEntry(DIR* directory, const std::string& shownPath)
    {
        // readdir returns null both at the end and on failure, and only a failure sets errno, so
        // it must be cleared first.
        errno = 0;
        const dirent* entry = ::readdir(directory);
        if (!entry && errno != 0)
            throwError(errno, "Cannot list " + shownPath);
        return entry;
    }

    void report(const std::string& shownPath) const
    {
        if (progress_)
            progress_(ProjectSyncProgress{"Scanning folders · " + shownPath, files_, std::nullopt, bytes_});
    }

    const Progress& progress_;
    const Platform::UptimeClock& clock_;
    std::stop_token stop_;
    double deadline_;
    std::int64_t files_ = 0;
    std::int64_t bytes_ = 0;
    std::vector<Suggestion> suggestions_;
};

// One write may take only part of the content: if 300 of 1,000 bytes go, the next turn offers the
// other 700. An interrupted call wrote nothing and is repeated.
void writeAll(int file, std::string_view content, const std::string& name)
{
    while (!content.empty()) {
        const ssize_t count = ::write(file, content.data(), content.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throwError(errno, "Cannot write " + name);
        content.remove_prefix(static_cast<std::size_t>(count));
    }
}

} // namespace

bool isInRepository(const std::filesystem::path& folder)
{
    // The path is made absolute first, because the parents of a relative one would run out before
    // reaching the folders above it.
    for (std::filesystem::path current = ProjectSyncPaths::standardized(std::filesystem::absolute(folder));
         current.has_relative_path(); current = current.parent_path()) {
        if (ProjectSyncPaths::attributesOf(current / ".git"))
            return true;
    }
    return false;
}

std::vector<Suggestion> suggestions(const std::filesystem::path& root, const Progress& progress,
                                    const Platform::UptimeClock& clock, std::stop_token stop)
{
    if (isInRepository(root))
        return {};
    return Scan(progress, clock, std::move(stop)).run(root);
}

std::string rules(const std::vector<Suggestion>& suggestions)
{
    if (suggestions.empty())
        return {};
    std::string text(header);
    text += '\n';
    for (const auto& suggestion : suggestions) {
        const auto rule = ProjectExclusionRules::literalRule(suggestion.path, suggestion.directory);
        if (rule)
            text += "# " + suggestion.reason + "\n" + *rule + "\n";
    }
    return text;
}

void prepare(const std::filesystem::path& root, const Platform::UptimeClock& clock, std::stop_token stop)
{
    const std::string name(ProjectExclusionRules::ignoreFile);
    const std::filesystem::path file = ProjectSyncPaths::resolve(name, root, false);
    if (ProjectSyncPaths::attributesOf(file) || isInRepository(root))
        return;
    const std::string text = rules(suggestions(root, {}, clock, std::move(stop)));
    if (text.empty())
        return;
    const UniqueFd descriptor = ProjectSyncPaths::createFile(root, name, rulesFileMode);
    // Creation stays outside the try, so a failure there never unlinks a file that this call did
    // not make.
    try {
        writeAll(descriptor.get(), text, file.string());
    } catch (const std::system_error&) {
        ::unlink(file.c_str()); // Leave no partial rules behind; the error goes on.
        throw;
    }
}

} // namespace AmbrelClient::ProjectAutoExclusions
