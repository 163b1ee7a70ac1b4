/*
 * Logs a session's changes since its last whole save as framed records and replays them onto the
 * file when it is read. A mark names a file by its digest, and entries count for that file only
 * after such a mark. Around a whole save the order is mark with the new digest, replace the file,
 * then compact; a crash on either side of the replacement finds a mark for the file then in place.
 * Reading scans for records that pass their checks, picks the entries after the mark and merges
 * them in order.
 */
#include "Ambrel/Store/SessionJournal.hpp"

#include "Ambrel/Support/Loggers.hpp"
#include "Ambrel/Support/SharedJSON.hpp"
#include "Foundation/Bytes.hpp"
#include "Foundation/FieldIO.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Platform/SHA256.hpp"
#include "Platform/StateFileAside.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

namespace Ambrel::Store {

namespace {

// A record: its payload's length (4 bytes, little-endian), the first bytes of the payload's
// SHA-256, then the payload. A payload is a mark ('M' and a file digest) or an entry ('E' and
// its compact JSON).
constexpr std::size_t lengthBytes = 4;
constexpr std::size_t checksumBytes = 8;
// A record with a 20-byte payload takes 4 + 8 + 20 = 32 bytes.
constexpr std::size_t headerBytes = lengthBytes + checksumBytes;
constexpr char markTag = 'M';
// A payload with any other first byte is passed over by replayJournal without counting as damage.
constexpr char entryTag = 'E';
// Copies of a session's damaged journals kept for the user; older ones go.
constexpr std::size_t keptJournalCopies = 3;

std::span<const std::uint8_t> bytesOf(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string checksum(std::string_view payload)
{
    const auto digest = Platform::sha256(bytesOf(payload));
    // The kept bytes are raw and may include a NUL, so the string is built with an explicit count.
    return std::string(reinterpret_cast<const char*>(digest.data()), checksumBytes);
}

std::string framed(std::string_view payload)
{
    std::string record;
    record.reserve(headerBytes + payload.size());
    auto length = static_cast<std::uint32_t>(payload.size());
    // Shifting out single bytes makes the order independent of the machine: a length of 300
    // (0x012C) is stored as 2C 01 00 00.
    for (std::size_t index = 0; index < lengthBytes; ++index)
        record.push_back(static_cast<char>((length >> (8 * index)) & 0xFF));
    record += checksum(payload);
    record += payload;
    return record;
}

std::string markRecord(std::string_view digest)
{
    return framed(std::string(1, markTag) + std::string(digest));
}

// The records of a journal's text that pass their checks, in order.
struct Records {
    // Views into the scanned text, which must outlive them. Each payload shares its position with
    // its entry in offsets.
    std::vector<std::string_view> payloads;
    // Where each payload's record starts.
    std::vector<std::size_t> offsets;
    // Where the first record that fails its checks starts; absent when none does.
    std::optional<std::size_t> damageOffset;
    // How many records failed their checks.
    std::size_t skipped = 0;
};

// The payload length that the record at `offset` declares, when its header is whole and the
// payload fits in the text.
std::optional<std::size_t> declaredLength(std::string_view text, std::size_t offset)
{
    // Callers keep the offset below the text's size, so the subtraction cannot wrap. Comparing
    // against what is left, here and below, avoids a sum that a huge declared length could
    // overflow.
    if (text.size() - offset < headerBytes)
        return std::nullopt;
    std::uint32_t length = 0;
    // Going through unsigned char keeps a byte of 0x80 or above from being sign-extended into the
    // higher bits.
    for (std::size_t index = 0; index < lengthBytes; ++index)
        length |= static_cast<std::uint32_t>(static_cast<unsigned char>(text[offset + index])) << (8 * index);
    // Refusing a length of zero guarantees each payload its tag byte, which replayJournal reads
    // with front().
    if (length == 0 || text.size() - offset - headerBytes < length)
        return std::nullopt;
    return length;
}

// The payload of the record at `offset` when the record passes its checks.
std::optional<std::string_view> checkedPayload(std::string_view text, std::size_t offset)
{
    const auto length = declaredLength(text, offset);
    if (!length)
        return std::nullopt;
    const std::string_view payload = text.substr(offset + headerBytes, *length);
    // The checksum covers the payload alone. A changed length still shows, because the payload
    // then ends elsewhere and hashes differently.
    if (text.substr(offset + lengthBytes, checksumBytes) != checksum(payload))
        return std::nullopt;
    return payload;
}

// How many records the damaged stretch from `from` to `to` held: as many as its declared
// lengths step over when they lead exactly to `to`, else one.
std::size_t recordsBetween(std::string_view text, std::size_t from, std::size_t to)
{
    // Two damaged records with payloads of 20 and 30 bytes and sound lengths step from 0 to 32 to
    // 74; when `to` is 74, the count is 2. Had the first length been damaged to 70, the step would
    // pass 74 and the whole stretch would count as one.
    std::size_t count = 0;
    for (std::size_t offset = from; offset < to; ++count) {
        const auto length = declaredLength(text, offset);
        if (!length)
            return 1;
        offset += headerBytes + *length;
        if (offset > to)
            return 1;
    }
    return std::max<std::size_t>(count, 1);
}

// Each record carries its own length and checksum, so the reading goes on past a damaged one
// at the next offset where a record passes them.
Records records(std::string_view text)
{
    Records found;
    // Where the damage being stepped over starts, or `intact`.
    constexpr std::size_t intact = std::numeric_limits<std::size_t>::max();
    std::size_t stretch = intact;
    std::size_t offset = 0;
    while (offset < text.size()) {
        const auto payload = checkedPayload(text, offset);
        if (!payload) {
            if (stretch == intact) {
                stretch = offset;
                found.damageOffset = found.damageOffset.value_or(offset);
            }
            // After a failure each following byte is tried as a record start, since a damaged
            // length may point anywhere. The stretch stays open until a record passes.
            ++offset;
            continue;
        }
        if (stretch != intact) {
            found.skipped += recordsBetween(text, stretch, offset);
            stretch = intact;
        }
        found.payloads.push_back(*payload);
        found.offsets.push_back(offset);
        offset += headerBytes + payload->size();
    }
    // Damage that runs to the end has no intact record to close it. A record torn by a crash
    // declares more bytes than remain, so it counts as one.
    if (stretch != intact)
        found.skipped += recordsBetween(text, stretch, text.size());
    return found;
}

[[noreturn]] void throwErrno(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// Adds the changes to the map, a changed value replacing the one held under its key. Empty changes
// leave an absent map absent, so replay does not turn "no map" into an empty one.
template <typename Map>
void merge(std::optional<Map>& into, Map changes)
{
    if (changes.empty())
        return;
    if (!into)
        into.emplace();
    for (auto& [key, value] : changes)
        (*into)[key] = std::move(value);
}

// Applies one entry: the record's plain fields are replaced, while turns, maps and items are
// merged. `index` maps item identifiers to positions in file.items and must match it on entry; it
// is kept in step here for the next entry.
void applyEntry(SessionFile& file, std::map<std::string, std::size_t>& index, SessionJournalEntry entry)
{
    SessionRecord& record = file.record;
    SessionRecord head = std::move(entry.record);
    // An entry's record comes without these collections, so the file's own are carried over before
    // the record is replaced. The entry has no changes for mutations, so those stay as the file
    // had them.
    head.turns = std::move(record.turns);
    head.agentMessageIds = std::move(record.agentMessageIds);
    head.mutations = std::move(record.mutations);
    head.promptReceipts = std::move(record.promptReceipts);
    head.turnInputs = std::move(record.turnInputs);
    record = std::move(head);

    for (auto& turn : entry.turns) {
        auto known = std::find_if(
            record.turns.begin(), record.turns.end(), [&turn](const TurnRecord& held) { return held.id == turn.id; });
        if (known != record.turns.end())
            *known = std::move(turn);
        else
            record.turns.push_back(std::move(turn));
    }
    // A replaced turn keeps its place and a new one goes last, so the surplus is cut from the
    // front: at three over the limit, the first three go.
    if (record.turns.size() > SessionRecord::maxTurns)
        record.turns.erase(record.turns.begin(),
            record.turns.end() - static_cast<std::ptrdiff_t>(SessionRecord::maxTurns));
    merge(record.promptReceipts, std::move(entry.promptReceipts));
    merge(record.agentMessageIds, std::move(entry.agentMessageIds));
    merge(record.turnInputs, std::move(entry.turnInputs));
    // Drops come after the merge, so an input both stored and dropped within one entry ends up
    // gone.
    if (record.turnInputs)
        for (const auto& dropped : entry.droppedTurnInputs)
            record.turnInputs->erase(dropped);

    // Items are replaced in place or appended, never removed, so indexed positions stay valid.
    // With five items held, a new identifier gets position 5, and a later entry with that
    // identifier overwrites position 5.
    for (auto& item : entry.items) {
        if (auto known = index.find(item.id); known != index.end()) {
            file.items[known->second] = std::move(item);
            continue;
        }
        index.emplace(item.id, file.items.size());
        file.items.push_back(std::move(item));
    }
}

} // namespace

// These names are the stored form of an entry. Journals already on disk use them, and an entry
// that no longer decodes is skipped at replay.
void mapping(Foundation::FieldIO& io, SessionJournalEntry& entry)
{
    io.required("record", entry.record);
    io.required("items", entry.items);
    io.required("turns", entry.turns);
    io.required("promptReceipts", entry.promptReceipts);
    io.required("turnInputs", entry.turnInputs);
    io.required("droppedTurnInputs", entry.droppedTurnInputs);
    io.required("agentMessageIds", entry.agentMessageIds);
}

// Clears the same fields that applyEntry carries over from the file, so a value left in one of
// them would be lost at replay. A field that starts to travel as changes needs handling in both.
SessionRecord journalRecordHead(SessionRecord record)
{
    record.turns.clear();
    record.agentMessageIds.reset();
    record.mutations.reset();
    record.promptReceipts.reset();
    record.turnInputs.reset();
    return record;
}

void applyJournalEntries(SessionFile& file, std::vector<SessionJournalEntry> entries)
{
    if (entries.empty())
        return;
    // As the session's own index: a later item with the same identifier is the one replaced.
    std::map<std::string, std::size_t> index;
    for (std::size_t position = 0; position < file.items.size(); ++position)
        index[file.items[position].id] = position;
    // One index serves all entries, so an item added by one can be replaced by the next.
    for (auto& entry : entries)
        applyEntry(file, index, std::move(entry));
}

std::filesystem::path sessionJournalPath(const std::filesystem::path& directory, std::string_view sessionId)
{
    // The session file's name always ends in ".json", so only that part is replaced: "a.b" gives
    // "a.b.json" and then "a.b.journal".
    return sessionFilePath(directory, sessionId).replace_extension(".journal");
}

std::string sessionFileDigest(std::string_view text)
{
    // Taken over the exact text, so even a change of spacing makes a different file to the
    // journal.
    return Foundation::hexText(Platform::sha256(bytesOf(text)));
}

JournalReplay replayJournal(std::string_view journalText, std::string_view digest)
{
    const Records found = records(journalText);
    JournalReplay replay{{}, found.damageOffset, found.skipped};
    bool continues = false;
    for (std::size_t index = 0; index < found.payloads.size(); ++index) {
        const std::string_view payload = found.payloads[index];
        if (payload.front() == markTag) {
            // Once the digest has been named, a later mark for another file does not stop the
            // replay. With marks A and B and entries 1 between them and 2 after B, file A gets 1
            // and 2, file B only 2.
            continues = continues || payload.substr(1) == digest;
            continue;
        }
        if (!continues || payload.front() != entryTag)
            continue;
        // An entry that passes its checksum but does not decode counts as damage too, and the
        // earlier offset wins: with 200 from the scan and such an entry at 90, damageOffset
        // becomes 90. Entries before the matching mark are not decoded, so they cannot add to it.
        try {
            replay.entries.push_back(Foundation::decodeJSON<SessionJournalEntry>(payload.substr(1), Foundation::DateForm::ISO8601));
        } catch (const Foundation::DecodeError&) {
            // Written by a program that changed the entry's form: the entries after it still apply.
            replay.damageOffset = std::min(replay.damageOffset.value_or(found.offsets[index]), found.offsets[index]);
            ++replay.skipped;
        }
    }
    return replay;
}

std::vector<SessionJournalEntry> journalEntriesAfter(std::string_view journalText, std::string_view digest)
{
    return replayJournal(journalText, digest).entries;
}

std::optional<SessionFile> readSessionFile(const std::filesystem::path& path)
{
    const auto text = Support::readStateFileText(path);
    if (!text)
        return std::nullopt;
    SessionFile file;
    try {
        file = Support::sharedJSONDecode<SessionFile>(*text);
    } catch (const Foundation::DecodeError& error) {
        Support::logDecodeFailure(path, error);
        return std::nullopt;
    }
    auto journalPath = path;
    journalPath.replace_extension(".journal");
    // The digest is of the text as read, not of the decoded file encoded again, which could differ
    // in its bytes.
    if (const auto journal = Support::readStateFileText(journalPath))
        applyJournalEntries(file, journalEntriesAfter(*journal, sessionFileDigest(*text)));
    return file;
}

namespace {

// A session file that does not read goes aside with its journal, which continues nothing else.
void setSessionAside(const std::filesystem::path& path, const std::filesystem::path& journalPath, const std::string& problem)
{
    Platform::setFileAside(path, problem, Support::appLogger());
    std::error_code error;
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // present. With the error code, a failed lookup reads as no journal instead of throwing.
    if (std::filesystem::exists(std::filesystem::symlink_status(journalPath, error)))
        Platform::setFileAside(journalPath, "Kept the journal of " + path.filename().string(), Support::appLogger());
}

} // namespace

std::optional<SessionFile> loadSessionFile(const std::filesystem::path& path)
{
    auto journalPath = path;
    journalPath.replace_extension(".journal");
    const std::string name = path.filename().string();
    std::optional<std::string> text;
    try {
        text = Platform::readExistingFile(path);
    } catch (const std::system_error& error) {
        setSessionAside(path, journalPath, "Failed to read " + name + ": " + error.what());
        return std::nullopt;
    }
    if (!text)
        return std::nullopt;
    SessionFile file;
    try {
        file = Support::sharedJSONDecode<SessionFile>(*text);
    } catch (const Foundation::DecodeError& error) {
        setSessionAside(path, journalPath, "Failed to decode " + name + ": " + error.what());
        return std::nullopt;
    }
    const std::string journalName = journalPath.filename().string();
    std::optional<std::string> journal;
    try {
        journal = Platform::readExistingFile(journalPath);
    } catch (const std::system_error& error) {
        Platform::setFileAside(journalPath,
            "Failed to read " + journalName + ": " + error.what() + "; the session shows its last whole save",
            Support::appLogger());
        return file;
    }
    if (!journal)
        return file;
    JournalReplay replay = replayJournal(*journal, sessionFileDigest(*text));
    // Counted before the entries are moved away, for the message below.
    const std::size_t replayed = replay.entries.size();
    applyJournalEntries(file, std::move(replay.entries));
    // With no damage the file's text stays as it was, so the journal still names its digest and
    // can remain in place.
    if (!replay.damageOffset)
        return file;
    // The intact records reach the file before the journal goes: a crash in between loses none.
    try {
        writeSessionFileText(path, Support::sharedJSONEncode(file));
    } catch (const std::exception& error) {
        Support::appLogger().error("Failed to write " + name + ": " + error.what());
    }
    Platform::setFileAside(journalPath,
        "The journal " + journalName + " fails its checks at byte " + std::to_string(*replay.damageOffset)
            + "; records skipped: " + std::to_string(replay.skipped) + "; entries replayed: " + std::to_string(replayed),
        Support::appLogger());
    Platform::removeOlderCopiesAside(journalPath, keptJournalCopies);
    return file;
}

// The journal

SessionJournal::SessionJournal(std::filesystem::path path, Platform::UniqueFd file)
    : path_(std::move(path))
    , file_(std::move(file))
{
}

// The text is the mark followed by the tail, so the tail's entries continue the named file. They
// also become sinceMark_, ready to be carried into the next compaction.
SessionJournal SessionJournal::start(std::filesystem::path path, std::string_view digest, std::string_view tail)
{
    const std::string text = markRecord(digest) + std::string(tail);
    Support::writePrivateFileAtomically(path, text);
    // Opened after the replacement, so the descriptor belongs to the new journal and not to the
    // one it replaced. O_APPEND puts each write after the tail.
    Platform::UniqueFd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (!file)
        throwErrno("Cannot open " + path.string());
    SessionJournal journal(std::move(path), std::move(file));
    journal.sinceMark_ = tail;
    journal.size_ = text.size();
    return journal;
}

void SessionJournal::mark(std::string_view digest)
{
    write(markRecord(digest));
    // Earlier records are already part of the file this mark names, so a compaction for it need
    // not keep them. When the write throws, they stay.
    sinceMark_.clear();
}

void SessionJournal::append(const SessionJournalEntry& entry)
{
    const std::string record
        = framed(std::string(1, entryTag) + Foundation::encodeJSONText(entry, Foundation::DateForm::ISO8601));
    write(record);
    if (::fdatasync(file_.get()) != 0) {
        // A failed flush leaves it unknown what reached the disk, so later writes are refused as
        // after a failed write.
        broken_ = true;
        throwErrno("Cannot flush " + path_.string());
    }
    // Added only once flushed, so a compaction carries over only entries whose append succeeded.
    sinceMark_ += record;
}

// Pass the digest given to the last mark, since sinceMark_ holds what followed it. start copies
// the tail before the assignment replaces this object, and the assignment also clears broken_.
// When start throws, this object keeps its state.
void SessionJournal::compact(std::string_view digest)
{
    *this = start(path_, digest, sinceMark_);
}

void SessionJournal::write(std::string_view bytes)
{
    if (broken_)
        throw std::system_error(std::make_error_code(std::errc::io_error), "Journal ended by a failed write: " + path_.string());
    // The system may take only part of the bytes, so the rest is offered again; a call interrupted
    // by a signal before writing anything is simply repeated.
    while (!bytes.empty()) {
        const ssize_t count = ::write(file_.get(), bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            broken_ = true;
            throwErrno("Cannot write " + path_.string());
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
        // Counted per piece, so size_ includes the part of a torn record that was written before a
        // failure.
        size_ += static_cast<std::size_t>(count);
    }
}

} // namespace Ambrel::Store
