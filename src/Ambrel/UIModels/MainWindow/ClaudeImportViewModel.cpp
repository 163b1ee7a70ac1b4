/*
 * Keeps the state of the session import sheet and derives what the sheet shows from it. Ticks are
 * held as ids, apart from the candidates, so they survive a change of search. An import runs as
 * beginImport, then nextCandidate and candidateHandled in turn until the last candidate sets the
 * ended flag, which switches the sheet to its report. The view model is rebuilt from the state by
 * make, and it shares the visible filter with the toggle buttons so that both act on the same
 * rows.
 */
#include "Ambrel/UIModels/MainWindow/ClaudeImportViewModel.hpp"

#include "Ambrel/UIModels/Kit/ThemeTexts.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/AppDirectories.hpp"

#include <algorithm>
#include <filesystem>
#include <map>

namespace Ambrel::UI {

namespace {

namespace Text = Foundation::UnicodeText;

constexpr std::string_view inUseTooltip = "This session is in use in Claude. You can still import it: Ambrel "
                                          "continues a copy, and the one in Claude carries on unaffected.";

// Folders in the order their first visible candidate comes, each with its candidates in order.
std::vector<std::pair<std::string, std::vector<const ImportCandidate*>>> folderGroups(
    const std::vector<const ImportCandidate*>& visible)
{
    std::vector<std::pair<std::string, std::vector<const ImportCandidate*>>> groups;
    std::map<std::string, std::size_t> positions;
    for (const auto* candidate : visible) {
        // Maps a folder to its index in groups. try_emplace leaves an existing entry alone, so for
        // folders A, B, A the third candidate finds index 0 and joins the first group.
        const auto [found, added] = positions.try_emplace(candidate->cwd, groups.size());
        if (added)
            groups.push_back({candidate->cwd, {}});
        groups[found->second].second.push_back(candidate);
    }
    return groups;
}

std::string folderName(const std::string& cwd)
{
    std::filesystem::path path(cwd);
    // A trailing slash leaves the path without a filename: "/work/app/" steps up to "/work/app"
    // and yields "app". The root itself is left as it is, and its name comes out empty.
    if (!path.has_filename() && path.has_parent_path() && path.parent_path() != path.root_path())
        path = path.parent_path();
    return path.filename().string();
}

bool allSelected(const std::vector<const ImportCandidate*>& items, const std::set<std::string>& selected)
{
    // True for an empty list, so make checks for visible candidates before it picks a title for
    // the overall button.
    return std::ranges::all_of(items, [&](const auto* candidate) { return selected.contains(candidate->id); });
}

ClaudeImportViewModel::Row row(const ImportCandidate& candidate, const std::set<std::string>& selected,
    Foundation::Date now)
{
    ClaudeImportViewModel::Row row;
    row.id = candidate.id;
    row.title = candidate.title;
    if (candidate.firstPrompt && *candidate.firstPrompt != candidate.title)
        row.firstPrompt = candidate.firstPrompt;
    row.detail = relativeTimeText(candidate.updatedAt, now);
    if (candidate.messages >= 1)
        row.detail += " \u00B7 " + std::to_string(candidate.messages) + " messages";
    row.inUse = candidate.inUse;
    row.tooltip = candidate.inUse ? std::string(inUseTooltip) : candidate.cwd;
    row.selected = selected.contains(candidate.id);
    return row;
}

std::string sessionsText(std::size_t count)
{
    return std::to_string(count) + (count == 1 ? " session" : " sessions");
}

std::string reportHeading(const ClaudeImportState& state)
{
    // A single failure is enough to turn the heading to the failures; the number imported then
    // appears only in the status line.
    if (state.failures.empty())
        return "Imported " + sessionsText(static_cast<std::size_t>(state.imported));
    return sessionsText(state.failures.size()) + " could not be imported";
}

// The rows of the report, each named by its candidate of the import's list.
std::vector<ClaudeImportViewModel::Unimported> unimportedRows(const ClaudeImportState& state, const std::string& home)
{
    std::vector<ClaudeImportViewModel::Unimported> rows;
    for (const auto& failure : state.failures) {
        // Looked up in the chosen list, the one the import worked through. A failure whose id is
        // not there keeps its id as title and has no path.
        const auto found = std::ranges::find(state.chosen, failure.id, &ImportCandidate::id);
        ClaudeImportViewModel::Unimported row;
        row.title = found == state.chosen.end() || found->title.empty() ? failure.id : found->title;
        if (found != state.chosen.end())
            row.path = Platform::AppDirectories::homeRelativePath(found->cwd, home);
        row.reason = failure.reason;
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace

void ClaudeImportState::setSelected(const std::string& id, bool on)
{
    if (on)
        selected.insert(id);
    else
        selected.erase(id);
}

void ClaudeImportState::toggleFolder(const std::string& cwd)
{
    if (!candidates)
        return;
    // Starts from the visible candidates, so those hidden by the search keep their ticks.
    std::vector<const ImportCandidate*> items;
    for (const auto* candidate : ClaudeImportViewModel::visible(*candidates, search))
        if (candidate->cwd == cwd)
            items.push_back(candidate);
    toggle(items);
}

void ClaudeImportState::toggleAll()
{
    if (candidates)
        toggle(ClaudeImportViewModel::visible(*candidates, search));
}

void ClaudeImportState::toggle(const std::vector<const ImportCandidate*>& items)
{
    // Decided once before the loop, because setSelected changes the very set being tested. With
    // one of three ticked, all three end up ticked; with three of three, none.
    const bool deselect = allSelected(items, selected);
    for (const auto* candidate : items)
        setSelected(candidate->id, !deselect);
}

void ClaudeImportState::beginImport()
{
    // The candidates are copied, so the running import does not depend on later changes to the
    // ticks or the list.
    chosen.clear();
    if (candidates)
        std::ranges::copy_if(*candidates, std::back_inserter(chosen),
            [&](const ImportCandidate& candidate) { return selected.contains(candidate.id); });
    // With nothing ticked, neither importing nor ended is set, so the sheet stays on its list and
    // no report appears.
    importing = !chosen.empty();
    ended = false;
    progress = 0;
    imported = 0;
    failures.clear();
}

const ImportCandidate* ClaudeImportState::nextCandidate() const
{
    // Points into chosen, so the pointer must not be used after another beginImport, which clears
    // that list.
    return importing && progress < chosen.size() ? &chosen[progress] : nullptr;
}

void ClaudeImportState::candidateHandled(const Store::ClaudeImport::ImportOutcome& outcome)
{
    if (!importing)
        return;
    // Counts the sessions an outcome reports, while progress counts candidates, so the two are
    // tracked separately.
    imported += outcome.imported;
    failures.insert(failures.end(), outcome.failures.begin(), outcome.failures.end());
    ++progress;
    // The last candidate ends the import whether it succeeded or failed; from here on
    // nextCandidate returns null.
    if (progress >= chosen.size()) {
        importing = false;
        ended = true;
    }
}

std::vector<const ImportCandidate*> ClaudeImportViewModel::visible(const std::vector<ImportCandidate>& candidates,
    std::string_view search)
{
    // The query and the candidate text are folded the same way, so the plain substring search
    // below ignores case. A query of only spaces or tabs becomes empty and lets everything
    // through.
    const auto query = Text::caseFolded(Text::trimmed(search, Text::Spaces::Horizontal));
    std::vector<const ImportCandidate*> shown;
    for (const auto& candidate : candidates) {
        if (!query.empty()) {
            // The parts are joined into one text, so a query may match across the boundary between
            // them.
            const auto text = candidate.title + " " + candidate.firstPrompt.value_or("") + " " + candidate.cwd;
            if (Text::caseFolded(text).find(query) == std::string::npos)
                continue;
        }
        shown.push_back(&candidate);
    }
    return shown;
}

ClaudeImportViewModel ClaudeImportViewModel::make(const ClaudeImportState& state, const std::string& home,
    Foundation::Date now)
{
    ClaudeImportViewModel model;
    if (!state.candidates)
        model.content = Content::Reading;
    else if (state.candidates->empty())
        model.content = Content::Nothing;
    else
        model.content = Content::List;
    const auto shown = state.candidates ? visible(*state.candidates, state.search) : std::vector<const ImportCandidate*>{};
    if (!shown.empty())
        model.allToggleTitle = allSelected(shown, state.selected) ? "Deselect All" : "Select All";
    if (state.candidates)
        for (const auto& [cwd, items] : folderGroups(shown)) {
            Folder folder;
            folder.cwd = cwd;
            folder.name = folderName(cwd);
            folder.path = Platform::AppDirectories::homeRelativePath(cwd, home);
            folder.toggleTitle = allSelected(items, state.selected) ? "Deselect All" : "Select All";
            for (const auto* candidate : items)
                folder.rows.push_back(row(*candidate, state.selected, now));
            model.folders.push_back(std::move(folder));
        }

    // Counts every tick, including those hidden by the search, which matches what beginImport
    // takes.
    const auto count = state.selected.size();
    // Tested first and returned from early, so the ticks still held in the state cannot bring back
    // the import button's count or the selection status.
    if (state.reporting()) {
        model.content = Content::Report;
        model.reportTitle = reportHeading(state);
        model.unimported = unimportedRows(state, home);
        model.status = "Imported " + std::to_string(state.imported) + " of " + std::to_string(state.chosen.size());
        model.importTitle = "Done";
        model.importEnabled = true;
        model.cancelEnabled = false;
        model.cancelShown = false;
        return model;
    }
    if (state.importing) {
        // Against the list being imported, which later ticks no longer change.
        const auto total = state.chosen.size();
        model.status = "Importing " + std::to_string(state.progress) + "/" + std::to_string(total);
        // Progress is the number already handled: with the second of five under way it is 1 of 5.
        // The floor of 1 keeps the bar's total from being zero.
        model.progress = std::pair{state.progress, std::max<std::size_t>(total, 1)};
    } else if (count > 0) {
        model.status = std::to_string(count) + " selected";
    }
    model.importTitle = count == 0 ? "Import" : "Import " + std::to_string(count);
    model.importEnabled = count > 0 && !state.importing;
    model.cancelEnabled = !state.importing;
    return model;
}

} // namespace Ambrel::UI
