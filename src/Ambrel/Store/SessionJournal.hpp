#pragma once

#include "Ambrel/Store/SessionFile.hpp"
#include "Ambrel/Store/SessionRecord.hpp"
#include "AmbrelProtocol/PromptInput.hpp"
#include "AmbrelProtocol/TimelineItem.hpp"
#include "Foundation/FieldMapping.hpp"
#include "Platform/UniqueFd.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Ambrel::Store {

// What changed in a session since the last durable state, written as one journal record so that
// the durable step of a prompt costs the change rather than the whole file.
struct SessionJournalEntry {
    // The record as it stands, without its turns and maps: those travel as the changes below.
    SessionRecord record;
    // Changed or new timeline items, in timeline order.
    std::vector<AmbrelProtocol::TimelineItem> items;
    // Turn records added since, oldest first; one with a known identifier replaces it.
    std::vector<TurnRecord> turns;
    std::map<std::string, std::string> promptReceipts;
    std::map<std::string, AmbrelProtocol::PromptInput> turnInputs;
    std::vector<std::string> droppedTurnInputs;
    std::map<std::string, std::string> agentMessageIds;
    bool operator==(const SessionJournalEntry&) const = default;
};

void mapping(Foundation::FieldIO& io, SessionJournalEntry& entry);

// The record without what an entry carries as changes: turns, receipts, stored inputs,
// agent message identifiers and edit receipts.
SessionRecord journalRecordHead(SessionRecord record);

// Replays entries, in order, onto the file they continue.
void applyJournalEntries(SessionFile& file, std::vector<SessionJournalEntry> entries);

// "<session id>.journal" in `directory`, beside the session's file. Throws as sessionFilePath.
std::filesystem::path sessionJournalPath(const std::filesystem::path& directory, std::string_view sessionId);

// The identity of a session file's text that a journal names as the file it continues.
std::string sessionFileDigest(std::string_view text);

// What a journal's text gives the file with a digest.
struct JournalReplay {
    // The entries that continue the file: those after the first mark of its digest, later
    // marks skipped. A journal that never names the digest (its file was replaced since)
    // gives none. Records that fail their checks are skipped; every later one that passes
    // them is replayed, in order.
    std::vector<SessionJournalEntry> entries;
    // Where the first record that fails its checks (torn, damaged, or of an entry that does
    // not decode) starts. Absent for a whole journal.
    std::optional<std::size_t> damageOffset;
    // How many records were skipped.
    std::size_t skipped = 0;
};

JournalReplay replayJournal(std::string_view journalText, std::string_view digest);

// replayJournal's entries.
std::vector<SessionJournalEntry> journalEntriesAfter(std::string_view journalText, std::string_view digest);

// The session file at `path` with its journal replayed. Absent, without a word, when the file
// cannot be read; absent and logged once when it does not decode. Changes nothing on disk.
std::optional<SessionFile> readSessionFile(const std::filesystem::path& path);

// The session file at `path` with its journal replayed, at start, before any session writes
// either. Absent when the file does not exist. A file that does not read or decode is set
// aside (Platform::setFileAside) with its journal; a journal that does not read is set aside
// and the file's last whole save is given. A journal with records that fail their checks gives
// every entry that passes them: the file is rewritten with them, then the journal is set
// aside, so that the session's next write never truncates it; only the newest few copies of a
// session's journals set aside are kept.
std::optional<SessionFile> loadSessionFile(const std::filesystem::path& path);

// The append-only journal beside a session file. Records are framed with their length and a
// checksum; each append is flushed to the disk before it returns. Move-only; not thread-safe.
class SessionJournal {
public:
    // Replaces the journal at `path` atomically by one that continues the file with this
    // digest, followed by `tail` (records taken from another journal). Throws std::system_error.
    static SessionJournal start(std::filesystem::path path, std::string_view digest, std::string_view tail = {});

    // Records from here on also continue the file with this digest, which is being written. Not
    // flushed on its own: the next append flushes it. Throws std::system_error.
    void mark(std::string_view digest);
    // Appends the entry and flushes it. Throws Foundation::EncodeError or std::system_error;
    // after a failure the journal may end in a torn record and takes no more appends.
    void append(const SessionJournalEntry& entry);
    // Replaces the journal by what follows its last mark, once that mark's file is in place.
    // Throws std::system_error; the journal is then unchanged.
    void compact(std::string_view digest);

    const std::filesystem::path& path() const { return path_; }
    // The journal's bytes on disk.
    std::size_t size() const { return size_; }

private:
    SessionJournal(std::filesystem::path path, Platform::UniqueFd file);
    void write(std::string_view bytes);

    std::filesystem::path path_;
    Platform::UniqueFd file_;
    // The records written since the last mark, which a compaction keeps.
    std::string sinceMark_;
    std::size_t size_ = 0;
    bool broken_ = false;
};

} // namespace Ambrel::Store
