#pragma once

#include "Ambrel/Store/ClaudeImport.hpp"
#include "Foundation/Date.hpp"

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace Ambrel::UI {

using ImportCandidate = Store::ClaudeImport::Candidate;

// What the import sheet keeps while it is open. Search, ticks and folder buttons stay live
// during an import; the import itself works through the list chosen when it began.
struct ClaudeImportState {
    // None while the scan runs; empty when there is nothing to import.
    std::optional<std::vector<ImportCandidate>> candidates;
    std::set<std::string> selected;
    std::string search;
    bool importing = false;
    std::vector<ImportCandidate> chosen;
    // The import of `chosen` has run to its end; the sheet shows what came of it.
    bool ended = false;
    // Candidates of `chosen` handled so far, and the sessions they made.
    std::size_t progress = 0;
    int imported = 0;
    // The candidates of `chosen` that made no session, with why.
    std::vector<Store::ClaudeImport::ImportOutcome::Failure> failures;

    void setSelected(const std::string& id, bool on);
    // Ticks every visible candidate of the folder, or unticks them all when all are ticked.
    void toggleFolder(const std::string& cwd);
    // The same over every visible candidate, whatever its folder.
    void toggleAll();

    // Takes the ticked candidates, hidden ones too, in the scan's order.
    void beginImport();
    // The candidate to import next; none once the import is over.
    const ImportCandidate* nextCandidate() const;
    // One candidate handled, with what its import did; ends the import after the last.
    void candidateHandled(const Store::ClaudeImport::ImportOutcome& outcome);
    // The import is over: the sheet stays to say how many sessions came of it, and which
    // candidates made none and why.
    bool reporting() const { return ended; }

private:
    void toggle(const std::vector<const ImportCandidate*>& items);
};

// The import sheet's content, made afresh from its state.
struct ClaudeImportViewModel {
    enum class Content { Reading, Nothing, List, Report };

    struct Row {
        std::string id;
        std::string title;
        // Only when it says more than the title.
        std::optional<std::string> firstPrompt;
        // The relative time, and the message count when there is one.
        std::string detail;
        bool inUse = false;
        std::string tooltip;
        bool selected = false;
        bool operator==(const Row&) const = default;
    };

    struct Folder {
        std::string cwd;
        std::string name;
        // The path with the home folder as "~".
        std::string path;
        // "Select All" or "Deselect All".
        std::string toggleTitle;
        std::vector<Row> rows;
        bool operator==(const Folder&) const = default;
    };

    // A candidate that made no session, for the report.
    struct Unimported {
        std::string title;
        // The path with the home folder as "~".
        std::string path;
        std::string reason;
        bool operator==(const Unimported&) const = default;
    };

    Content content = Content::Reading;
    std::vector<Folder> folders;
    // "Select All" or "Deselect All" over every visible candidate; empty when none shows.
    std::string allToggleTitle;
    // With the Report content: its heading and the candidates that made no session, in the
    // order imported.
    std::string reportTitle;
    std::vector<Unimported> unimported;
    // "Importing 2/5", "3 selected", "Imported 2 of 3" or nothing.
    std::string status;
    // While importing: the bar's value and its total, at least 1.
    std::optional<std::pair<std::size_t, std::size_t>> progress;
    std::string importTitle;
    bool importEnabled = false;
    bool cancelEnabled = true;
    bool cancelShown = true;
    bool operator==(const ClaudeImportViewModel&) const = default;

    static ClaudeImportViewModel make(const ClaudeImportState& state, const std::string& home, Foundation::Date now);

    // The candidates the search lets through, in their order: the query trimmed of spaces and
    // tabs, found in "title firstPrompt cwd" without regard to case.
    static std::vector<const ImportCandidate*> visible(const std::vector<ImportCandidate>& candidates,
        std::string_view search);
};

} // namespace Ambrel::UI
