#pragma once

#include "Foundation/Date.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Finds the conversations Claude Code keeps for this user and offers them for import. Only
// reads: nothing in Claude Code's or its desktop application's folders is written or locked,
// and a transcript may still grow while it is read.
namespace Ambrel::Store::ClaudeImport {

// One importable conversation.
struct Candidate {
    // Claude Code's session identifier: the transcript's file name without ".jsonl".
    std::string id;
    std::filesystem::path file;
    // The working folder, as the transcript writes it.
    std::string cwd;
    std::string title;
    // The transcript's modification time; distantPast when the file system gives none.
    Foundation::Date updatedAt;
    // User records counted in the parts of the transcript that were read, from the first
    // prompt on.
    std::int64_t messages = 0;
    // At most 140 characters.
    std::optional<std::string> firstPrompt;
    // Modified less than three minutes before the scan.
    bool inUse = false;
    bool operator==(const Candidate&) const = default;
};

// Combines all eight fields, so that candidates can be kept in hashed sets.
struct CandidateHash {
    std::size_t operator()(const Candidate& candidate) const;
};

// What importing some candidates did: the sessions made, and each candidate that made none
// with the sentence that says why.
struct ImportOutcome {
    struct Failure {
        // The candidate's id.
        std::string id;
        std::string reason;
        bool operator==(const Failure&) const = default;
    };
    int imported = 0;
    std::vector<Failure> failures;
    bool operator==(const ImportOutcome&) const = default;
};

// What the desktop application records about one of its Claude Code sessions.
struct DesktopInfo {
    // Trimmed, never empty.
    std::string title;
    bool operator==(const DesktopInfo&) const = default;
};

struct DesktopSessions {
    // By Claude Code session identifier.
    std::map<std::string, DesktopInfo> infos;
    // Sessions the desktop application has continued under a newer identifier.
    std::set<std::string> priorIds;
};

// What the bounded read of one transcript learns.
struct TranscriptPeek {
    std::string cwd;
    // First line of the custom title, AI title or first prompt, at most 60 characters; empty
    // when the transcript has none of them.
    std::string title;
    std::int64_t messages = 0;
    std::optional<std::string> firstPrompt;
    bool operator==(const TranscriptPeek&) const = default;
};

// Raw-text markers tested on a transcript line before it is parsed, so that lines of other
// kinds cost no parse.
inline constexpr std::string_view userTypeMarker = R"("type":"user")";
inline constexpr std::string_view sidechainMarker = R"("isSidechain":true)";

// Size of each of the two windows a peek reads.
inline constexpr std::size_t peekWindowBytes = 524'288;
// How long after its last change a transcript counts as in use, in seconds.
inline constexpr double inUseSeconds = 180;

// "~/.claude/projects".
std::filesystem::path defaultTranscriptsRoot();
// "~/Library/Application Support/Claude/claude-code-sessions"; Linux has no such folder, which
// reads as no desktop records.
std::filesystem::path defaultDesktopRoot();

// The transcripts in the subfolders of `transcriptsRoot` that are not in `excluding` and that
// no desktop record names as prior, newest first (equal times keep the listing order). Returns
// nothing, and reads no desktop records, when the root cannot be listed. Never throws on
// unreadable folders or files; they are skipped.
std::vector<Candidate> scan(const std::set<std::string>& excluding, Foundation::Date now = Foundation::Date::now(),
    const std::filesystem::path& transcriptsRoot = defaultTranscriptsRoot(),
    const std::filesystem::path& desktopRoot = defaultDesktopRoot());

// The member `key` of a parsed record when it is a string; absent when it is missing or of
// another type. The view lives as long as the record.
std::optional<std::string_view> stringMember(const nlohmann::json& object, const char* key);

// Whether the value is a list of objects only, the shape of a message's content blocks.
bool isListOfObjects(const nlohmann::json& value);

// The folder's entries in the order the file system lists them; absent when it cannot be
// listed. An entry that fails while listing ends the list there.
std::optional<std::vector<std::filesystem::directory_entry>> entriesOf(const std::filesystem::path& folder);

// The entry's content modification time, following a link; absent when it cannot be read.
std::optional<Foundation::Date> modificationDate(const std::filesystem::directory_entry& entry);

// Reads at most the first and the last 512 KiB of a transcript. Absent when the file cannot be
// opened, is not a regular file, or carries no working folder in what was read.
std::optional<TranscriptPeek> peek(const std::filesystem::path& file);

// The peek of the bytes read from a transcript of `fileSize` bytes: its head window and its
// tail window (empty when the file has none). Lines cut by a window edge are left out.
std::optional<TranscriptPeek> peekWindows(std::string_view head, std::string_view tail, std::uintmax_t fileSize);

// The desktop application's records "local_*.json" three levels below `root`. Records without
// a session identifier or a non-blank title are skipped with their prior identifiers.
DesktopSessions desktopSessions(const std::filesystem::path& root = defaultDesktopRoot());

// The text the user typed in one parsed user record; absent for meta records, tool results,
// command echoes, caveats, reminders and continuation summaries.
std::optional<std::string> promptText(const nlohmann::json& record);

} // namespace Ambrel::Store::ClaudeImport
