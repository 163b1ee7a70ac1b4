/*
 * Checks what a session reports about its work: the file changes of a turn, the context usage it
 * stores and the fingerprint of a prompt. Diffs come either from a turn's two code snapshots or,
 * for an unknown turn, from the working tree against HEAD. Usage flows from a reader through the
 * session into its record, and the tests watch both the record and the change announcements.
 * Services are put into the harness before the session is made, since the session is built with
 * them. Tests that run an agent stop it at the end.
 */
#include "Ambrel/Sessions/AgentSession.hpp"
#include "Ambrel/Host/WorkspaceGuide.hpp"
#include "Ambrel/Schedule/LogContextUsageReader.hpp"
#include "Ambrel/Store/CodeHistory.hpp"
#include "Ambrel/Sessions/RequestFingerprint.hpp"

#include "ManualWaitClock.hpp"
#include "TurnHarness.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace AgentSessionDiffsTests {

using namespace SessionTestSupport;
using AmbrelProtocol::ContextUsage;

namespace {

// A usage reader that answers what the test sets and counts its readings.
class FakeUsageReader : public Ambrel::Schedule::ContextUsageReader {
public:
    std::optional<ContextUsage> claudeContextUsage(
        const std::string& sessionId, const std::optional<std::string>& model) override
    {
        ++readings;
        // Noted as id and model, with "-" for no model, so a test can compare the whole question
        // as one string.
        asked.push_back(sessionId + " " + model.value_or("-"));
        return usage;
    }
    std::optional<ContextUsage> codexContextUsage(const std::string& sessionId) override
    {
        ++readings;
        asked.push_back(sessionId);
        return usage;
    }

    // Left empty, the reader still counts its readings but has nothing to store.
    std::optional<ContextUsage> usage;
    int readings = 0;
    std::vector<std::string> asked;
};

std::vector<AmbrelProtocol::FileDiff> diffOf(TurnHarness& harness, const std::shared_ptr<AgentSession>& session,
    std::string turnId)
{
    // Runs on the session's strand because it uses the session's state; waiting through the
    // harness is what keeps the context moving until the diff is ready.
    auto done = asio::co_spawn(session->strand(), session->turnDiff(std::move(turnId)), asio::use_future);
    return harness.waitFor(done);
}

std::size_t changeAnnouncements(TurnHarness& harness)
{
    std::size_t count = 0;
    // Draining empties the output, so each call counts what was announced since the last drain.
    // Calling it twice in a row gives zero the second time.
    for (const auto& output : harness.drain())
        count += std::holds_alternative<SessionOutput::Changed>(output.value) ? 1 : 0;
    return count;
}

TEST(AgentSessionDiffs, AnUnknownTurnDiffsTheWorkingTreeAgainstHead)
{
    TurnHarness harness;
    harness.git.write("a.txt", "one\n");
    // The author is given on the command line, so the commit also works on a machine where git has
    // no identity set.
    harness.git.shell("git init -q && git add -A && git -c user.name=T -c user.email=t@example.com commit -qm init");
    harness.git.write("a.txt", "two\n");
    std::string big;
    // Makes at least 250,000 bytes, enough for the patch to pass the size limit. The file is never
    // committed, so it must be reported as added.
    for (int line = 0; big.size() < 250'000; ++line)
        big += "line " + std::to_string(line) + "\n";
    harness.git.write("big.txt", big);
    const auto session = harness.session();

    const auto diffs = diffOf(harness, session, "no-such-turn");
    ASSERT_EQ(diffs.size(), 2u);
    EXPECT_EQ(diffs[0].path, "a.txt");
    EXPECT_NE(diffs[0].patch.find("+two"), std::string::npos);
    EXPECT_FALSE(diffs[0].truncated);
    EXPECT_EQ(diffs[1].path, "big.txt");
    EXPECT_EQ(diffs[1].change, AmbrelProtocol::DiffStat::Change::Added);
    EXPECT_TRUE(diffs[1].truncated);
    EXPECT_LE(diffs[1].patch.size(), AmbrelProtocol::FileDiff::maxPatchBytes);
    // The patch must be cut close to the limit and not far below it. These lines are much shorter
    // than 100 bytes, so a cut at a whole line still passes.
    EXPECT_GT(diffs[1].patch.size(), AmbrelProtocol::FileDiff::maxPatchBytes - 100);
}

TEST(AgentSessionDiffs, ATurnsDiffComesFromItsSnapshots)
{
    TurnHarness harness;
    harness.git.write("a.txt", "one\n");
    const auto session = harness.session();
    // The scripted agent writes a.txt during the turn, between the snapshots taken at its start
    // and end.
    EXPECT_EQ(harness.submit(session, "script:edit a.txt two"), "");
    harness.waitForTurnEnd(session, 1);
    const std::string turnId = harness.onStrand(*session, [&] { return session->record().turns.back().id; });
    const auto diffs = diffOf(harness, session, turnId);
    ASSERT_EQ(diffs.size(), 1u);
    EXPECT_EQ(diffs[0].path, "a.txt");
    EXPECT_NE(diffs[0].patch.find("+two"), std::string::npos);
    harness.stop(harness.onStrand(*session, [&] { return session->agent(); }));
}

// The guide may be written while a turn runs, by the making of another session of the workspace.
TEST(AgentSessionDiffs, AWorkspaceGuideThisApplicationWroteIsNoChangeOfTheTurn)
{
    TurnHarness harness;
    const auto root = harness.git.root();
    harness.git.write("a.txt", "one\n");
    const auto snapshot = [&] {
        auto done = asio::co_spawn(harness.context, Ambrel::Store::takeCodeSnapshot(root, true), asio::use_future);
        return harness.waitFor(done);
    };
    // Three states are kept: before the guide, with the application's guide and a changed a.txt,
    // and with someone's own CLAUDE.md. The two turns below share the first as their start and
    // differ in their end.
    const auto start = snapshot();
    Ambrel::Host::refreshWorkspaceGuide(root);
    harness.git.write("a.txt", "two\n");
    const auto guided = snapshot();
    harness.git.write("CLAUDE.md", "# Our rules\n");
    const auto edited = snapshot();
    // Puts the application's own text back on disk for the first question; the edited text returns
    // before the second.
    harness.git.write("CLAUDE.md", std::string(Ambrel::Host::workspaceGuideText));
    // A snapshot may be missing, and a turn record without one would not test the comparison.
    ASSERT_TRUE(start && guided && edited);
    auto file = newFile();
    const auto now = Foundation::Date::now();
    file.record.turns = {Ambrel::Store::TurnRecord{"t-guide", start, guided, now, now},
        Ambrel::Store::TurnRecord{"t-edited", start, edited, now, now}};
    const auto session = harness.session(std::move(file));
    const auto paths = [&](const std::string& turnId) {
        std::vector<std::string> found;
        for (const auto& diff : diffOf(harness, session, turnId))
            found.push_back(diff.path);
        return found;
    };
    EXPECT_EQ(paths("t-guide"), std::vector<std::string>{"a.txt"});

    // A guide someone edited is a change like any other.
    harness.git.write("CLAUDE.md", "# Our rules\n");
    // The file's own name sorts first because capital letters come before small ones.
    EXPECT_EQ(paths("t-edited"), (std::vector<std::string>{"CLAUDE.md", "a.txt"}));
}

TEST(AgentSessionDiffs, UsageIsStoredOnlyWhenItChangesAndItsWindowNeverShrinks)
{
    TurnHarness harness;
    auto reader = std::make_shared<FakeUsageReader>();
    harness.services.usage = reader;
    // Captured by reference, so changing it later in the test changes what the running session is
    // told.
    bool local = true;
    harness.services.catalog.localExecutionAllowed = [&local] { return local; };
    auto file = emptyFile();
    file.record.modelId = "opus";
    const auto session = harness.make(file, project(harness.git.root().string()), harness.nativeAgent("claude"));
    const auto refresh = [&] { harness.onStrand(*session, [&] { session->refreshContextUsage(); }); };
    const auto stored = [&] { return harness.onStrand(*session, [&] { return session->record().context; }); };

    reader->usage = ContextUsage{1000, 200'000, Foundation::Date{10}};
    refresh();
    EXPECT_EQ(stored(), reader->usage);
    EXPECT_EQ(reader->asked, std::vector<std::string>{"acp-1 opus"});
    EXPECT_EQ(changeAnnouncements(harness), 1u);
    // Kept to show that an unchanged reading does not even touch the session's own time of change.
    const auto updatedAt = harness.onStrand(*session, [&] { return session->record().updatedAt; });

    // The same figures, also at another time, change nothing.
    reader->usage = ContextUsage{1000, 200'000, Foundation::Date{99}};
    refresh();
    // The reader now says 99, but the stored date stays 10: a new date alone is no new usage.
    EXPECT_EQ(stored()->updatedAt, Foundation::Date{10});
    EXPECT_EQ(changeAnnouncements(harness), 0u);
    EXPECT_EQ(harness.onStrand(*session, [&] { return session->record().updatedAt; }), updatedAt);

    // More tokens used but a smaller window: the record takes 1500 and the date 20 and keeps the
    // window at 200,000. The change in use is still announced.
    reader->usage = ContextUsage{1500, 100'000, Foundation::Date{20}};
    refresh();
    EXPECT_EQ(stored(), (ContextUsage{1500, 200'000, Foundation::Date{20}}));
    EXPECT_EQ(changeAnnouncements(harness), 1u);

    // A computer that does not run agents itself reads nothing.
    local = false;
    reader->usage = ContextUsage{9, 9, Foundation::Date{30}};
    refresh();
    // Three refreshes have read so far. The fourth stops before it asks the reader, so the count
    // stays and the figures of 9 are never seen.
    EXPECT_EQ(reader->readings, 3);
    EXPECT_EQ(stored()->used, 1500);
}

TEST(AgentSessionDiffs, ATurnStoresTheUsageOfClaudesTranscript)
{
    TurnHarness harness;
    TestSupport::TemporaryFolder home;
    const auto transcript = home.path() / ".claude/projects/-work-p/s-1.jsonl";
    std::filesystem::create_directories(transcript.parent_path());
    // The pieces join into one JSON line, as the transcript holds one record per line.
    std::ofstream(transcript) << R"({"type":"assistant","timestamp":"2025-09-14T10:11:12.345Z","message":{"usage":)"
                                 R"({"input_tokens":120,"cache_creation_input_tokens":30,"cache_read_input_tokens":700,)"
                                 R"("output_tokens":15}}})"
                              << "\n";
    harness.services.usage = std::make_shared<Ambrel::Schedule::LogContextUsageReader>(home.path());
    const auto session = harness.session();
    EXPECT_EQ(harness.submit(session, "script:reply done"), "");
    harness.waitForTurnEnd(session, 1);
    // The use is the sum of the four counts, 120 + 30 + 700 + 15 = 865, and the record's date
    // drops the fraction of a second.
    EXPECT_EQ(harness.onStrand(*session, [&] { return session->record().context; }),
        (ContextUsage{865, 200'000, *Foundation::Date::fromISO8601("2025-09-14T10:11:12Z")}));
    harness.stop(harness.onStrand(*session, [&] { return session->agent(); }));
}

TEST(AgentSessionDiffs, TheRefresherTicksAtItsIntervalAndOnceAtTheEnd)
{
    TurnHarness harness;
    auto reader = std::make_shared<FakeUsageReader>();
    auto clock = std::make_shared<TestSupport::ManualWaitClock>();
    harness.services.usage = reader;
    harness.services.waitClock = clock;
    const auto session = harness.session();
    EXPECT_EQ(harness.submit(session, "script:hang"), "");
    // The hanging turn must have begun, so that the refresher is running beside it.
    harness.waitForPrompts(session, 1);
    for (int tick = 1; tick <= 2; ++tick) {
        // The clock moves only once a wait is pending, and the reading is awaited before the next
        // step; otherwise one advance could pass before the refresher waits again.
        harness.run(clock->advanceWhenPending(std::chrono::seconds(12)));
        harness.waitUntil(session, [&] { return reader->readings == tick; });
    }
    harness.cancelFromAgent(session);
    harness.waitForTurnEnd(session, 1);
    // The turn's end reads once, and the refresher once more as it ends.
    harness.waitUntil(session, [&] { return reader->readings == 4; });
    // No wait is left over, so the refresher has ended and cannot read again later.
    EXPECT_TRUE(clock->pendingWaits().empty());
    harness.stop(harness.onStrand(*session, [&] { return session->agent(); }));
}

// The digest as python3 and sha256sum make it, from the same value written as plain JSON.
std::string referenceFingerprint(const TestSupport::TemporaryFolder& folder, const nlohmann::json& value)
{
    const auto input = folder.path() / "prompt.json";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // python3 reads it.
    std::ofstream(input) << value.dump();
    // The canonical form has sorted keys, no spaces and unescaped non-ASCII text, with slashes
    // escaped: a/b.png is hashed as a\/b.png. The many backslashes here are used up by the C++ and
    // Python string rules in turn.
    const std::string command = "/usr/bin/python3 -c 'import json,sys; v=json.load(open(sys.argv[1])); "
                                "sys.stdout.buffer.write(json.dumps(v, sort_keys=True, separators=(\",\",\":\"), "
                                "ensure_ascii=False).replace(\"/\", \"\\\\/\").encode())' '"
        + input.string() + "' | sha256sum";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    // Room for 64 hex digits and a closing zero. The file name that sha256sum prints after them is
    // not read, and a shorter output gives an empty string, which fails the comparison.
    char digest[65] = {};
    if (!pipe || fread(digest, 1, 64, pipe.get()) != 64)
        return "";
    return digest;
}

TEST(AgentSessionDiffs, APromptsFingerprintMatchesAnIndependentDigest)
{
    TestSupport::TemporaryFolder folder;
    AmbrelProtocol::PromptInput input;
    // Holds a slash, quotes and non-ASCII letters, the characters on which two JSON writers may
    // differ.
    input.text = "Fix src/main.cpp \u00fcber \u65e5\u672c \"quoted\"";
    input.images = {{"image/png", "iVBO+/==", "a/b.png"}};
    input.references = {{"Notes", "ambrel://prompt/1", "Be brief"}, {"Plain", std::nullopt, "text"}};
    input.files = std::vector<AmbrelProtocol::PromptInput::FileMention>{{"/p/src", "src", true}};
    // Written by hand rather than made from the input, so the two digests do not share an encoder.
    // The second reference has no uri key at all, because an absent value must be left out and not
    // written as null.
    const nlohmann::json plain = {
        {"text", input.text},
        {"images", {{{"mimeType", "image/png"}, {"data", "iVBO+/=="}, {"name", "a/b.png"}}}},
        {"references",
            {{{"title", "Notes"}, {"uri", "ambrel://prompt/1"}, {"text", "Be brief"}},
                {{"title", "Plain"}, {"text", "text"}}}},
        {"files", {{{"path", "/p/src"}, {"name", "src"}, {"isDirectory", true}}}},
    };
    const std::string fingerprint = Ambrel::Sessions::promptFingerprint(input);
    EXPECT_EQ(fingerprint.size(), 64u);
    EXPECT_EQ(fingerprint, referenceFingerprint(folder, plain));
    // One image byte apart gives another fingerprint.
    input.images[0].data = "iVBO+/=A";
    EXPECT_NE(Ambrel::Sessions::promptFingerprint(input), fingerprint);
}

} // namespace

} // namespace AgentSessionDiffsTests
