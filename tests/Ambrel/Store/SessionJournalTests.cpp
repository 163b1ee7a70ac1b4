/*
 * Exercises the journal kept beside a session file, which holds the changes made since a whole
 * save. Its marks carry the digest of a session file's text, and its entries carry changes;
 * reading a session finds the mark that fits the file and applies the entries after it. The tests
 * write a base file, start a journal on its digest, append two hand-made entries and compare what
 * loads with a result worked out separately, before and after bytes on disk are cut or flipped.
 * readSessionFile leaves damaged files where they are, while loadSessionFile renames them aside
 * and writes surviving entries into the session file.
 */
#include "Ambrel/Store/SessionJournal.hpp"

#include "Ambrel/Support/SharedJSON.hpp"
#include "StateFileDamage.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace SessionJournalTests {

using Ambrel::Store::SessionFile;
using Ambrel::Store::SessionJournal;
using Ambrel::Store::SessionJournalEntry;
using AmbrelProtocol::TimelineBody;
using AmbrelProtocol::TimelineItem;

namespace {

constexpr const char* sessionId = "0b6c2f5e-1d3a-4c7b-8e9f-2a3b4c5d6e7f";

TimelineItem agentItem(std::string id, std::string text, std::int64_t rev)
{
    return {std::move(id), rev, "turn-1", Foundation::Date{1'700'000'000}, {TimelineBody::Agent{std::move(text)}}};
}

// The record stands at rev 4, the highest item revision, and twoEntries goes on from there with 5,
// 6 and 7. The one turn, receipt and turn input give the entries something to add to or drop.
SessionFile baseFile()
{
    SessionFile file;
    file.record.id = sessionId;
    file.record.projectId = "p";
    file.record.agentId = "claude";
    file.record.title = "Project";
    file.record.rev = 4;
    file.record.turns = {{"turn-1", std::nullopt, std::nullopt, Foundation::Date{1'700'000'000}, std::nullopt}};
    file.record.promptReceipts = std::map<std::string, std::string>{{"op-1", "f-1"}};
    file.record.turnInputs = std::map<std::string, AmbrelProtocol::PromptInput>{{"turn-1", {"first", {}, {}, {}}}};
    file.items = {agentItem("a", "one", 2), agentItem("b", "two", 4)};
    return file;
}

// The file as a whole save would write it after `entries`, worked out by hand.
struct Journaled {
    SessionFile expected;
    std::vector<SessionJournalEntry> entries;
};

// Builds the result and the entries side by side: a change goes into expected first, and the entry
// is then filled from it. An entry holds only what changed, so item a appears in neither. Items
// are matched by id: b at revision 5 takes the place of the old b, while c is new and goes to the
// end.
Journaled twoEntries()
{
    Journaled journaled{baseFile(), {}};
    SessionFile& expected = journaled.expected;

    SessionJournalEntry first;
    expected.record.rev = 6;
    expected.record.title = "Renamed";
    expected.record.turns.push_back({"turn-2", std::nullopt, std::nullopt, Foundation::Date{1'700'000'100}, std::nullopt});
    (*expected.record.promptReceipts)["op-2"] = "f-2";
    (*expected.record.turnInputs)["turn-2"] = {"second", {}, {}, {}};
    // A map of new inputs cannot express a removal, so the entry names this turn in
    // droppedTurnInputs.
    expected.record.turnInputs->erase("turn-1");
    expected.items[1] = agentItem("b", "two, longer", 5);
    expected.items.push_back(agentItem("c", "three", 6));
    // Must follow the changes to expected.record: rev 6 and the new title travel in this head and
    // in no other field of the entry.
    first.record = Ambrel::Store::journalRecordHead(expected.record);
    first.items = {expected.items[1], expected.items[2]};
    first.turns = {expected.record.turns.back()};
    first.promptReceipts = {{"op-2", "f-2"}};
    first.turnInputs = {{"turn-2", {"second", {}, {}, {}}}};
    first.droppedTurnInputs = {"turn-1"};

    SessionJournalEntry second;
    expected.record.rev = 7;
    expected.record.agentMessageIds = std::map<std::string, std::string>{{"c", "message-3"}};
    expected.items[2] = agentItem("c", "three!", 7);
    second.record = Ambrel::Store::journalRecordHead(expected.record);
    second.items = {expected.items[2]};
    second.agentMessageIds = {{"c", "message-3"}};

    journaled.entries = {first, second};
    return journaled;
}

// Returns the exact text written, because the journal's mark needs the digest of those very bytes.
// The write also creates the folder when a test has not.
std::string writeBase(const std::filesystem::path& directory)
{
    const std::string text = Ambrel::Support::sharedJSONEncode(baseFile());
    Ambrel::Store::writeSessionFileText(Ambrel::Store::sessionFilePath(directory, sessionId), text);
    return text;
}

std::optional<SessionFile> load(const std::filesystem::path& directory)
{
    return Ambrel::Store::readSessionFile(Ambrel::Store::sessionFilePath(directory, sessionId));
}

std::string journalText(const std::filesystem::path& directory)
{
    return TestSupport::readFile(Ambrel::Store::sessionJournalPath(directory, sessionId));
}

} // namespace

TEST(SessionJournal, ReplaysOntoItsFileAsTheWholeSaveAndDropsATornTail)
{
    TestSupport::TemporaryFolder folder;
    const auto directory = folder.path();
    const std::string text = writeBase(directory);
    auto journal = SessionJournal::start(Ambrel::Store::sessionJournalPath(directory, sessionId),
        Ambrel::Store::sessionFileDigest(text));
    EXPECT_EQ(load(directory), baseFile()) << "a journal of nothing but its mark";

    const Journaled journaled = twoEntries();
    for (const auto& entry : journaled.entries)
        journal.append(entry);
    EXPECT_EQ(load(directory), journaled.expected);
    EXPECT_EQ(TestSupport::permissionsOf(journal.path()), 0600u);

    const std::string whole = journalText(directory);
    struct Case {
        const char* name;
        std::string journal;
        bool keepsSecond;
    };
    // One flipped bit near the end leaves the record's length right and its content wrong, so only
    // the checksum can tell.
    std::string damaged = whole;
    damaged[damaged.size() - 3] ^= 0x20;
    // Stray bytes after the second entry cost nothing, since both entries are complete before
    // them. A cut or a flipped bit inside the second entry costs that entry alone, and the first
    // is still applied.
    const Case cases[] = {
        {"a record cut after its header", whole + whole.substr(whole.size() - 40, 20), true},
        {"a header cut short", whole + std::string("\x09\x00", 2), true},
        {"the last record cut", whole.substr(0, whole.size() - 5), false},
        {"the last record damaged", damaged, false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::ofstream(journal.path(), std::ios::binary | std::ios::trunc) << testCase.journal;
        SessionFile expected = journaled.expected;
        if (!testCase.keepsSecond) {
            expected = baseFile();
            Ambrel::Store::applyJournalEntries(expected, {journaled.entries[0]});
        }
        EXPECT_EQ(load(directory), expected);
    }
}

TEST(SessionJournal, ContinuesOnlyTheFilesItMarks)
{
    TestSupport::TemporaryFolder folder;
    const auto directory = folder.path();
    const std::string text = writeBase(directory);
    const auto path = Ambrel::Store::sessionJournalPath(directory, sessionId);
    auto journal = SessionJournal::start(path, Ambrel::Store::sessionFileDigest(text));
    const Journaled journaled = twoEntries();
    journal.append(journaled.entries[0]);

    // A whole save in flight: its mark, then an entry written while it writes.
    SessionFile saved = baseFile();
    Ambrel::Store::applyJournalEntries(saved, {journaled.entries[0]});
    const std::string savedText = Ambrel::Support::sharedJSONEncode(saved);
    // The mark goes in before the new file is written, so the journal reads: base mark, entry 1,
    // save mark, entry 2. If the program stops before the file is replaced, the old file still
    // takes both entries. Afterwards the new file takes entry 2 alone, as it already contains
    // entry 1. Without the mark, the new file would match nothing in the journal and entry 2 would
    // be lost on reading.
    journal.mark(Ambrel::Store::sessionFileDigest(savedText));
    journal.append(journaled.entries[1]);
    EXPECT_EQ(load(directory), journaled.expected) << "the old file takes every entry, the mark skipped";

    Ambrel::Store::writeSessionFileText(Ambrel::Store::sessionFilePath(directory, sessionId), savedText);
    EXPECT_EQ(load(directory), journaled.expected) << "the new file takes what follows its mark";
    // Drops what comes before the saved file's mark. This has to wait until the new file is in
    // place, because the old file still needs entry 1.
    journal.compact(Ambrel::Store::sessionFileDigest(savedText));
    EXPECT_EQ(load(directory), journaled.expected);
    EXPECT_LT(journalText(directory).size(), savedText.size() / 2) << "folded: only the last entry stays";

    // A file written since that the journal never names, such as one of an older program.
    const std::string newer = Ambrel::Support::sharedJSONEncode(baseFile()) + "\n";
    // The digest covers the raw text, so the added newline alone makes it differ from every marked
    // one. The journal is then passed over, as its entries continue other content.
    Ambrel::Store::writeSessionFileText(Ambrel::Store::sessionFilePath(directory, sessionId), newer);
    EXPECT_EQ(load(directory), baseFile());
}

TEST(SessionJournal, FilesOfEarlierProgramsLoadUnchanged)
{
    for (const char* name : {"session-every-field.json", "session-empty-maps.json", "session-unknown-keys.json"}) {
        SCOPED_TRACE(name);
        const auto fixture = TestSupport::fixturePath(std::string("sessions/") + name);
        TestSupport::TemporaryFolder folder;
        const auto copy = folder.path() / fixture.filename();
        std::filesystem::copy_file(fixture, copy);
        const auto loaded = Ambrel::Store::readSessionFile(copy);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(*loaded, Ambrel::Support::sharedJSONDecode<SessionFile>(TestSupport::readFile(fixture)));
    }
    TestSupport::TemporaryFolder folder;
    // A missing file and one that does not parse both give nullopt; neither throws.
    EXPECT_FALSE(Ambrel::Store::readSessionFile(folder.path() / "missing.json"));
    std::ofstream(folder.path() / "broken.json") << "{";
    EXPECT_FALSE(Ambrel::Store::readSessionFile(folder.path() / "broken.json"));
}

TEST(SessionJournal, ADamagedJournalIsKeptAsideAndItsIntactEntriesReachTheFile)
{
    using Ambrel::Store::loadSessionFile;
    for (const auto& damage : StateFileDamage::damages()) {
        SCOPED_TRACE(damage.name);
        TestSupport::TemporaryFolder folder;
        StateFileDamage::LogCapture log(folder.path() / "log");
        const auto directory = folder.path() / "sessions";
        const auto file = Ambrel::Store::sessionFilePath(directory, sessionId);
        const auto path = Ambrel::Store::sessionJournalPath(directory, sessionId);
        const Journaled journaled = twoEntries();
        std::string whole;
        std::size_t secondEntry = 0;
        {
            // writeBase runs as an argument and so before start, which means the session file and
            // its folder exist when the journal is created. The inner scope ends the journal
            // object before its file is damaged.
            auto journal = SessionJournal::start(path, Ambrel::Store::sessionFileDigest(writeBase(directory)));
            journal.append(journaled.entries[0]);
            // The size after the first append is the offset at which the second entry starts.
            secondEntry = journalText(directory).size();
            journal.append(journaled.entries[1]);
            whole = journalText(directory);
        }
        // The '"' of the second entry's first key: after its header, its tag and '{'.
        const std::size_t at = secondEntry + 12 + 2;
        // Pins the layout behind the offset: 12 header bytes, one tag byte, then '{'. If the
        // layout changes, the test stops here instead of damaging some other byte.
        ASSERT_EQ(whole[at], '"');

        std::optional<SessionFile> loaded;
        {
            const StateFileDamage::AsDamaged damaged(damage, path, whole, at);
            loaded = loadSessionFile(file);
        }
        // Nothing of a journal that does not read; otherwise every entry before the damage.
        SessionFile expected = baseFile();
        if (damage.damaged)
            Ambrel::Store::applyJournalEntries(expected, {journaled.entries[0]});
        EXPECT_EQ(loaded, expected);
        StateFileDamage::expectKeptAside(path, damage.text(whole, at), log.text(), {"two, longer", "three"});
        EXPECT_FALSE(std::filesystem::exists(path));

        // The session's next write starts a journal of its own beside the kept one.
        SessionJournal::start(path, Ambrel::Store::sessionFileDigest(TestSupport::readFile(file)));
        // The new mark was made from the file's present text, not from the base text: where the
        // first entry survived, loading has written it into the file, and the old digest would no
        // longer match.
        EXPECT_EQ(load(directory), expected);
        EXPECT_EQ(loadSessionFile(file), expected);
        StateFileDamage::expectKeptAside(path, damage.text(whole, at), log.text());
    }
}

TEST(SessionJournal, ADamagedRecordCostsOnlyItselfAndEveryLaterIntactRecordIsReplayed)
{
    using Ambrel::Store::loadSessionFile;
    struct Case {
        const char* name;
        std::size_t offsetInRecord; // From the start of the first entry's record.
    };
    // Offsets 1 and 6 fall in the header, 14 in the payload. A damaged length no longer tells
    // where the record ends, yet the records after it must still be found.
    const Case cases[] = {
        {"its payload", 12 + 2},
        {"its checksum", 6},
        {"its length", 1},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TestSupport::TemporaryFolder folder;
        StateFileDamage::LogCapture log(folder.path() / "log");
        const auto directory = folder.path() / "sessions";
        const auto file = Ambrel::Store::sessionFilePath(directory, sessionId);
        const auto path = Ambrel::Store::sessionJournalPath(directory, sessionId);
        const Journaled journaled = twoEntries();
        std::size_t firstEntry = 0;
        {
            auto journal = SessionJournal::start(path, Ambrel::Store::sessionFileDigest(writeBase(directory)));
            firstEntry = journalText(directory).size();
            // The journal holds entries 1, 2, 1, 2 and only the first record is damaged, so the
            // other three must be replayed in their order.
            journal.append(journaled.entries[0]);
            journal.append(journaled.entries[1]);
            journal.append(journaled.entries[0]);
            journal.append(journaled.entries[1]);
        }
        std::string damaged = journalText(directory);
        damaged[firstEntry + row.offsetInRecord] ^= 0x40;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
        // Older copies of this session's damaged journals, one of another session.
        for (const char* stamp : {"20200101T000000Z", "20200102T000000Z", "20200103T000000Z"})
            std::ofstream(directory / (path.filename().string() + ".corrupt-" + stamp)) << "old";
        std::ofstream(directory / ("other.journal.corrupt-20200101T000000Z")) << "other";

        SessionFile expected = baseFile();
        Ambrel::Store::applyJournalEntries(expected, {journaled.entries[1], journaled.entries[0], journaled.entries[1]});
        // This load leaves the damaged journal in place. loadSessionFile then saves the result and
        // renames the journal, so the load after it gets the same session from the file alone.
        EXPECT_EQ(load(directory), expected);
        EXPECT_EQ(loadSessionFile(file), expected);
        EXPECT_EQ(load(directory), expected) << "the file holds every intact entry once the journal is aside";

        const std::string text = log.text();
        // The reported byte is the start of the damaged record, the same in all three cases
        // whichever byte in it was hit.
        EXPECT_NE(text.find("fails its checks at byte " + std::to_string(firstEntry)
                      + "; records skipped: 1; entries replayed: 3; renamed it to "),
            std::string::npos)
            << text;
        auto kept = StateFileDamage::namesStartingWith(directory, path.filename().string() + ".corrupt-");
        std::ranges::sort(kept);
        // Three old copies and the new one make four, and the oldest is removed. The stamps sort
        // as text in time order, so the first name left is the second-oldest copy and the last is
        // the one just made. The other session's copy is as old as the removed one but stays,
        // because its name begins differently.
        ASSERT_EQ(kept.size(), 3u);
        EXPECT_EQ(kept[0], path.filename().string() + ".corrupt-20200102T000000Z");
        EXPECT_EQ(TestSupport::readFile(directory / kept[2]), damaged);
        EXPECT_TRUE(std::filesystem::exists(directory / "other.journal.corrupt-20200101T000000Z"));
    }
}

TEST(SessionJournal, ReplaysPastADamagedRecordInTheReplayOfAnyReader)
{
    const Journaled journaled = twoEntries();
    TestSupport::TemporaryFolder folder;
    const auto directory = folder.path();
    const std::string text = writeBase(directory);
    std::size_t firstEntry = 0;
    {
        auto journal = SessionJournal::start(Ambrel::Store::sessionJournalPath(directory, sessionId),
            Ambrel::Store::sessionFileDigest(text));
        firstEntry = journalText(directory).size();
        journal.append(journaled.entries[0]);
        journal.append(journaled.entries[1]);
    }
    std::string damaged = journalText(directory);
    // Two damaged records in a row, then nothing: both are counted.
    damaged[damaged.size() - 2] ^= 0x01;
    // Byte 20 lies past the 12-byte header, so this hits the first entry's payload; the flip above
    // hits the end of the second.
    damaged[firstEntry + 20] ^= 0x01;
    const auto replay = Ambrel::Store::replayJournal(damaged, Ambrel::Store::sessionFileDigest(text));
    EXPECT_TRUE(replay.entries.empty());
    // The offset is the start of the first damaged record, not the flipped byte 20 further on.
    EXPECT_EQ(replay.damageOffset, firstEntry);
    EXPECT_EQ(replay.skipped, 2u);
}

TEST(SessionJournal, ADamagedSessionFileIsKeptAsideWithItsJournal)
{
    using Ambrel::Store::loadSessionFile;
    for (const auto& damage : StateFileDamage::damages()) {
        SCOPED_TRACE(damage.name);
        TestSupport::TemporaryFolder folder;
        StateFileDamage::LogCapture log(folder.path() / "log");
        const auto directory = folder.path() / "sessions";
        const auto file = Ambrel::Store::sessionFilePath(directory, sessionId);
        const auto path = Ambrel::Store::sessionJournalPath(directory, sessionId);
        const std::string text = writeBase(directory);
        // The temporary journal object lives for this statement only. It leaves a mark and one
        // intact entry on disk, which must be kept byte for byte although no session can take them
        // up.
        SessionJournal::start(path, Ambrel::Store::sessionFileDigest(text)).append(twoEntries().entries[0]);
        const std::string journal = journalText(directory);
        // Finds the quote that opens the title, so the damage falls inside the session's content
        // and not at either end of the file.
        const std::size_t at = text.find("\"Project\"");

        std::optional<SessionFile> loaded;
        {
            const StateFileDamage::AsDamaged damaged(damage, file, text, at);
            loaded = loadSessionFile(file);
        }
        EXPECT_FALSE(loaded);
        StateFileDamage::expectKeptAside(file, damage.text(text, at), log.text(), {"Project", "second"});
        // The journal has no damage of its own but goes aside too, since its entries mean nothing
        // without the file its mark names.
        StateFileDamage::expectKeptAside(path, journal, log.text());
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

} // namespace SessionJournalTests
