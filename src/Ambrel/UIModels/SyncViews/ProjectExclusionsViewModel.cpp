/*
 * Drives an editor for a project's sync exclusion rules: it loads the rules file, generates rules
 * when there is none, previews which files would be carried, and saves. The functions work on a
 * ProjectExclusionsState that the caller passes in, and make() turns that state into what is
 * shown. Each begin function raises `scanning` and returns a new generation number; the walk's
 * reports and result come back with that number and are dropped once a newer walk has begun. Walks
 * touch no state and return their failures as values.
 */
#include "Ambrel/UIModels/SyncViews/ProjectExclusionsViewModel.hpp"

#include "Ambrel/UIModels/Kit/FormatByteCount.hpp"
#include "AmbrelClient/ProjectSync/ProjectAutoExclusions.hpp"
#include "AmbrelClient/ProjectSync/ProjectExclusionRules.hpp"
#include "AmbrelClient/ProjectSync/ProjectSourceFiles.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncPaths.hpp"
#include "AmbrelProtocol/ProjectSyncRules.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/UniqueFd.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <numeric>
#include <system_error>

namespace Ambrel::UI {

namespace {

namespace fs = std::filesystem;
namespace ProjectSourceFiles = AmbrelClient::ProjectSourceFiles;
namespace ProjectSyncPaths = AmbrelClient::ProjectSyncPaths;
using AmbrelProtocol::RPCErrorInfo;

constexpr std::string_view scanningProject = "Scanning project…";
constexpr mode_t newRulesFileMode = 0644;

const std::string& rulesFileName()
{
    static const std::string name(AmbrelClient::ProjectExclusionRules::ignoreFile);
    return name;
}

fs::path rulesFile(const fs::path& root)
{
    return ProjectSyncPaths::resolve(rulesFileName(), root, false);
}

// The rules file's bytes, at most one beyond the limit, so that a file grown past it shows;
// absent when there is no file. Opened without waiting, so a pipe of that name cannot stall
// the GUI thread, and beneath the root, so a link swapped in since it was resolved is refused.
std::optional<std::string> rulesFileBytes(const fs::path& root, const fs::path& file)
{
    // Absence is an ordinary answer, while a file that exists but cannot be read ends in an
    // exception.
    if (!ProjectSyncPaths::attributesOf(file))
        return std::nullopt;
    const Platform::UniqueFd descriptor = ProjectSyncPaths::openFile(root, rulesFileName(), O_RDONLY | O_NONBLOCK);
    struct stat attributes {};
    // The checks look at the open descriptor, not the path, so they judge the very file that is
    // read below even if the name is replaced meanwhile.
    if (::fstat(descriptor.get(), &attributes) != 0)
        throw std::system_error(errno, std::generic_category(), "Cannot read " + file.string());
    if (!S_ISREG(attributes.st_mode))
        throw std::system_error(EINVAL, std::generic_category(), file.string() + " is not a regular file");
    // A result of maxRulesBytes + 1 bytes therefore means "too large", not the whole content;
    // callers must compare the size.
    return Platform::readAt(descriptor.get(), 0, ProjectSourceFiles::maxRulesBytes + 1);
}

RPCErrorInfo tooLargeToEdit()
{
    return RPCErrorInfo(RPCErrorInfo::Code::Invalid,
        "Sync exclusion rules exceed 64 KiB. Shorten .ambrelignore before editing.");
}

// The text of the rules file as the editor loads it; absent when there is none.
std::optional<std::string> loadedRules(const fs::path& root)
{
    const fs::path file = rulesFile(root);
    const auto attributes = ProjectSyncPaths::attributesOf(file);
    if (!attributes)
        return std::nullopt;
    // Turns away an oversized file before it is opened. The size can still change before the read,
    // which is why the bytes are measured again below.
    if (attributes->st_size > static_cast<off_t>(ProjectSourceFiles::maxRulesBytes))
        throw tooLargeToEdit();
    std::optional<std::string> text = rulesFileBytes(root, file);
    if (!text)
        return std::nullopt;
    if (text->size() > ProjectSourceFiles::maxRulesBytes)
        throw tooLargeToEdit();
    // The text goes into an editor and back to disk, so bytes that are not UTF-8 are refused here
    // instead of being altered on the way.
    if (!Foundation::UnicodeText::isValidUTF8(*text))
        throw std::system_error(EILSEQ, std::generic_category(), file.string() + " is not UTF-8 text");
    return text;
}

// Counts bytes, not characters, so a rule with accented letters uses up the limit faster than its
// length suggests. A text of exactly the limit passes.
bool isSavable(const std::string& rules)
{
    return rules.size() <= ProjectSourceFiles::maxRulesBytes && rules.find('\0') == std::string::npos;
}

// Matching the end of the path also finds nested files such as "src/.gitignore". largestRows
// clears the last field of such rows, and pick refuses these files too.
bool isRuleFileRow(std::string_view path)
{
    return path == rulesFileName() || path.ends_with(".gitignore");
}

// Absent unless a walk runs. Until the first report arrives, a running walk shows the scanning
// text with neither fraction nor counts.
std::optional<ProjectExclusionsViewModel::Progress> progressOf(const ProjectExclusionsState& state)
{
    if (!state.scanning)
        return std::nullopt;
    const auto& report = state.scanProgress;
    if (!report)
        return ProjectExclusionsViewModel::Progress{std::nullopt, std::string(scanningProject), std::nullopt};
    std::optional<std::string> counts;
    // Counts appear only when the report carries a number of files; missing bytes are then shown
    // as zero.
    if (report->completed)
        counts = std::to_string(*report->completed) + " files scanned · " + formatByteCount(report->bytes.value_or(0));
    return ProjectExclusionsViewModel::Progress{report->fraction(), report->message, std::move(counts)};
}

// The largest files first, equal sizes in listing order, at most `count` of them.
std::vector<ProjectExclusionsViewModel::Row> largestRows(const std::vector<PreviewFile>& files, std::size_t count)
{
    // Sorts pointers into `files` to avoid copying every entry for the few that are kept, so
    // `files` must stay unchanged until the rows are built.
    std::vector<const PreviewFile*> ordered;
    ordered.reserve(files.size());
    for (const auto& file : files)
        ordered.push_back(&file);
    std::stable_sort(ordered.begin(), ordered.end(),
        [](const PreviewFile* first, const PreviewFile* second) { return first->size > second->size; });
    // The minimum matters: resizing to a larger `count` would append null pointers, which the loop
    // below would dereference.
    ordered.resize(std::min(count, ordered.size()));
    std::vector<ProjectExclusionsViewModel::Row> rows;
    for (const PreviewFile* file : ordered)
        rows.push_back({file->path, formatByteCount(file->size), !isRuleFileRow(file->path)});
    return rows;
}

// Compares with the portable condition, so the ECANCELED that listFiles throws matches.
bool isCancellation(const std::system_error& error)
{
    return error.code() == std::errc::operation_canceled;
}

// Runs a walk, turning its failure into the sentence to show and its cancellation into
// neither value nor sentence.
template <typename T, typename Walk>
WalkOutcome<T> outcomeOf(Walk&& walk)
{
    try {
        // The handler for std::system_error has to precede the one for std::exception, its base;
        // in the other order a cancellation would be shown as a failure.
        return {walk(), std::nullopt};
    } catch (const std::system_error& error) {
        if (isCancellation(error))
            return {};
        return {std::nullopt, error.what()};
    } catch (const std::exception& error) {
        return {std::nullopt, error.what()};
    }
}

// Refuses what cannot be synced with a sentence naming the path, so the user knows what to
// exclude. A file of exactly maxFileBytes is accepted, one byte more is not.
PreviewFile checkedFile(const fs::path& root, const std::string& path)
{
    const auto attributes = ProjectSyncPaths::attributesOf(ProjectSyncPaths::resolve(path, root, false));
    if (!attributes || !S_ISREG(attributes->st_mode))
        throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, "Exclude this symbolic link or special file before syncing: " + path);
    const std::int64_t size = attributes->st_size;
    if (size > AmbrelProtocol::ProjectSyncRules::maxFileBytes)
        throw RPCErrorInfo(RPCErrorInfo::Code::Invalid,
            "This file is larger than 32 MiB. Exclude it or its generated folder: " + path);
    return {path, size};
}

// Looks at the link itself, so a symbolic link to a folder counts as no folder and gets a rule for
// a plain item. A path that cannot be examined gives false rather than an exception.
bool isFolderItself(const fs::path& path)
{
    std::error_code error;
    return fs::is_directory(fs::symlink_status(path, error));
}

} // namespace

// Derives everything from the state and changes nothing. After a failed load `loadFinished` is set
// but `loaded` is not: the phase is Idle and the issue shows, while editing, previewing and saving
// stay disabled.
ProjectExclusionsViewModel ProjectExclusionsViewModel::make(const ProjectExclusionsState& state)
{
    ProjectExclusionsViewModel model;
    if (!state.loadFinished)
        model.phase = ProjectExclusionsPhase::Loading;
    else if (state.scanning)
        model.phase = state.previewRunning ? ProjectExclusionsPhase::Scanning : ProjectExclusionsPhase::Generating;
    else
        model.phase = ProjectExclusionsPhase::Idle;
    model.canPick = !state.scanning;
    model.canPreview = state.loaded && !state.scanning;
    model.editorEnabled = model.canPreview;
    model.canSave = model.canPreview && isSavable(state.rules);
    model.progress = progressOf(state);
    model.issue = state.issue;
    // Heading, rows and skipped items are filled in only for a current preview, so a listing made
    // for other rules is not shown as if it matched the text. The heading counts all files, though
    // only the largest become rows.
    if (state.isPreviewCurrent()) {
        model.previewHeading =
            std::to_string(state.files.size()) + " source files · " + formatByteCount(state.total);
        model.rows = largestRows(state.files, previewRows);
        if (!state.skipped.empty())
            model.skipped = ProjectSkippedItems::sentence(state.skipped);
    }
    return model;
}

ProjectExclusionsViewModel::AfterLoad ProjectExclusionsViewModel::load(
    ProjectExclusionsState& state, const fs::path& root)
{
    // Set before reading, so that a failure also ends the Loading phase.
    state.loadFinished = true;
    std::optional<std::string> text;
    try {
        text = loadedRules(root);
    } catch (const std::exception& error) {
        state.issue = error.what();
        return AfterLoad::Nothing;
    }
    // Keeps "no file" apart from "empty file", a difference `rules` loses in the next line. save()
    // compares this value with the disk.
    state.original = text;
    state.rules = text.value_or("");
    state.loaded = true;
    // Only a missing file leads to generated rules. An existing empty file is taken as the user's
    // choice and previewed as it is.
    return text ? AfterLoad::Preview : AfterLoad::Generate;
}

// Raising the counter outdates every earlier walk, whose late result or progress then no longer
// matches.
std::uint64_t ProjectExclusionsViewModel::beginGenerating(ProjectExclusionsState& state)
{
    state.scanning = true;
    state.previewRunning = false;
    return ++state.scanGeneration;
}

// On true `scanning` stays raised, so the caller must go on to beginPreview or the state remains
// busy. On failure or cancellation the flag is lowered and the rules stay as they were; a
// cancellation leaves no issue.
bool ProjectExclusionsViewModel::finishGenerating(
    ProjectExclusionsState& state, std::uint64_t generation, const WalkOutcome<std::string>& outcome)
{
    if (generation != state.scanGeneration)
        return false;
    if (!outcome.value) {
        state.scanning = false;
        if (outcome.error)
            state.issue = outcome.error;
        return false;
    }
    state.rules = *outcome.value;
    // Empty suggestions do not count as generated, so save() can still skip writing a file for a
    // project that had none.
    state.autoGenerated = !outcome.value->empty();
    return true;
}

std::uint64_t ProjectExclusionsViewModel::beginPreview(ProjectExclusionsState& state, bool afterPicking)
{
    state.scanning = true;
    state.previewRunning = true;
    // pick() may just have left an issue about a refused item; a preview that follows picking must
    // not wipe it before it is seen.
    if (!afterPicking)
        state.issue.reset();
    state.validatedRules.reset();
    // Remembers the text this walk is for. finishPreview compares it with the rules, which may be
    // edited while the walk runs.
    state.scanSnapshot = state.rules;
    state.scanProgress = AmbrelProtocol::ProjectSyncProgress{std::string(scanningProject), std::nullopt, std::nullopt, std::nullopt};
    return ++state.scanGeneration;
}

void ProjectExclusionsViewModel::finishPreview(ProjectExclusionsState& state, std::uint64_t generation,
    const WalkOutcome<std::vector<PreviewFile>>& outcome, std::vector<ProjectSkippedItem> skipped)
{
    if (generation != state.scanGeneration || !state.previewRunning)
        return;
    // If the rules went from "build/" to "build/" and "dist/" during the walk, the listing answers
    // the old text and is dropped. The flags below are still lowered, so a new preview can start.
    if (outcome.value && state.rules == state.scanSnapshot) {
        state.files = *outcome.value;
        state.skipped = std::move(skipped);
        // The 64-bit start value sets the type of the sum; a plain 0 would add up in int.
        state.total = std::accumulate(state.files.begin(), state.files.end(), std::int64_t{0},
            [](std::int64_t sum, const PreviewFile& file) { return sum + file.size; });
        state.validatedRules = state.scanSnapshot;
    }
    if (outcome.error)
        state.issue = outcome.error;
    state.scanning = false;
    state.previewRunning = false;
}

void ProjectExclusionsViewModel::applyProgress(
    ProjectExclusionsState& state, std::uint64_t generation, const AmbrelProtocol::ProjectSyncProgress& report)
{
    // Reports can arrive after their walk has ended or been replaced; either test failing drops
    // them.
    if (state.scanning && generation == state.scanGeneration)
        state.scanProgress = report;
}

// Appends one rule for exactly this item. Any change to the rules withdraws the validation of the
// last preview.
void ProjectExclusionsViewModel::addRule(ProjectExclusionsState& state, const std::string& relative, bool directory)
{
    const auto rule = AmbrelClient::ProjectExclusionRules::literalRule(relative, directory);
    if (!rule) {
        state.issue = "Names containing line breaks cannot be expressed here. Exclude their parent folder instead.";
        return;
    }
    // Without this break a text ending in "build" and a new rule "dist/" would merge into
    // "builddist/".
    if (!state.rules.empty() && state.rules.back() != '\n')
        state.rules += '\n';
    state.rules += *rule + "\n";
    state.validatedRules.reset();
}

void ProjectExclusionsViewModel::pick(
    ProjectExclusionsState& state, const fs::path& root, const std::vector<fs::path>& chosen)
{
    state.issue.reset();
    // The closing slash keeps a sibling out: with the root "/work/app", "/work/app2/x" does not
    // match, and neither does the root itself.
    const std::string inside = ProjectSyncPaths::standardized(root).string() + "/";
    for (const auto& item : chosen) {
        const fs::path path = ProjectSyncPaths::standardized(item);
        if (!path.native().starts_with(inside)) {
            state.issue = "Choose items inside the selected project.";
            // One item outside the project does not stop the rest; the others are still added and
            // the issue remains.
            continue;
        }
        const std::string relative = path.native().substr(inside.size());
        // Rule files are passed over silently, since excluding them would keep the rules
        // themselves from being synced.
        if (relative == rulesFileName() || path.filename() == ".gitignore")
            continue;
        addRule(state, relative, isFolderItself(path));
    }
}

// Returns true when nothing is left to save, which includes the case where no file is needed. On
// false the reason is in `issue` and the edited text is kept.
bool ProjectExclusionsViewModel::save(ProjectExclusionsState& state, const fs::path& root)
{
    try {
        // The result is not used; a throw here ends the save before the file is touched.
        ProjectSourceFiles::readRules(root, state.rules);
        const fs::path file = rulesFile(root);
        // Compares presence as well as content: a file created or deleted since loading is a
        // change too, even if it is empty.
        if (rulesFileBytes(root, file) != state.original)
            throw RPCErrorInfo(RPCErrorInfo::Code::Invalid,
                "Exclusion rules changed outside this window. Reopen it to keep those changes.");
        if (!state.original && state.rules.empty() && !state.autoGenerated)
            return true; // A project that never had rules gets no empty file.
        const auto attributes = ProjectSyncPaths::attributesOf(file);
        // The mask strips the file type from st_mode and keeps the permission bits, so a replaced
        // file retains its mode; a new one gets newRulesFileMode.
        Platform::writeFileAtomically(file, state.rules, attributes ? attributes->st_mode & 07777 : newRulesFileMode);
        return true;
    } catch (const std::exception& error) {
        state.issue = error.what();
        return false;
    }
}

std::vector<std::string> ProjectExclusionsViewModel::scanSources(
    const fs::path& root, const std::string& rules, const ScanProgress& progress, std::stop_token stop)
{
    return ProjectSourceFiles::paths(root, rules, std::nullopt, progress, {.stop = std::move(stop)});
}

WalkOutcome<std::string> ProjectExclusionsViewModel::generateRules(
    const fs::path& root, const ScanProgress& progress, std::stop_token stop)
{
    return outcomeOf<std::string>([&] {
        return AmbrelClient::ProjectAutoExclusions::rules(AmbrelClient::ProjectAutoExclusions::suggestions(
            root, progress, Platform::systemUptimeClock(), std::move(stop)));
    });
}

// All or nothing: the first file that checkedFile refuses fails the whole listing with its
// sentence. `scan` supplies the paths, so the walk can be replaced.
WalkOutcome<std::vector<PreviewFile>> ProjectExclusionsViewModel::listFiles(const fs::path& root,
    const std::string& rules, const ScanProgress& progress, std::stop_token stop, const SourceScan& scan)
{
    return outcomeOf<std::vector<PreviewFile>>([&] {
        std::vector<PreviewFile> files;
        for (const auto& path : scan(root, rules, progress, stop)) {
            // Checked before each file, because examining a long list takes time after the scan
            // itself is done. ECANCELED makes outcomeOf return neither value nor error.
            if (stop.stop_requested())
                throw std::system_error(ECANCELED, std::generic_category(), "Preview was cancelled");
            files.push_back(checkedFile(root, path));
        }
        return files;
    });
}

ProjectExclusionsViewModel::Preview ProjectExclusionsViewModel::preview(
    const fs::path& root, const std::string& rules, const ScanProgress& progress, std::stop_token stop)
{
    Preview found{listFiles(root, rules, progress, stop), {}};
    // Skipped items are what the listing does not carry, so without a complete listing there is
    // nothing to compare and `skipped` stays empty.
    if (!found.listing.value)
        return found;
    std::vector<std::string> carried;
    carried.reserve(found.listing.value->size());
    for (const PreviewFile& file : *found.listing.value)
        carried.push_back(file.path);
    found.skipped = ProjectSkippedItems::find(root, carried, stop);
    return found;
}

} // namespace Ambrel::UI
