/*
 * Turns one tool call into the values that a work step's row displays. `make` is the entry point:
 * it derives the status phrase, the mark and the preview path through separate functions and fills
 * in counts, detail and output itself. All of it works on the arguments alone, keeps no state
 * between calls and reads no file.
 */
#include "Ambrel/UIModels/Chat/WorkStepRowViewModel.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

namespace Ambrel::UI {

using AmbrelProtocol::ToolCallItem;
using AmbrelProtocol::ToolCategory;
using AmbrelProtocol::ToolState;

namespace {

// The application's own tools, which agents call through its tool server.
constexpr std::pair<std::string_view, std::string_view> ownToolTexts[] = {
    {"ios_environment", "Preparing iOS testing"},
    {"ios_simulator", "Using the project simulator"},
    {"ios_automation", "Testing the iOS app"},
    {"vm_identity", "Checking the workspace"},
    {"vm_toolchain", "Checking tool versions"},
    {"vm_process", "Running a task"},
};

std::string lowerCased(std::string_view text)
{
    std::string lower(text);
    // The lambda takes each byte as unsigned because std::tolower is undefined for negative
    // values, which bytes of non-ASCII text would be where char is signed.
    std::transform(lower.begin(), lower.end(), lower.begin(),
        [](unsigned char character) { return static_cast<char>(std::tolower(character)); });
    return lower;
}

std::string categoryText(ToolCategory category)
{
    switch (category) {
    case ToolCategory::Read:
        return "Reading files";
    case ToolCategory::Edit:
        return "Editing files";
    case ToolCategory::Delete:
        return "Removing files";
    case ToolCategory::Move:
        return "Moving files";
    case ToolCategory::Search:
        return "Searching the project";
    case ToolCategory::Execute:
        return "Running a command";
    case ToolCategory::Think:
        return "Thinking";
    case ToolCategory::Fetch:
        return "Looking up information";
    case ToolCategory::Other:
        return "Working";
    }
    // Reached only by a value outside the enumerators; without it such a value would run off the
    // end of the function.
    return "Working";
}

bool hasImageExtension(std::string_view subject)
{
    auto slash = subject.find_last_of('/');
    // Only the last component counts, so a dot in a folder name does not: "shots.png/readme"
    // leaves "readme", which has no extension.
    auto name = slash == std::string_view::npos ? subject : subject.substr(slash + 1);
    auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos)
        return false;
    // "scan.tar.PNG" gives "png". A name that ends in a dot gives an empty extension, which
    // matches no entry.
    auto extension = lowerCased(name.substr(dot + 1));
    return std::find(previewImageExtensions.begin(), previewImageExtensions.end(), extension)
        != previewImageExtensions.end();
}

WorkStepRowViewModel::Mark markOf(ToolState state, bool live)
{
    switch (state) {
    case ToolState::Pending:
    case ToolState::Running:
        // An unfinished call counts as working only while `live` holds; otherwise its row carries
        // no mark.
        return live ? WorkStepRowViewModel::Mark::Working : WorkStepRowViewModel::Mark::None;
    case ToolState::Failed:
        return WorkStepRowViewModel::Mark::Failed;
    case ToolState::Completed:
        return WorkStepRowViewModel::Mark::None;
    }
    return WorkStepRowViewModel::Mark::None;
}

} // namespace

std::string toolStatusText(const ToolCallItem& tool)
{
    const auto title = lowerCased(tool.title);
    for (const auto& [name, text] : ownToolTexts) {
        // `title` is already lower-case, so a name in the table must be lower-case too or it can
        // never match.
        if (title.find(name) != std::string::npos)
            return std::string(text);
    }
    return categoryText(tool.category);
}

std::optional<std::filesystem::path> previewCandidate(const ToolCallItem& tool,
    const std::optional<std::filesystem::path>& root, bool allowLocalPreviews, const std::filesystem::path& home)
{
    if (!allowLocalPreviews || tool.category != ToolCategory::Read || !tool.subject)
        return std::nullopt;
    const std::string& subject = *tool.subject;
    if (!hasImageExtension(subject))
        return std::nullopt;
    std::string expanded = subject;
    // With a home of "/home/me", "~/a.png" becomes "/home/me/a.png", as substr(1) keeps the slash.
    // "~other/a.png" is not expanded and counts as relative.
    if (subject == "~" || subject.starts_with("~/"))
        expanded = home.string() + subject.substr(1);
    if (expanded.starts_with("/"))
        return std::filesystem::path(expanded);
    if (!root)
        return std::nullopt;
    return *root / subject;
}

WorkStepRowViewModel WorkStepRowViewModel::make(const ToolCallItem& tool, bool live,
    const std::optional<std::filesystem::path>& root, bool allowLocalPreviews, const std::filesystem::path& home)
{
    WorkStepRowViewModel model;
    model.statusText = toolStatusText(tool);
    model.mark = markOf(tool.state, live);
    // Sums over all diffs: +3 −1 and +4 −0 show as "+7" and "−1". Diffs without changed lines
    // still give "+0" and "−0"; only an empty list leaves the counts absent.
    if (!tool.diffs.empty()) {
        std::int64_t additions = 0;
        std::int64_t deletions = 0;
        for (const auto& diff : tool.diffs) {
            additions += diff.additions;
            deletions += diff.deletions;
        }
        model.counts = Counts{"+" + std::to_string(additions), "\u2212" + std::to_string(deletions)};
    }
    model.detail = tool.subject.value_or(tool.title);
    if (tool.output && !tool.output->empty())
        model.output = tool.output;
    model.diffs = tool.diffs;
    // The qualified name is needed, because inside this member function the plain one finds the
    // field `previewCandidate`.
    model.previewCandidate = Ambrel::UI::previewCandidate(tool, root, allowLocalPreviews, home);
    return model;
}

} // namespace Ambrel::UI
