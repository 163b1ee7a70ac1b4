/*
 * Exercises a session from its file on disk to the outputs it sends: a test builds a SessionFile,
 * lets a SessionHarness make a session from it, acts on that session, then checks its record, its
 * items, the drained outputs or the saved file. Work that touches a session after its load mostly
 * runs through onStrand, since the session's state belongs to its strand, and background work
 * advances only while the harness runs the shared context. Services such as the write function,
 * the save delay and the turn runner are replaced before a session is made, so that it starts with
 * them. Revisions tie the tests together: a changed item takes a new one, and a reload has to
 * begin above those already sent.
 */
#include "Ambrel/Sessions/AgentSession.hpp"

#include "Ambrel/Sessions/SessionGroupLookup.hpp"
#include "Ambrel/Store/AgentSettingsMemory.hpp"
#include "Ambrel/Store/SessionJournal.hpp"
#include "Ambrel/Support/SharedJSON.hpp"
#include "Foundation/Bytes.hpp"
#include "Platform/Image.hpp"
#include "AsyncTestSupport.hpp"
#include "Platform/OneShot.hpp"
#include "SessionTestSupport.hpp"

#include <boost/asio/steady_timer.hpp>

#include <gtest/gtest.h>
#include <vips/vips8>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace AgentSessionTests {

using namespace SessionTestSupport;
using Ambrel::Sessions::AgentSessionTestAccess;
using Ambrel::Sessions::PendingDecision;
using Ambrel::Sessions::ToolCallEnd;
using Ambrel::Store::SessionFile;
using AmbrelProtocol::DecisionState;
using AmbrelProtocol::SessionStatus;
using AmbrelProtocol::TimelineBody;
using AmbrelProtocol::TimelineItem;
using AmbrelProtocol::TimelineOp;
using AmbrelProtocol::ToolState;

namespace {

// The defaults matter to later checks: revision 1 lies below anything a session hands out, so an
// item still at 1 was not touched, and the fixed turn id and date let whole items be compared.
TimelineItem item(std::string id, TimelineBody body, std::int64_t rev = 1)
{
    return TimelineItem{std::move(id), rev, "turn-0", Foundation::Date{1'600'000'000}, std::move(body)};
}

// The timeline id and the tool call id differ: tool("a", ...) is the item "tool-a" for the call
// "a". Approvals name the call id, while upserts, appends and decisions go by the item id.
TimelineItem tool(std::string id, ToolState state)
{
    AmbrelProtocol::ToolCallItem call;
    call.toolCallId = id;
    call.title = "Run";
    call.state = state;
    return item("tool-" + id, {TimelineBody::Tool{call}});
}

// The tool call id links the approval to a tool item, so that a decision on the one can be written
// into the other. The default state is a value-initialized DecisionState, which the tests use as a
// decision still open.
TimelineItem approval(std::string id, std::optional<std::string> toolCallId, DecisionState state = {})
{
    AmbrelProtocol::ApprovalItem approval;
    approval.approvalId = id;
    approval.toolCallId = std::move(toolCallId);
    approval.title = "Run";
    approval.state = std::move(state);
    return item("approval-" + id, {TimelineBody::Approval{approval}});
}

TimelineItem question(std::string id)
{
    AmbrelProtocol::QuestionItem question;
    question.questionId = id;
    question.question = "Which?";
    return item("question-" + id, {TimelineBody::Question{question}});
}

// Throws std::bad_variant_access when the item is no tool call, so a wrong position fails the test
// instead of reading another kind of body. The reference points into the item and lives no longer
// than it.
const AmbrelProtocol::ToolCallItem& toolOf(const TimelineItem& item)
{
    return std::get<TimelineBody::Tool>(item.body.value).item;
}

// One item for each case a load has to tell apart: a text, a pending, a running and a completed
// call, an open approval and an open question. Tests address them by position, 0 to 5, so a new
// item belongs at the end. The record's revision 20 lies above the items' 1.
SessionFile runningFile()
{
    SessionFile file = emptyFile();
    file.record.status = SessionStatus::Running;
    file.record.rev = 20;
    file.items = {item("msg-1", {TimelineBody::Agent{"hi"}}), tool("a", ToolState::Pending),
        tool("b", ToolState::Running), tool("c", ToolState::Completed), approval("1", "a"), question("1")};
    return file;
}

// Flattens the outputs to one line per operation, which lets a test compare order and count in a
// single assertion. Several operations in one output give several lines, so the result doesn't
// depend on how they were batched. Only Changed and Ops are expected here; a Resync makes std::get
// throw.
std::vector<std::string> opSummaries(const std::vector<SessionOutput>& outputs)
{
    std::vector<std::string> summaries;
    for (const auto& output : outputs) {
        if (std::holds_alternative<SessionOutput::Changed>(output.value)) {
            summaries.push_back("changed");
            continue;
        }
        const auto& ops = std::get<SessionOutput::Ops>(output.value);
        for (const auto& op : ops.ops)
            summaries.push_back(std::holds_alternative<TimelineOp::Upsert>(op.value)
                    ? "upsert " + std::get<TimelineOp::Upsert>(op.value).item.id
                    : "append " + std::get<TimelineOp::AppendText>(op.value).itemId);
    }
    return summaries;
}

// The session as a load finds it: the file with its journal replayed.
SessionFile readSessionFile(const std::filesystem::path& directory)
{
    auto file = Ambrel::Store::readSessionFile(directory / (std::string(sessionId) + ".json"));
    // An absent result becomes an exception, so callers can use the file directly and a test ends
    // at the read instead of comparing an empty session.
    if (!file)
        throw std::runtime_error("The session file does not read.");
    return std::move(*file);
}

// Loads a file that still says Running and checks that each open item is closed under a new
// revision of its own, while the finished call and the text stay as they were.
TEST(AgentSession, LoadingRepairsWhatAStoppedProcessLeftOpen)
{
    SessionHarness harness;
    const auto session = harness.make(runningFile());
    const auto& record = session->record();
    EXPECT_EQ(record.status, SessionStatus::Paused);
    // A load first skips ahead by the margin, because the earlier process may have sent revisions
    // its file never recorded. Here the file says 20, so anything changed by the load lies above
    // 20 + revisionMargin.
    const std::int64_t base = 20 + AgentSession::revisionMargin;
    // Five revisions are spent: one before the first repaired item, then base + 2 to base + 5 for
    // the two open calls, the approval and the question, in list order. The completed call between
    // them takes none.
    EXPECT_EQ(record.rev, base + 5);
    EXPECT_FALSE(record.executionExpired);

    const auto& items = session->items();
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0].rev, 1) << "an untouched item keeps its revision";
    EXPECT_EQ(toolOf(items[1]).state, ToolState::Failed);
    EXPECT_EQ(items[1].rev, base + 2);
    EXPECT_EQ(toolOf(items[2]).state, ToolState::Failed);
    EXPECT_EQ(items[2].rev, base + 3);
    EXPECT_EQ(toolOf(items[3]).state, ToolState::Completed);
    EXPECT_EQ(items[3].rev, 1);
    EXPECT_TRUE(std::holds_alternative<DecisionState::Cancelled>(
        std::get<TimelineBody::Approval>(items[4].body.value).item.state.value));
    EXPECT_EQ(items[4].rev, base + 4);
    EXPECT_TRUE(std::holds_alternative<DecisionState::Cancelled>(
        std::get<TimelineBody::Question>(items[5].body.value).item.state.value));
    EXPECT_EQ(items[5].rev, base + 5);
    for (std::size_t position = 0; position < items.size(); ++position)
        EXPECT_EQ(items[position].turnId, "turn-0");
    EXPECT_TRUE(harness.drain().empty());
    EXPECT_FALSE(std::filesystem::exists(harness.services.sessionsDirectory)) << "loading saves nothing";

    struct Case {
        const char* name;
        SessionStatus status;
        std::optional<bool> expired;
    };
    // With a gateway id the load also marks execution as expired, unless the session was idle or
    // done. In those two cases the flag stays unset, which is not the same as false: the optionals
    // are compared as a whole.
    const Case gatewayCases[] = {
        {"running", SessionStatus::Running, true},
        {"error", SessionStatus::Error, true},
        {"paused", SessionStatus::Paused, true},
        {"idle", SessionStatus::Idle, std::nullopt},
        {"done", SessionStatus::Done, std::nullopt},
    };
    for (const Case& testCase : gatewayCases) {
        SCOPED_TRACE(testCase.name);
        auto file = runningFile();
        file.record.clientGatewayId = "gateway";
        file.record.status = testCase.status;
        EXPECT_EQ(harness.make(file)->record().executionExpired, testCase.expired);
    }
}

// Covers the two ways an item's content changes, and the calls that must change nothing: an append
// to an id that doesn't exist, and one to an item that holds no text.
TEST(AgentSession, UpsertsReplaceInPlaceAndAppendsOnlyReachTexts)
{
    SessionHarness harness;
    auto file = emptyFile();
    // Two items share the id "x", which a file may contain. The later one is the one that changes
    // must reach; position 0 has to keep "old".
    file.items = {item("x", {TimelineBody::Agent{"old"}}), item("x", {TimelineBody::Agent{"later"}}),
        tool("t", ToolState::Running)};
    const auto session = harness.make(file);
    harness.onStrand(*session, [&] {
        auto replacement = item("x", {TimelineBody::Agent{"new"}});
        // A date unlike the helper's shows that a replacement takes over the whole item, its
        // creation date included, and not just the body.
        replacement.createdAt = Foundation::Date{5};
        session->upsertItem(replacement);
        session->appendText("unknown", "a");
        session->appendText("tool-t", "a");
        session->appendText("x", "!");
        session->upsertItem(item("y", {TimelineBody::Thought{"t"}}));
        session->setStatus(SessionStatus::Idle);
        session->setStatus(SessionStatus::Running);
    });
    // Six of the calls concern items or texts, yet only three item operations come out, since the
    // appends to "unknown" and "tool-t" are dropped without an output. The two status calls end in
    // a single "changed".
    EXPECT_EQ(opSummaries(harness.drain()),
        (std::vector<std::string>{"upsert x", "append x", "upsert y", "changed"}));
    harness.onStrand(*session, [&] {
        const auto& items = session->items();
        ASSERT_EQ(items.size(), 4u);
        EXPECT_EQ(std::get<TimelineBody::Agent>(items[0].body.value).text, "old") << "the first duplicate is shadowed";
        EXPECT_EQ(std::get<TimelineBody::Agent>(items[1].body.value).text, "new!");
        EXPECT_EQ(items[1].createdAt.secondsSince1970, 5);
        EXPECT_EQ(items[3].id, "y");
        // The item "y" was the last to take a revision. The status calls after it left the
        // record's revision alone, or the two values would differ.
        EXPECT_EQ(items[3].rev, session->record().rev);
    });
}

// A decision is written to its own item and, for an approval that names a call, to that tool item
// as well. Closing the open tools afterwards must keep those decisions.
TEST(AgentSession, ClosesToolCallsAndWritesDecisions)
{
    SessionHarness harness;
    const auto session = harness.make();
    harness.onStrand(*session, [&] {
        session->upsertItem(tool("a", ToolState::Pending));
        session->upsertItem(tool("b", ToolState::Running));
        session->upsertItem(tool("c", ToolState::Failed));
        session->upsertItem(approval("1", "a"));
        session->upsertItem(approval("2", "b"));
        session->upsertItem(question("1"));
    });
    // Discards the six upserts of the setup, so that the next drain holds only what the decisions
    // and the closing produced.
    harness.drain();
    harness.onStrand(*session, [&] {
        session->resolveItemDecision("approval-1", {DecisionState::Cancelled{}});
        session->resolveItemDecision("approval-2", {DecisionState::Resolved{"Allow once", true, "Mac"}});
        session->resolveItemDecision("question-1", {DecisionState::Resolved{"A · Yes", true, "Mac"}});
        // "tool-c" is neither an approval nor a question, so the call does nothing: no operation
        // is expected for it, and its decision stays unset below.
        session->resolveItemDecision("tool-c", {DecisionState::Cancelled{}});
        session->finishOpenTools(ToolCallEnd::Completed);
    });
    // The approvals give two upserts each, first the approval and then its call. The question has
    // no call and gives one. finishOpenTools then touches "tool-a" and "tool-b" but passes over
    // "tool-c", which had already failed.
    EXPECT_EQ(opSummaries(harness.drain()),
        (std::vector<std::string>{"upsert approval-1", "upsert tool-a", "upsert approval-2", "upsert tool-b",
            "upsert question-1", "upsert tool-a", "upsert tool-b"}));
    harness.onStrand(*session, [&] {
        const auto& items = session->items();
        // A cancelled approval leaves the text "Cancelled" on the call, a resolved one leaves the
        // label that was chosen. The state is a separate matter: both calls were still open until
        // finishOpenTools completed them.
        EXPECT_EQ(toolOf(items[0]).decision, "Cancelled");
        EXPECT_EQ(toolOf(items[0]).state, ToolState::Completed);
        EXPECT_EQ(toolOf(items[1]).decision, "Allow once");
        EXPECT_EQ(toolOf(items[1]).state, ToolState::Completed);
        EXPECT_EQ(toolOf(items[2]).state, ToolState::Failed);
        EXPECT_FALSE(toolOf(items[2]).decision);
    });
}

// Fifty changes inside one delay must cost one write. The second half checks who hears about a
// failing disk: save() throws, saveNow() keeps the failure to itself.
TEST(AgentSession, SavesOnceForABurstAndReportsFailuresOnlyFromSave)
{
    SessionHarness harness;
    harness.services.saveDelay = std::chrono::milliseconds(20);
    // Whole writes run on a writer thread.
    std::atomic<int> writes = 0;
    // The count goes up only after the write has returned, so a test that sees it change can read
    // the finished file. It is atomic because it is raised on the writer thread and read on the
    // test's.
    harness.services.writeFile = [&writes](const std::filesystem::path& path, std::string_view text) {
        Ambrel::Store::writeSessionFileText(path, text);
        ++writes;
    };
    const auto session = harness.make();
    // The first change after a load writes at once (see the revision margin); the burst after
    // it waits for the delay.
    harness.onStrand(*session, [&] { session->touch(); });
    harness.onStrand(*session, [&] {
        // Settles what the touch left to save before the counter is cleared. The burst follows in
        // the same strand call, so no other work of the session comes between the reset and the
        // first upsert.
        session->saveNow();
        writes = 0;
        for (int index = 0; index < 50; ++index)
            session->upsertItem(item("item-" + std::to_string(index), {TimelineBody::Agent{"x"}}));
    });
    // Holds only while the 20 ms delay has not run out; the changes are still in memory.
    EXPECT_EQ(writes, 0);
    auto saved = asio::co_spawn(
        harness.context,
        [&]() -> asio::awaitable<void> {
            asio::steady_timer timer(harness.context);
            // Waits with short timers on the context instead of blocking the thread, because the
            // delayed save needs the same context to run. A blocking loop here would keep the save
            // from ever starting.
            while (writes == 0) {
                timer.expires_after(std::chrono::milliseconds(5));
                co_await timer.async_wait(asio::use_awaitable);
            }
        },
        asio::use_future);
    harness.waitFor(saved);
    EXPECT_EQ(writes, 1);

    const auto path = harness.services.sessionsDirectory / (std::string(sessionId) + ".json");
    EXPECT_EQ(TestSupport::permissionsOf(path), 0600u);
    harness.onStrand(*session, [&] {
        // The file is read on the strand, so the session can't change between the read and the
        // comparison. Equality covers the record and the items with their revisions.
        EXPECT_EQ(readSessionFile(harness.services.sessionsDirectory), (SessionFile{session->record(), session->items()}));
    });

    // A folder that cannot be made: its parent is a file.
    std::ofstream(harness.folder.path() / "blocker") << "x";
    harness.services.sessionsDirectory = harness.folder.path() / "blocker" / "sessions";
    const auto blocked = harness.make();
    harness.onStrand(*blocked, [&] {
        // A failed save must not leave traces in the session, so the record is compared with a
        // copy taken before both attempts.
        const auto before = blocked->record();
        EXPECT_THROW(blocked->save(), std::exception);
        EXPECT_NO_THROW(blocked->saveNow());
        EXPECT_EQ(blocked->record(), before);
    });
}

// A save of a long session appends what changed to the journal; only a journal grown to half
// the file's size makes the save write the whole file again, which restarts the journal.
TEST(AgentSession, ASaveRewritesTheWholeFileOnlyOnceTheJournalHasGrownToHalfOfIt)
{
    SessionHarness harness;
    harness.services.saveDelay = std::chrono::milliseconds(1);
    std::atomic<int> writes = 0;
    harness.services.writeFile = [&writes](const std::filesystem::path& path, std::string_view text) {
        Ambrel::Store::writeSessionFileText(path, text);
        ++writes;
    };
    SessionFile file = emptyFile();
    // 100 texts of 1,000 characters make a file of more than 100,000 bytes. That puts half its
    // size above 50,000, far more than the five small changes add to the journal.
    for (int index = 0; index < 100; ++index)
        file.items.push_back(item("old-" + std::to_string(index), {TimelineBody::Agent{std::string(1000, 'o')}}));
    const auto session = harness.make(file);
    // The first whole write creates both files. The journal has to exist from here on, because
    // file_size throws for a missing path and is called on it below.
    harness.onStrand(*session, [&] { session->saveNow(); });
    const auto sessionFile = harness.services.sessionsDirectory / (std::string(sessionId) + ".json");
    const auto journal = Ambrel::Store::sessionJournalPath(harness.services.sessionsDirectory, sessionId);
    const auto fileBytes = std::filesystem::file_size(sessionFile);
    writes = 0;

    // Runs the context until the condition holds. The condition is not evaluated on the session's
    // strand, so it should look only at files and atomics, never at the session's items or record.
    const auto waitUntil = [&](const std::function<bool()>& condition) {
        auto waited = asio::co_spawn(
            harness.context,
            [&]() -> asio::awaitable<void> {
                asio::steady_timer timer(harness.context);
                while (!condition()) {
                    timer.expires_after(std::chrono::milliseconds(2));
                    co_await timer.async_wait(asio::use_awaitable);
                }
            },
            asio::use_future);
        harness.waitFor(waited);
    };
    // Small changes, each saved on its own, go to the journal.
    for (int index = 0; index < 5; ++index) {
        // The size before the change is the mark to wait for: only growth past it proves that this
        // change was saved, and the next one isn't made until then. Without the wait several
        // changes could share one save.
        const auto before = std::filesystem::file_size(journal);
        harness.onStrand(*session, [&] { session->upsertItem(item("new-" + std::to_string(index), {TimelineBody::Agent{"x"}})); });
        waitUntil([&] { return std::filesystem::file_size(journal) > before; });
    }
    // Both checks are needed: no whole write was counted, and the main file still has its first
    // size. The current state is therefore the file plus its journal, which the next read has to
    // put together.
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(std::filesystem::file_size(sessionFile), fileBytes);
    harness.onStrand(*session, [&] {
        EXPECT_EQ(readSessionFile(harness.services.sessionsDirectory), (SessionFile{session->record(), session->items()}));
    });

    // A change of more than half the file folds the journal into one whole write.
    harness.onStrand(*session, [&] { session->upsertItem(item("large", {TimelineBody::Agent{std::string(60'000, 'l')}})); });
    // Waits for both effects, since the journal may shrink a moment after the whole write has been
    // counted. The count must be exactly 1; a second whole write would keep the condition false.
    waitUntil([&] { return writes == 1 && std::filesystem::file_size(journal) < fileBytes / 2; });
    EXPECT_GT(std::filesystem::file_size(sessionFile), fileBytes);
    harness.onStrand(*session, [&] {
        EXPECT_EQ(readSessionFile(harness.services.sessionsDirectory), (SessionFile{session->record(), session->items()}));
    });
}

// The first saveNow makes the folder, its removal takes file and journal away, and the second must
// produce a complete file again. Having saved before is no reason to write only the difference.
TEST(AgentSession, SaveNowRecreatesAMissingFolder)
{
    SessionHarness harness;
    const auto session = harness.make();
    harness.onStrand(*session, [&] {
        session->saveNow();
        std::filesystem::remove_all(harness.services.sessionsDirectory);
        session->saveNow();
    });
    EXPECT_EQ(readSessionFile(harness.services.sessionsDirectory).record.id, sessionId);
}

// Runs in a forked child: loads the session file, makes changes far past the revision margin with
// a save delay it never reaches, and returns the highest revision it sent. Uses a context of its
// own, since the parent's shares its descriptors.
std::int64_t changeFarPastTheMargin(const Ambrel::Sessions::SessionServices& services)
{
    asio::io_context context;
    auto outbox = std::make_shared<Ambrel::Sessions::SessionOutbox>(context.get_executor());
    // Reads what the parent wrote before the fork and builds the session by hand, because the
    // harness is bound to the parent's context.
    const auto session = AgentSession::make(context.get_executor(), readSessionFile(services.sessionsDirectory),
        project(), agent(), std::make_shared<Ambrel::Host::HostConfigSnapshot>(Ambrel::Host::HostConfig{}),
        outbox, services);
    auto done = asio::co_spawn(
        session->strand(),
        [&]() -> asio::awaitable<void> {
            // Seven ids in rotation keep the session small while each upsert still takes a
            // revision. The loop never suspends, so no timer on this one-threaded context fires
            // between two changes: a file that keeps up with the revisions has to be written
            // because of the changes themselves.
            for (int index = 0; index < 2 * AgentSession::revisionMargin + 500; ++index)
                session->upsertItem(item("msg-" + std::to_string(index % 7), {TimelineBody::Agent{"x"}}));
            co_return;
        },
        asio::use_future);
    // Nothing else runs this context, so it is stepped by hand until the coroutine has finished.
    // get() afterwards passes on an exception, which the caller turns into an exit code.
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        context.run_one();
    done.get();
    std::int64_t highest = 0;
    while (auto output = outbox->tryPop()) {
        // A coalesced stream's resync sends the items as they are: up to the session's revision.
        if (std::holds_alternative<SessionOutput::Resync>(output->value))
            highest = std::max(highest, session->record().rev);
        else
            for (const auto& op : std::get<SessionOutput::Ops>(output->value).ops)
                highest = std::max(highest, op.rev());
    }
    return highest;
}

// The child reports the highest revision it sent and is killed inside its save delay. The file
// it leaves must reload above that revision.
TEST(AgentSession, ReloadAfterAKillStartsAboveEverySentRevision)
{
    SessionHarness harness;
    Ambrel::Store::writeSessionFile(emptyFile(), harness.services.sessionsDirectory);
    // The pipe is made before the fork so that both processes hold it. Its read end is the
    // parent's, its write end the child's.
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // From here on the child leaves only through _exit or the signal. Returning would run the
        // rest of the test program a second time, and a plain exit would run the exit handlers and
        // flush the buffers inherited from the parent.
        close(report[0]);
        std::int64_t highest = 0;
        try {
            highest = changeFarPastTheMargin(harness.services);
        } catch (...) {
            _exit(2);
        }
        if (write(report[1], &highest, sizeof highest) != sizeof highest)
            _exit(3);
        // Stays alive after the report so that the parent's SIGKILL is what ends it, with no
        // orderly shutdown that could save the last changes.
        pause();
        _exit(4);
    }
    // Once the parent has closed its copy, the child holds the only write end. Should the child
    // die early, read returns 0 instead of blocking forever.
    close(report[1]);
    std::int64_t highest = 0;
    const auto received = read(report[0], &highest, sizeof highest);
    close(report[0]);
    // The child is killed and reaped before any assertion on the report, as a failing ASSERT
    // returns from the test and would leave the child waiting in pause().
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(received, static_cast<ssize_t>(sizeof highest));
    // An ordinary exit status here would mean that the child ended by itself, with code 2, 3 or 4,
    // and that the test did not exercise a kill.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    const SessionFile left = readSessionFile(harness.services.sessionsDirectory);
    // Proves that the case is a real one: the file is behind what was sent. The reload must make
    // up the gap with the margin it adds, so the file may not fall further behind than that.
    EXPECT_LT(left.record.rev, highest) << "the last changes never reached the file";
    const auto reloaded = harness.make(left);
    EXPECT_GT(reloaded->record().rev, highest);
}

// A JPEG stored 600 by 300 with the orientation tag 6, shown 300 by 600.
std::string sidewaysJPEG()
{
    // A static local starts the library once per process, however often the function is called.
    static const bool started = VIPS_INIT("AgentSessionTests") == 0;
    EXPECT_TRUE(started);
    // Adding a constant gives a floating-point image, hence the cast back to 8 bits. The copy then
    // labels the three bands as sRGB.
    auto image = (vips::VImage::black(600, 300, vips::VImage::option()->set("bands", 3)) + 200).cast(VIPS_FORMAT_UCHAR).copy(
        vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    image.set("orientation", 6);
    void* buffer = nullptr;
    std::size_t size = 0;
    image.write_to_buffer(".jpg", &buffer, &size);
    std::string encoded = Foundation::base64Encode(static_cast<const std::uint8_t*>(buffer), size);
    // libvips allocated the buffer with GLib's allocator, so g_free has to release it, and only
    // after the encoding has read it.
    g_free(buffer);
    return encoded;
}

// Follows one prompt into everything it leaves behind: title, last message, stored input, user
// item and thumbnails. The replaced runner notes the turn id and ends at once, so nothing but
// startTurn shapes the result.
TEST(AgentSession, TurnStartRecordsThePromptAsTheUserItem)
{
    SessionHarness harness;
    std::vector<std::string> turns;
    harness.services.runTurn = [&turns](AgentSession&, std::string turnId,
                                   AmbrelProtocol::PromptInput) -> asio::awaitable<void> {
        turns.push_back(std::move(turnId));
        co_return;
    };
    auto file = emptyFile();
    // 250 earlier turns exceed the number of inputs a record keeps. The turns list carries their
    // age, which the map's keys can't: as text, "old-10" sorts before "old-2".
    for (int index = 0; index < 250; ++index) {
        const std::string turnId = "old-" + std::to_string(index);
        file.record.turns.push_back({turnId, {}, {}, {}, {}});
        if (!file.record.turnInputs)
            file.record.turnInputs.emplace();
        (*file.record.turnInputs)[turnId] = AmbrelProtocol::PromptInput{"earlier", {}, {}, {}};
    }
    const auto session = harness.make(file);

    AmbrelProtocol::PromptInput input;
    input.text = std::string(45, 'a') + "\nsecond line";
    // Three kinds of image data: a real picture, valid base64 that decodes to no picture, and text
    // that isn't base64. The bad ones must neither stop the turn nor lose their attachments.
    input.images = {{"image/jpeg", sidewaysJPEG(), std::nullopt}, {"image/png", std::string(4000, 'A'), std::nullopt},
        {"image/png", "not base64!", std::nullopt}};
    input.references = {{"Notes", std::nullopt, "n"}};
    harness.onStrand(*session, [&] { session->startTurn(input, true); });
    // Let the turn task run.
    auto ran = asio::co_spawn(session->strand(), []() -> asio::awaitable<void> { co_return; }, asio::use_future);
    harness.waitFor(ran);

    harness.onStrand(*session, [&] {
        ASSERT_EQ(turns.size(), 1u);
        const std::string& turnId = turns.front();
        EXPECT_EQ(turnId.size(), 36u);
        EXPECT_FALSE(session->isTurnRunning()) << "the task ended with its runner";
        const auto& record = session->record();
        // The title comes from the first line alone, cut to 40 characters with an ellipsis added:
        // 45 letters become 40 and the mark, and "second line" doesn't appear.
        EXPECT_EQ(record.title, std::string(40, 'a') + "\u2026");
        EXPECT_EQ(record.lastMessage, AmbrelProtocol::lastMessagePreview(input.text));
        // The status is still Running although the task is over. The end of the task does not
        // settle it, and the runner used here doesn't either.
        EXPECT_EQ(record.status, SessionStatus::Running);
        ASSERT_TRUE(record.turnInputs);
        // With the new prompt there are 251 inputs and 200 are kept, so the 51 oldest go: "old-0"
        // to "old-50". That makes "old-51" the first survivor.
        EXPECT_EQ(record.turnInputs->size(), 200u);
        EXPECT_EQ(record.turnInputs->count("old-50"), 0u);
        EXPECT_EQ(record.turnInputs->count("old-51"), 1u);
        EXPECT_EQ(record.turnInputs->at(turnId), input);

        const TimelineItem& user = session->items().back();
        EXPECT_EQ(user.id, "user-" + turnId);
        EXPECT_EQ(user.turnId, turnId);
        const auto& body = std::get<TimelineBody::User>(user.body.value);
        EXPECT_EQ(body.text, input.text);
        EXPECT_EQ(body.references, std::vector<std::string>{"Notes"});
        ASSERT_EQ(body.attachments.size(), 3u);
        for (std::size_t index = 0; index < 3; ++index) {
            EXPECT_EQ(body.attachments[index].id, turnId + "-img" + std::to_string(index));
            EXPECT_EQ(body.attachments[index].name, "image-" + std::to_string(index + 1) + ".jpg");
            // The size is worked out from the length of the base64 text, without decoding: 4,000
            // characters give 3,000, and the 11 characters of the invalid text give 33 / 4,
            // rounded down to 8.
            EXPECT_EQ(body.attachments[index].size,
                static_cast<std::int64_t>(input.images[index].data.size()) * 3 / 4);
            EXPECT_FALSE(body.attachments[index].path);
        }
        EXPECT_EQ(body.attachments[1].size, 3000);
        EXPECT_FALSE(body.attachments[1].thumbnail) << "base64 that is no image";
        EXPECT_FALSE(body.attachments[2].thumbnail);
        ASSERT_TRUE(body.attachments[0].thumbnail);
        const auto jpeg = Foundation::base64Decode(*body.attachments[0].thumbnail);
        ASSERT_TRUE(jpeg);
        const auto thumbnail = Platform::Image::decode(*jpeg);
        ASSERT_TRUE(thumbnail);
        // The orientation is applied before scaling: the picture shown as 300 by 600 shrinks by
        // 0.4 to 120 by 240. Ignoring the tag would give 240 by 120.
        EXPECT_EQ(thumbnail->width(), 120);
        EXPECT_EQ(thumbnail->height(), 240);
    });

    // A second prompt leaves the title; an empty one gives no text block.
    harness.onStrand(*session, [&] { session->startTurn({"", {}, {}, {}}, false); });
    harness.onStrand(*session, [&] {
        EXPECT_EQ(session->record().title, std::string(40, 'a') + "\u2026");
        EXPECT_EQ(session->record().lastMessage, "");
    });
}

// The blocks have a fixed order that differs from the order in which the fields are filled:
// template text, other references, images, files, and the user's own text last.
TEST(AgentSession, PromptBlocksFollowTheInputsOrder)
{
    AmbrelProtocol::PromptInput input;
    input.text = "Do it";
    input.images = {{"image/png", "AAAA", "a.png"}};
    input.references = {{"Template", "ambrel://prompt/1", "Be brief"}, {"Notes", std::nullopt, "n"}};
    input.files = std::vector<AmbrelProtocol::PromptInput::FileMention>{{"/p/src", "src", true}};
    const auto blocks = AgentSession::promptBlocks(input);
    ASSERT_EQ(blocks.size(), 5u);
    EXPECT_EQ(blocks[0], ACP::ContentBlock::text("Be brief"));
    const auto& resource = std::get<ACP::ContentBlock::Resource>(blocks[1].value);
    // Only the prefix of the address is checked, so this block is compared field by field where
    // the others are compared whole.
    EXPECT_TRUE(resource.uri.starts_with("ambrel://memory/"));
    EXPECT_EQ(resource.text, "# Notes\n\nn");
    EXPECT_EQ(resource.mimeType, "text/markdown");
    EXPECT_EQ(blocks[2], (ACP::ContentBlock{ACP::ContentBlock::Image{"AAAA", "image/png"}}));
    // The mention's path "/p/src" has no slash at its end; the link gains one for this mention,
    // whose last field is true.
    EXPECT_EQ(blocks[3], (ACP::ContentBlock{ACP::ContentBlock::ResourceLink{"file:///p/src/", "src"}}));
    EXPECT_EQ(blocks[4], ACP::ContentBlock::text("Do it"));
}

// Compares the exit of the current agent process during a turn, where a notice is added, with its
// exit outside one, where the status changes.
TEST(AgentSession, AgentExitDuringATurnAddsTheTailOfItsErrorOutput)
{
    SessionHarness harness;
    // Keeps the turn open for as long as the test needs: the runner waits on it until resume is
    // called, so the first exits are sure to arrive during a turn.
    auto release = std::make_shared<Platform::OneShot<int>>(harness.context.get_executor());
    harness.services.runTurn = [release](AgentSession&, std::string, AmbrelProtocol::PromptInput) -> asio::awaitable<void> {
        co_await release->wait();
    };
    const auto session = harness.make();
    const auto agent = harness.fakeAgent(session);
    const auto earlier = harness.fakeAgent(session);
    harness.onStrand(*session, [&] {
        AgentSessionTestAccess::setAgent(*session, agent);
        session->startTurn({"go", {}, {}, {}}, false);
    });
    // Clears what the start of the turn sent; otherwise the empty drain after the earlier
    // process's exit would prove nothing.
    harness.drain();
    harness.run(session->agentProcessExited(*earlier, 9, "ignored"));
    EXPECT_TRUE(harness.drain().empty()) << "an earlier process's exit is ignored";
    harness.run(session->agentProcessExited(*agent, 1, "a\n\nb\nc\nd"));
    harness.onStrand(*session, [&] {
        const auto& notice = std::get<TimelineBody::Notice>(session->items().back().body.value);
        EXPECT_EQ(notice.level, "error");
        // Only the last three lines of the error output are kept: "a" is cut, while "b", "c" and
        // "d" remain.
        EXPECT_EQ(notice.text, "Agent process exited (1)\uFF1Ab\nc\nd");
        // During a turn the exit doesn't touch the status, which is left to the turn that is still
        // running.
        EXPECT_EQ(session->record().status, SessionStatus::Running);
    });
    release->resume(0);

    // Outside a turn: paused, unless the session is in error.
    auto second = harness.fakeAgent(session);
    harness.onStrand(*session, [&] {
        EXPECT_FALSE(session->isTurnRunning());
        AgentSessionTestAccess::setAgent(*session, second);
    });
    harness.run(session->agentProcessExited(*second, 0, ""));
    harness.onStrand(*session, [&] {
        EXPECT_EQ(session->record().status, SessionStatus::Paused);
        session->setStatus(SessionStatus::Error);
        // Sets the agent again so that the second exit comes from the session's current process.
        // Otherwise the check could pass simply because the exit was ignored, as the earlier
        // process's was.
        AgentSessionTestAccess::setAgent(*session, second);
    });
    harness.run(session->agentProcessExited(*second, 0, ""));
    harness.onStrand(*session, [&] { EXPECT_EQ(session->record().status, SessionStatus::Error); });
}

// A process that ends as soon as its input closes, and says so before the close returns.
class ExitingOnClose : public SilentTransport {
public:
    using SilentTransport::SilentTransport;
    // Awaits the exit report before returning, which places the report in the middle of the
    // shutdown. The callback must be set by then, since calling an empty std::function throws.
    asio::awaitable<void> close() override { co_await exit(); }
    std::function<asio::awaitable<void>()> exit;
};

// An exit outside a turn normally sets the session to Paused. When the shutdown itself closed the
// process, that must not happen, or each restart would show finished sessions as paused.
TEST(AgentSession, AnAgentThatTheShutdownEndsLeavesTheStatusTheSessionHad)
{
    SessionHarness harness;
    const auto session = harness.make();
    const auto transport = std::make_shared<ExitingOnClose>(harness.context.get_executor());
    const auto agent = ACP::ACPAgent::make(
        harness.context.get_executor(), transport, ACP::ImplementationInfo{"ambrel", std::nullopt, std::nullopt}, session);
    // Set only now because the callback needs the agent, and the agent is made with the transport.
    transport->exit = [&] { return session->agentProcessExited(*agent, 0, ""); };
    harness.onStrand(*session, [&] {
        AgentSessionTestAccess::setAgent(*session, agent);
        session->setStatus(SessionStatus::Done);
    });
    auto shutdown = asio::co_spawn(session->strand(), session->shutdown(), asio::use_future);
    harness.waitFor(shutdown);
    // Reads the status from disk rather than from the session, so it also shows that the shutdown
    // had saved by the time it completed.
    EXPECT_EQ(readSessionFile(harness.services.sessionsDirectory).record.status, SessionStatus::Done);
}

// Error output made of line breaks alone counts as none: the notice ends after the exit code, with
// no colon and no empty tail.
TEST(AgentSession, AgentExitWithoutErrorOutputIsTheExitTextAlone)
{
    SessionHarness harness;
    auto release = std::make_shared<Platform::OneShot<int>>(harness.context.get_executor());
    harness.services.runTurn = [release](AgentSession&, std::string, AmbrelProtocol::PromptInput) -> asio::awaitable<void> {
        co_await release->wait();
    };
    const auto session = harness.make();
    const auto agent = harness.fakeAgent(session);
    harness.onStrand(*session, [&] {
        AgentSessionTestAccess::setAgent(*session, agent);
        session->startTurn({"go", {}, {}, {}}, false);
    });
    harness.run(session->agentProcessExited(*agent, -1, "\n\n"));
    harness.onStrand(*session, [&] {
        EXPECT_EQ(std::get<TimelineBody::Notice>(session->items().back().body.value).text, "Agent process exited (-1)");
    });
    release->resume(0);
    harness.onStrand(*session, [&] { EXPECT_FALSE(session->isTurnRunning()); });
}

// Here the file holds the user item of the turn that was cut off, and the load closes that turn:
// it adds a notice and an end item and records the turn with an end time. The six items of
// runningFile, by contrast, stay six.
TEST(AgentSession, TheTurnThatRanWhenTheProcessStoppedEndsAsStoppedAndIsSaved)
{
    SessionHarness harness;
    harness.services.saveDelay = std::chrono::milliseconds(0);
    auto interrupted = [] {
        SessionFile file = emptyFile();
        file.record.status = SessionStatus::Running;
        file.record.rev = 5;
        TimelineItem user = item("user-t-1", {TimelineBody::User{"go", {}, {}}});
        // Replaces the helper's "turn-0", so that both items belong to the turn that the user
        // item's id names. The end item's id, "end-t-1", is built from the same turn.
        user.turnId = "t-1";
        TimelineItem reply = item("agent-1", {TimelineBody::Agent{"half a rep"}});
        reply.turnId = "t-1";
        file.items = {user, reply};
        return file;
    };
    const auto session = harness.make(interrupted());
    const auto& items = session->items();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<TimelineBody::Notice>(items[2].body.value));
    ASSERT_EQ(items[3].id, "end-t-1");
    const auto& end = std::get<TimelineBody::TurnEnd>(items[3].body.value).item;
    EXPECT_EQ(end.outcome, AmbrelProtocol::TurnSummary::Outcome::Cancelled);
    EXPECT_EQ(items[3].rev, session->record().rev);
    ASSERT_EQ(session->record().turns.size(), 1u);
    EXPECT_EQ(session->record().turns[0].id, "t-1");
    EXPECT_TRUE(session->record().turns[0].endedAt);

    // The file stops saying that the turn runs, without waiting for another change.
    const auto path = harness.services.sessionsDirectory / (std::string(sessionId) + ".json");
    // Looks up to 200 times, 10 ms apart, for about two seconds in all. The empty strand call
    // gives the context a chance to run the pending save; sleeping alone would not move it
    // forward.
    for (int look = 0; look < 200 && !std::filesystem::exists(path); ++look) {
        harness.onStrand(*session, [] {});
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const SessionFile saved = readSessionFile(harness.services.sessionsDirectory);
    EXPECT_EQ(saved.record.status, SessionStatus::Paused);
    EXPECT_EQ(saved.items.size(), 4u);
    // Loaded again, the ended turn stays as it is.
    EXPECT_EQ(harness.make(saved)->items().size(), 4u);
}

// Checks what a device is given: the summary, the items newer than a revision, and the working
// folder, which depends on whether a gateway owns the session.
TEST(AgentSession, QueriesShowTheSessionAsDevicesSeeIt)
{
    SessionHarness harness;
    // The lookup is shared by the whole process and not part of the session, which is why it is
    // cleared again at the end of the test.
    Ambrel::Sessions::setSessionGroupLookup([](const std::string& id) -> std::optional<std::string> {
        return id == sessionId ? std::optional<std::string>("group-1") : std::nullopt;
    });
    auto file = runningFile();
    file.record.clientGatewayId = "gateway";
    const auto session = harness.make(file);
    harness.onStrand(*session, [&] {
        const auto summary = session->summary(AmbrelProtocol::AccessLevel::View);
        EXPECT_EQ(summary.projectName, "Project");
        EXPECT_EQ(summary.agentId, "claude");
        EXPECT_EQ(summary.rev, session->record().rev);
        // The file had an open approval and an open question, but the load cancelled both, so none
        // is left to count.
        EXPECT_EQ(summary.pendingDecisions, 0);
        EXPECT_EQ(summary.access, AmbrelProtocol::AccessLevel::View);
        EXPECT_EQ(summary.groupId, "group-1");

        const auto all = session->itemsSince(-1);
        EXPECT_EQ(all.items.size(), 6u);
        const auto none = session->itemsSince(session->record().rev);
        EXPECT_TRUE(none.items.empty());
        // The order lists all six ids even when no item is new, so the full sequence is known to
        // the receiver without the items being sent again.
        EXPECT_EQ(none.order.size(), 6u);
        // The comparison is strict: after base + 1 come the four repaired items, base + 2 to base
        // + 5. The two untouched items still have revision 1 and are left out.
        const auto repaired = session->itemsSince(20 + AgentSession::revisionMargin + 1);
        EXPECT_EQ(repaired.items.size(), 4u);

        EXPECT_EQ(session->workingDirectory(), (harness.services.vmModelStateDirectory / sessionId).string());
        EXPECT_TRUE(session->additionalDirectories().empty());
    });
    Ambrel::Sessions::setSessionGroupLookup({});
    harness.onStrand(*session, [&] { EXPECT_FALSE(session->summary(AmbrelProtocol::AccessLevel::Full).groupId); });
    EXPECT_EQ(harness.make()->workingDirectory(), "/p");
}

// The same call settles a waiting session in two ways: Idle as a rule, Error when its execution
// has expired.
TEST(AgentSession, EndingAConversationChangeSettlesAnActiveStatus)
{
    SessionHarness harness;
    auto expired = emptyFile();
    expired.record.executionExpired = true;
    // The braces make a std::initializer_list whose array lives as long as this variable. Its
    // order is the order of the expected statuses.
    const auto sessions = {harness.make(), harness.make(expired)};
    std::vector<SessionStatus> statuses;
    for (const auto& session : sessions)
        harness.onStrand(*session, [&] {
            session->setStatus(SessionStatus::Waiting);
            session->endConversationMutation();
            statuses.push_back(session->record().status);
        });
    EXPECT_EQ(statuses, (std::vector<SessionStatus>{SessionStatus::Idle, SessionStatus::Error}));
}

// Built to hit each filter: an "agent" option and one without choices, which are never kept, a
// mode, two options of the category "model", and one of another category. The current model,
// "gpt-b", is deliberately not the first choice.
std::vector<ACP::ConfigOption> agentOptions()
{
    return {
        {"agent", "Agent", {}, "agent", "a", {{"a", "A", {}}}},
        {"mode", "Mode", {}, "mode", "code", {{"code", "Code", "Writes"}, {"ask", "Ask", {}}}},
        {"model", "Model", {}, "model", "gpt-b", {{"gpt-a", "A", {}}, {"gpt-b", "B", "Fast"}}},
        {"second-model", "Other", {}, "model", "x", {{"x", "X", {}}}},
        {"empty", "Empty", {}, {}, "", {}},
        {"effort", "Effort", {}, "thought_level", "high", {{"high", "High", {}}}},
    };
}

// The same options are applied to a local and to a gateway session, which keep different parts of
// them. Only the local one also stores them as the agent's catalog.
TEST(AgentSession, ConfigOptionsBecomeSettingsModesAndModels)
{
    TestSupport::TemporaryFolder codexHome;
    std::ofstream(codexHome.path() / "models_cache.json")
        << R"({"models":[{"slug":"gpt-b","display_name":"Codex B","visibility":"list","priority":1},)"
           R"({"slug":"gpt-a","display_name":"Codex A","visibility":"list","priority":2}]})";
    // Has to be in place before options are applied, as the model cache is looked up through this
    // variable.
    TestSupport::ScopedEnvironment codexVariable("CODEX_HOME", codexHome.path().string());

    SessionHarness harness;
    const auto local = harness.make(emptyFile(), project(), agent("codex"));
    harness.onStrand(*local, [&] { local->applyConfigOptions(agentOptions()); });
    EXPECT_EQ(opSummaries(harness.drain()), std::vector<std::string>{"changed"});
    harness.onStrand(*local, [&] {
        const auto& record = local->record();
        ASSERT_TRUE(record.settings);
        std::vector<std::string> ids;
        for (const auto& setting : *record.settings)
            ids.push_back(setting.id);
        EXPECT_EQ(ids, (std::vector<std::string>{"mode", "model", "second-model", "effort"}));
        EXPECT_EQ(record.modeId, "code");
        EXPECT_EQ(record.modes, (std::vector<AmbrelProtocol::OptionChoice>{{"code", "Code", "Writes"}, {"ask", "Ask", {}}}));
        // The model comes from the first option of the category "model". The value "x" of
        // "second-model" doesn't replace it, though that option is kept as a setting.
        EXPECT_EQ(record.modelId, "gpt-b");
        ASSERT_EQ(record.models.size(), 2u);
        // The agent lists "gpt-a" first, the cache gives "gpt-b" the lower priority number. Order
        // and display name come from the cache, while the detail "Fast" is still the agent's.
        EXPECT_EQ(record.models[0].id, "gpt-b") << "the cache's order";
        EXPECT_EQ(record.models[0].name, "Codex B");
        EXPECT_EQ(record.models[0].detail, "Fast");
    });
    const auto catalog = Ambrel::Store::agentSettingsCatalog(harness.defaults, "codex");
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->size(), 4u);

    auto gatewayFile = emptyFile();
    gatewayFile.record.clientGatewayId = "gateway";
    gatewayFile.record.modeId = "before";
    const auto gateway = harness.make(gatewayFile, project(), agent("claude"));
    harness.onStrand(*gateway, [&] {
        gateway->applyModesAndModels(ACP::SessionModeState{"plan", {{"plan", "Plan", {}}}},
            ACP::SessionModelState{"m", {{"m", "M", "detail"}}});
        gateway->applyConfigOptions(agentOptions());
        // A reference, so the checks after the next applyConfigOptions see the updated record.
        const auto& record = gateway->record();
        std::vector<std::string> ids;
        for (const auto& setting : *record.settings)
            ids.push_back(setting.id);
        // Compared with the local session, "mode" and "second-model" are missing as well.
        EXPECT_EQ(ids, (std::vector<std::string>{"model", "effort"}));
        EXPECT_EQ(record.modeId, "before") << "a gateway session keeps no mode";
        EXPECT_TRUE(record.modes.empty());
        EXPECT_EQ(record.modelId, "gpt-b");
        gateway->applyConfigOptions({});
        // An empty list of options gives settings that are present but empty. An unset optional
        // would not compare equal to the empty vector.
        EXPECT_EQ(record.settings, std::vector<AmbrelProtocol::SessionSetting>{});
        EXPECT_EQ(record.modelId, "gpt-b") << "no model option leaves the model";
    });
    EXPECT_FALSE(Ambrel::Store::agentSettingsCatalog(harness.defaults, "claude")) << "saved only for local sessions";

    const auto plain = harness.make();
    harness.onStrand(*plain, [&] {
        // Applying nothing at all still announces a change, which the count at the end includes.
        plain->applyModesAndModels(std::nullopt, std::nullopt);
        plain->applyModesAndModels(ACP::SessionModeState{"plan", {{"plan", "Plan", "p"}}}, std::nullopt);
        EXPECT_EQ(plain->record().modeId, "plan");
        EXPECT_EQ(plain->record().modes, (std::vector<AmbrelProtocol::OptionChoice>{{"plan", "Plan", "p"}}));
    });
    // Three applications on the gateway session and two on the plain one, since the local
    // session's output was drained earlier.
    EXPECT_EQ(opSummaries(harness.drain()).size(), 5u) << "every application announces a change";
}

// The session lives on a threaded context: the agent's reports, saves and device queries
// arrive from several threads and all land on the strand.
TEST(AgentSession, TakesReportsFromSeveralThreads)
{
    TestSupport::TemporaryFolder folder;
    // Sessions get only a pointer to this object, so it is declared outside the threaded part and
    // outlives it.
    Platform::UserDefaults defaults(folder.path() / "defaults.json");
    const auto chunks = TestSupport::runOnThreads(4, [&](asio::any_io_executor executor) -> asio::awaitable<std::size_t> {
        Ambrel::Sessions::SessionServices services;
        services.sessionsDirectory = folder.path() / "sessions";
        services.defaults = &defaults;
        services.saveDelay = std::chrono::milliseconds(1);
        auto outbox = std::make_shared<Ambrel::Sessions::SessionOutbox>(executor);
        auto session = AgentSession::make(executor, emptyFile(), project(), agent(),
            std::make_shared<Ambrel::Host::HostConfigSnapshot>(Ambrel::Host::HostConfig{}), outbox,
            services);
        auto agentObject = ACP::ACPAgent::make(executor, std::make_shared<SilentTransport>(executor),
            ACP::ImplementationInfo{"ambrel", std::nullopt, std::nullopt}, session);
        std::vector<asio::awaitable<void>> senders;
        // The coroutine reaches the captured session and agent through this lambda object, so the
        // object has to stay alive until both senders have been awaited.
        auto send = [session, agentObject](int sender) -> asio::awaitable<void> {
            for (int index = 0; index < 200; ++index) {
                // Parsed anew in each round because the update is moved into the notification.
                // Awaiting each report before the next keeps one sender's chunks in order.
                auto update = ACP::SessionUpdate::read(Foundation::JSONValue::parse(
                    R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"x"}})"));
                ACP::SessionNotification notification{acpSessionId, std::move(update)};
                co_await session->agentSessionUpdate(*agentObject, std::move(notification));
            }
            (void)sender;
        };
        auto first = asio::co_spawn(asio::make_strand(executor), send(0), asio::use_awaitable);
        auto second = asio::co_spawn(asio::make_strand(executor), send(1), asio::use_awaitable);
        co_await std::move(first);
        co_await std::move(second);
        std::size_t count = 0;
        // Counted only after both senders have finished. Two times 200 chunks must give 400
        // outputs: a lost chunk, or a Resync in place of several, would lower the number.
        while (auto output = outbox->tryPop())
            ++count;
        co_return count;
    });
    EXPECT_EQ(chunks, 400u);
}

} // namespace

} // namespace AgentSessionTests
