/*
 * Checks that a session's prompts and replies survive on disk through its two kinds of writing:
 * small appends to a journal and whole rewrites of the session file. Reading a session file also
 * takes in the journal beside it, so the tests compare or search what is read back with what the
 * session held. The first two tests run in one process. The last two fork a child that streams
 * prompts and reports through a pipe, kill it with SIGKILL, and then reload its files in the
 * parent.
 */
#include "Ambrel/Sessions/AgentSession.hpp"

#include "Ambrel/Store/SessionJournal.hpp"
#include "Ambrel/Support/SharedJSON.hpp"
#include "SessionTestSupport.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace AgentSessionJournalTests {

using namespace SessionTestSupport;
using Ambrel::Sessions::SessionServices;
using Ambrel::Store::SessionFile;
using AmbrelProtocol::TimelineBody;
using AmbrelProtocol::TimelineItem;

namespace {

// Gives each prompt a fixed id in UUID form, so that a retry can repeat it exactly. The text is 36
// characters plus the terminator, which fills the buffer of 37; prompt 7 gives
// 00000000-0000-4000-8000-000000000007.
std::string operationId(int prompt)
{
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", prompt);
    return text;
}

std::string promptText(int prompt)
{
    return "prompt " + std::to_string(prompt);
}

// A turn in place of the agent's: one reply, streamed in two pieces, once the turn's start has
// returned.
asio::awaitable<void> replyingTurn(AgentSession& session, std::string turnId, AmbrelProtocol::PromptInput input)
{
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    // The reply takes two operations, an item and then appended text, so prompt 7 ends up with the
    // item text "re: prompt 7". The item id is built from the turn id, which is how the append
    // finds the item.
    session.upsertItem({"msg-" + turnId, 0, turnId, Foundation::Date{1'700'000'000}, {TimelineBody::Agent{"re: "}}});
    session.appendText("msg-" + turnId, input.text);
    co_return;
}

std::filesystem::path sessionPath(const SessionServices& services)
{
    return Ambrel::Store::sessionFilePath(services.sessionsDirectory, sessionId);
}

// Empties the outbox and raises the given maximum to the highest revision among the timeline
// operations in it. Other outputs are popped and dropped. An empty outbox gives back the value
// passed in, so the caller can carry the result from one call to the next.
std::int64_t highestRevision(Ambrel::Sessions::SessionOutbox& outbox, std::int64_t highest)
{
    while (auto output = outbox.tryPop())
        if (const auto* ops = std::get_if<SessionOutput::Ops>(&output->value))
            for (const auto& op : ops->ops)
                highest = std::max(highest, op.rev());
    return highest;
}

// Looks for a user item with exactly this text. Agent items do not count, so the reply "re: prompt
// 1" cannot stand in for a lost "prompt 1".
bool hasUserItem(const std::vector<TimelineItem>& items, const std::string& text)
{
    return std::any_of(items.begin(), items.end(), [&text](const TimelineItem& item) {
        const auto* user = std::get_if<TimelineBody::User>(&item.body.value);
        return user && user->text == text;
    });
}

} // namespace

TEST(AgentSessionJournal, PromptsJournalTheirChangesAndTheFileWithItsJournalLoadsAsTheWholeSave)
{
    SessionHarness harness;
    harness.services.runTurn = replyingTurn;
    // The session is loaded from a file that exists already, so the first prompt below is the
    // first one after a load.
    Ambrel::Store::writeSessionFile(emptyFile(), harness.services.sessionsDirectory);
    const auto session = harness.make(*Ambrel::Store::readSessionFile(sessionPath(harness.services)));
    const auto fileSize = [&] { return std::filesystem::file_size(sessionPath(harness.services)); };
    const auto journalPath = Ambrel::Store::sessionJournalPath(harness.services.sessionsDirectory, sessionId);

    // The whole state as the file codes it (dates keep whole seconds), taken once the turn has
    // replied: its reply is durable before it leaves, as the prompt is.
    const auto submit = [&](int prompt) {
        harness.onStrand(*session, [&] {
            session->submitMessage({promptText(prompt), {}, {}, {}}, operationId(prompt), std::nullopt, false);
        });
        // Asks again through the strand until the turn is over, so the state taken next includes
        // the reply.
        while (harness.onStrand(*session, [&] { return session->isTurnRunning(); })) {
        }
        auto whole = harness.onStrand(
            *session, [&] { return Ambrel::Support::sharedJSONEncode(SessionFile{session->record(), session->items()}); });
        return Ambrel::Support::sharedJSONDecode<SessionFile>(whole);
    };
    const auto loaded = [&] { return *Ambrel::Store::readSessionFile(sessionPath(harness.services)); };
    EXPECT_EQ(loaded(), submit(0));
    const auto firstSize = fileSize();
    EXPECT_TRUE(std::filesystem::exists(journalPath)) << "the first prompt after a load writes the whole file";
    for (int prompt = 1; prompt < 30; ++prompt) {
        SCOPED_TRACE(promptText(prompt));
        const SessionFile expected = submit(prompt);
        EXPECT_EQ(loaded(), expected) << "the file and its journal hold the state of the durable step";
        EXPECT_TRUE(hasUserItem(expected.items, promptText(prompt)));
    }
    EXPECT_EQ(fileSize(), firstSize) << "later prompts only append to the journal";

    // The whole save takes the journal in.
    const auto whole = harness.onStrand(*session, [&] {
        session->saveNow();
        return Ambrel::Support::sharedJSONEncode(SessionFile{session->record(), session->items()});
    });
    // The journal stays as a file but no longer holds the prompts. The ids of the 29 prompts after
    // the first would alone take 29 × 36 = 1044 characters as text, far above this bound.
    EXPECT_LT(std::filesystem::file_size(journalPath), 200u);
    EXPECT_EQ(loaded(), Ambrel::Support::sharedJSONDecode<SessionFile>(whole));
}

// Holds one whole write open on the writer thread while four more prompts arrive, then lets it
// finish. While it is held, the older file and the journal together must contain all five prompts.
// Afterwards, the changes made meanwhile must be saved too.
TEST(AgentSessionJournal, TheDebouncedSaveWritesOffTheStrandAndFoldsTheJournal)
{
    SessionHarness harness;
    harness.services.runTurn = replyingTurn;
    harness.services.saveDelay = std::chrono::milliseconds(1);
    // The writer waits until released, so prompts arrive while the whole write runs.
    asio::thread_pool writers(1);
    harness.services.fileExecutor = writers.get_executor();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> writes = 0;
    std::atomic<bool> holding = false;
    harness.services.writeFile = [&](const std::filesystem::path& path, std::string_view text) {
        // Only the second whole write is held. It blocks the writer thread, not the thread that
        // runs the context, so the strand goes on taking prompts. The flag is set before the wait,
        // which tells the test that the write has begun but has not touched the file yet.
        if (++writes == 2) {
            holding = true;
            released.wait();
        }
        Ambrel::Store::writeSessionFileText(path, text);
    };
    const auto session = harness.make();
    const auto submit = [&](int prompt) {
        harness.onStrand(*session, [&] {
            session->submitMessage({promptText(prompt), {}, {}, {}}, operationId(prompt), std::nullopt, false);
        });
    };
    submit(0);
    // Runs the context in short slices until the condition holds, for at most 20 seconds. A
    // context that ran out of work has stopped and would return from run_for at once, so it is
    // restarted first. A timeout records a failure but leaves only this lambda.
    auto waitFor = [&](auto condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            if (harness.context.stopped())
                harness.context.restart();
            harness.context.run_for(std::chrono::milliseconds(2));
        }
    };
    waitFor([&] { return holding.load(); });
    for (int prompt = 1; prompt < 5; ++prompt)
        submit(prompt);
    // Read while the second write is still held, so this is the earlier file with the journal
    // applied on top.
    const auto held = *Ambrel::Store::readSessionFile(sessionPath(harness.services));
    for (int prompt = 0; prompt < 5; ++prompt)
        EXPECT_TRUE(hasUserItem(held.items, promptText(prompt)) && held.record.promptReceipts->contains(operationId(prompt)))
            << "the file from before the write and the journal hold " << promptText(prompt);
    release.set_value();
    waitFor([&] { return writes >= 3; }); // The changes made during the held write are saved next.
    // A whole write now waits for any still running and lands last.
    const auto whole = harness.onStrand(*session, [&] {
        session->saveNow();
        return Ambrel::Support::sharedJSONEncode(SessionFile{session->record(), session->items()});
    });
    EXPECT_EQ(*Ambrel::Store::readSessionFile(sessionPath(harness.services)),
        Ambrel::Support::sharedJSONDecode<SessionFile>(whole));
    // The pool was declared before the promise, the counter and the flag, so it would be destroyed
    // after them. Joining here lets running writes finish while the variables they refer to still
    // exist.
    writers.join();
}

// Kills of a process streaming prompts with receipts, at the moments named. After each, every
// prompt it acknowledged is in the reloaded session, a retry of any of them sends nothing, and
// the reloaded revision lies above every revision it sent.
enum class KillPoint { Anywhere, AfterTheAppend, BeforeTheWholeWrite, BeforeTheRename, AfterTheRename };

// The message from the child to the parent, sent as raw bytes, which works because both are the
// same program. It is far smaller than PIPE_BUF, so each write to the pipe is atomic and reports
// from the strand's thread and the writer thread cannot mix. A 'W' report leaves the prompt at -1.
struct Report {
    char kind = 0; // 'A' acknowledged, 'S' submitted and never acknowledged, 'W' stopped in a whole write
    std::int32_t prompt = -1;
    std::int64_t highestRevision = 0;
};

// The stream, in a forked child with a context and writer thread of its own. Never returns.
[[noreturn]] void streamPrompts(SessionServices services, KillPoint point, int reportFd)
{
    const auto report = [reportFd](Report message) {
        // Leaves with _exit so that the forked child does not run the exit handlers or flush the
        // buffers it inherited from the test program. The different exit codes show up in the
        // status that the parent prints.
        if (write(reportFd, &message, sizeof message) != sizeof message)
            _exit(3);
    };
    asio::io_context context;
    asio::thread_pool writers(1);
    services.fileExecutor = writers.get_executor();
    services.saveDelay = std::chrono::milliseconds(1);
    services.runTurn = replyingTurn;
    const bool stopsInWrite = point == KillPoint::BeforeTheWholeWrite || point == KillPoint::BeforeTheRename
        || point == KillPoint::AfterTheRename;
    std::atomic<int> wholeWrites = 0;
    services.writeFile = [&](const std::filesystem::path& path, std::string_view text) {
        // The first two whole writes go through and the third is stopped, so there is a proper
        // file on disk by then. For the other kill points the first condition is already true and
        // nothing is counted.
        if (!stopsInWrite || ++wholeWrites != 3) {
            Ambrel::Store::writeSessionFileText(path, text);
            return;
        }
        if (point == KillPoint::BeforeTheWholeWrite) {
            // Reports first and then blocks this writer thread for good. The main thread keeps
            // streaming prompts meanwhile, and these can reach the disk only through the journal.
            report({'W'});
            pause();
        }
        // Does the steps of a whole write one by one, so that the child can stop between them. The
        // temporary file lies beside the real one, which lets the rename replace it in one step,
        // and it is synced first so that the new name never stands for unwritten data.
        const auto temporary = path.string() + ".tmp-killed";
        const int file = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (file < 0 || ::write(file, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(file) != 0)
            _exit(5);
        ::close(file);
        if (point == KillPoint::BeforeTheRename) {
            report({'W'});
            pause();
        }
        // From here the new file is in place while the journal still holds changes that the file
        // already contains. A reload has to cope with this overlap without counting anything
        // twice.
        std::filesystem::rename(temporary, path);
        report({'W'});
        pause();
    };
    auto outbox = std::make_shared<Ambrel::Sessions::SessionOutbox>(context.get_executor());
    const auto session = AgentSession::make(context.get_executor(), *Ambrel::Store::readSessionFile(sessionPath(services)),
        project(), agent(), std::make_shared<Ambrel::Host::HostConfigSnapshot>(Ambrel::Host::HostConfig{}),
        outbox, services);
    // A context that ran out of work while a whole write ran on the writer thread stops, and
    // runs nothing more until restarted.
    const auto runOne = [&context] {
        if (context.stopped())
            context.restart();
        context.run_one_for(std::chrono::milliseconds(10));
    };
    const auto onStrand = [&](auto work) {
        auto done = asio::co_spawn(
            session->strand(), [&]() -> asio::awaitable<decltype(work())> { co_return work(); }, asio::use_future);
        // No other thread runs this context, so a blocking wait on the future would never end. The
        // loop runs handlers itself until the result is there. That also keeps work alive, which
        // the coroutine captures by reference.
        while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            runOne();
        return done.get();
    };
    std::int64_t highest = 0;
    for (std::int32_t prompt = 0;; ++prompt) {
        onStrand([&] {
            session->submitMessage({promptText(prompt), {}, {}, {}}, operationId(prompt), std::nullopt, false);
            return 0;
        });
        // Stops right after submitMessage has returned for prompt 20, before the outbox is read
        // again. The prompt must already be durable although no acknowledgement was given, so it
        // goes out as 'S', with the highest revision seen up to the prompt before it.
        if (point == KillPoint::AfterTheAppend && prompt == 20) {
            report({'S', prompt, highest});
            pause();
        }
        while (onStrand([&] { return session->isTurnRunning(); }))
            runOne();
        if (context.stopped())
            context.restart();
        // Runs the handlers that are ready, without waiting, so that outputs on their way get to
        // the outbox before the revisions are read.
        context.poll();
        highest = highestRevision(*outbox, highest);
        report({'A', prompt, highest});
    }
}

// Kills the child at the latest when the test's scope ends, also after a failed assertion.
class ChildKiller {
public:
    explicit ChildKiller(pid_t child)
        : child_(child)
    {
    }
    // A copy would kill and reap the same process a second time.
    ChildKiller(const ChildKiller&) = delete;
    ChildKiller& operator=(const ChildKiller&) = delete;
    ~ChildKiller() { kill(); }

    // Kills and reaps the child once; gives its wait status.
    int kill()
    {
        // After the first call child_ is -1, and kill() with -1 would signal every process this
        // user may signal. The check also makes a second call, such as the one from the
        // destructor, harmless: it just gives the stored status.
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            waitpid(child_, &status_, 0);
            child_ = -1;
        }
        return status_;
    }

private:
    pid_t child_;
    int status_ = 0;
};

TEST(AgentSessionJournal, AKillAtAnyPointLosesNoAcknowledgedPromptAndSendsNoRetry)
{
    struct Case {
        const char* name;
        KillPoint point;
    };
    const Case cases[] = {
        {"at a random moment of the stream, such as the journal append", KillPoint::Anywhere},
        {"between the append and the send", KillPoint::AfterTheAppend},
        {"during the whole write", KillPoint::BeforeTheWholeWrite},
        {"before the rename", KillPoint::BeforeTheRename},
        {"after the rename, before the journal is folded", KillPoint::AfterTheRename},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        SessionHarness harness;
        int turns = 0;
        // This turn serves only the session reloaded in the parent, where it counts what is sent.
        // The child puts replyingTurn in its place.
        harness.services.runTurn = [&turns](AgentSession&, std::string, AmbrelProtocol::PromptInput) -> asio::awaitable<void> {
            ++turns;
            co_return;
        };
        Ambrel::Store::writeSessionFile(emptyFile(), harness.services.sessionsDirectory);
        int reports[2];
        ASSERT_EQ(pipe(reports), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The stream never outlives the test, whatever stops it.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(reports[0]);
            try {
                // The call does not return, and an exception ends the child at once. Otherwise the
                // child would carry on with the parent's tests.
                streamPrompts(harness.services, testCase.point, reports[1]);
            } catch (...) {
                _exit(2);
            }
        }
        // With the parent's copy of the write end closed, a child that dies early ends the pipe.
        // The poll then wakes and the read gives 0 bytes, so the test fails at once instead of
        // after 30 seconds.
        close(reports[1]);
        ChildKiller killer{child};

        std::set<std::int32_t> durable;
        std::int64_t highest = 0;
        bool stoppedInWrite = false;
        int acknowledgedAfterStop = 0;
        for (;;) {
            pollfd readable{reports[0], POLLIN, 0};
            ASSERT_EQ(poll(&readable, 1, 30'000), 1) << "the child reported nothing for 30 s";
            Report report;
            ASSERT_EQ(read(reports[0], &report, sizeof report), static_cast<ssize_t>(sizeof report));
            highest = std::max(highest, report.highestRevision);
            // Carries no prompt, so it must not reach the set of durable ones. It only starts the
            // count of later acknowledgements.
            if (report.kind == 'W') {
                stoppedInWrite = true;
                continue;
            }
            durable.insert(report.prompt);
            if (report.kind == 'S')
                break;
            // Waits for five more prompts after the whole write has stopped, so the kill always
            // finds some that were acknowledged while that write was stuck.
            if (stoppedInWrite && ++acknowledgedAfterStop == 5)
                break;
            if (testCase.point == KillPoint::Anywhere && durable.size() == 40)
                break;
        }
        close(reports[0]);
        const int status = killer.kill();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

        const auto file = Ambrel::Store::readSessionFile(sessionPath(harness.services));
        ASSERT_TRUE(file);
        for (const std::int32_t prompt : durable) {
            SCOPED_TRACE(promptText(prompt));
            ASSERT_TRUE(file->record.promptReceipts);
            EXPECT_TRUE(file->record.promptReceipts->contains(operationId(prompt)));
            EXPECT_TRUE(hasUserItem(file->items, promptText(prompt)));
        }
        const auto reloaded = harness.make(*file);
        // New revisions start above all those reported as sent, so a device that saw the highest
        // one does not take later changes for old ones.
        EXPECT_GT(reloaded->record().rev, highest);
        harness.onStrand(*reloaded, [&] {
            const std::size_t count = reloaded->items().size();
            // Sends every durable prompt again under its old id. The receipts in the reloaded
            // record must recognise them, so no item is added and no turn starts.
            for (const std::int32_t prompt : durable)
                reloaded->submitMessage({promptText(prompt), {}, {}, {}}, operationId(prompt), std::nullopt, false);
            EXPECT_EQ(reloaded->items().size(), count);
            EXPECT_FALSE(reloaded->isTurnRunning());
        });
        // One more pass through the strand gives a turn started by mistake the chance to run and
        // be counted.
        harness.onStrand(*reloaded, [] {});
        EXPECT_EQ(turns, 0) << "no retry was sent";
        EXPECT_TRUE(harness.drain().empty());
    }
}

// A full disk, then a kill, then a restart with room again: every reply the devices saw is
// there, and the session takes prompts again. The disk fills while a turn runs: its reply
// comes once prompts can no longer be made durable.
[[noreturn]] void replyOntoAFullDisk(SessionServices services, int reportFd)
{
    const auto report = [reportFd](Report message) {
        if (write(reportFd, &message, sizeof message) != sizeof message)
            _exit(3);
    };
    asio::io_context context;
    services.saveDelay = std::chrono::milliseconds(1);
    // A failed durable write is tried again after 5 ms, so many attempts fit into the 300 ms for
    // which the child runs on the full disk.
    services.durableRetryInterval = std::chrono::milliseconds(5);
    std::atomic<bool> full = false;
    services.runTurn = [&full](AgentSession& session, std::string turnId, AmbrelProtocol::PromptInput input) -> asio::awaitable<void> {
        // The last turn replies only once the disk is full.
        asio::steady_timer wait(co_await asio::this_coro::executor);
        // Prompt 3 waits in steps of 1 ms on a timer, which leaves the context free for other
        // work. Earlier prompts skip the loop and reply at once.
        while (input.text == promptText(3) && !full) {
            wait.expires_after(std::chrono::milliseconds(1));
            co_await wait.async_wait(asio::use_awaitable);
        }
        session.upsertItem({"msg-" + turnId, 0, turnId, Foundation::Date{1'700'000'000}, {TimelineBody::Agent{"re: "}}});
        session.appendText("msg-" + turnId, input.text);
    };
    auto outbox = std::make_shared<Ambrel::Sessions::SessionOutbox>(context.get_executor());
    const auto session = AgentSession::make(context.get_executor(), *Ambrel::Store::readSessionFile(sessionPath(services)),
        project(), agent(), std::make_shared<Ambrel::Host::HostConfigSnapshot>(Ambrel::Host::HostConfig{}),
        outbox, services);
    // Reports every reply that has left for the devices, by its prompt.
    const auto reportSeen = [&] {
        while (auto output = outbox->tryPop())
            if (const auto* ops = std::get_if<SessionOutput::Ops>(&output->value))
                for (const auto& op : ops->ops)
                    if (const auto* append = std::get_if<AmbrelProtocol::TimelineOp::AppendText>(&op.value))
                        report({'A', std::stoi(append->text.substr(std::string("prompt ").size()))});
    };
    const auto runFor = [&](std::chrono::milliseconds time) {
        if (context.stopped())
            context.restart();
        context.run_for(time);
        reportSeen();
    };
    for (int prompt = 0; prompt < 4; ++prompt) {
        // The handler runs later, inside runFor, so it takes its own copy of the prompt number.
        // The 100 ms that follow let the replies to prompts 0 to 2 leave before the disk fills,
        // while prompt 3 stays in its turn.
        asio::post(session->strand(), [&, prompt] {
            session->submitMessage({promptText(prompt), {}, {}, {}}, operationId(prompt), std::nullopt, false);
        });
        runFor(std::chrono::milliseconds(100));
    }
    // No file may grow any more: every write fails as on a full disk.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit is lowered. With SIGXFSZ ignored, a write beyond it fails with an error
    // instead of ending the process. The limit applies to files and not to pipes, so the reports
    // still get through.
    limit.rlim_cur = 0;
    setrlimit(RLIMIT_FSIZE, &limit);
    full = true;
    runFor(std::chrono::milliseconds(300));
    // Here 'W' means that the time on the full disk is over. Any reply that had left by then was
    // reported before it, because runFor reads the outbox at its end.
    report({'W'});
    for (;;)
        runFor(std::chrono::milliseconds(100));
}

TEST(AgentSessionJournal, AFullDiskThenAKillLosesNoReplyTheDevicesSaw)
{
    SessionHarness harness;
    Ambrel::Store::writeSessionFile(emptyFile(), harness.services.sessionsDirectory);
    int reports[2];
    ASSERT_EQ(pipe(reports), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(reports[0]);
        try {
            replyOntoAFullDisk(harness.services, reports[1]);
        } catch (...) {
            _exit(2);
        }
    }
    close(reports[1]);
    ChildKiller killer{child};
    std::set<std::int32_t> seen;
    for (;;) {
        pollfd readable{reports[0], POLLIN, 0};
        ASSERT_EQ(poll(&readable, 1, 30'000), 1) << "the child reported nothing for 30 s";
        Report report;
        ASSERT_EQ(read(reports[0], &report, sizeof report), static_cast<ssize_t>(sizeof report));
        if (report.kind == 'W')
            break;
        seen.insert(report.prompt);
    }
    close(reports[0]);
    killer.kill();
    // Prompt 3 is missing because its reply was made when nothing could be written any more: a
    // reply must be durable before it leaves.
    EXPECT_EQ(seen, (std::set<std::int32_t>{0, 1, 2})) << "the reply made on the full disk never left";

    const auto file = Ambrel::Store::readSessionFile(sessionPath(harness.services));
    ASSERT_TRUE(file);
    for (const std::int32_t prompt : seen) {
        SCOPED_TRACE(promptText(prompt));
        // Compares the full text, so a reply whose item was kept but whose appended piece was lost
        // does not pass.
        EXPECT_TRUE(std::any_of(file->items.begin(), file->items.end(), [&](const TimelineItem& item) {
            const auto* reply = std::get_if<TimelineBody::Agent>(&item.body.value);
            return reply && reply->text == "re: " + promptText(prompt);
        }));
    }
    // With room again the session takes the next prompt and answers it.
    int turns = 0;
    harness.services.runTurn = [&turns](AgentSession&, std::string, AmbrelProtocol::PromptInput) -> asio::awaitable<void> {
        ++turns;
        co_return;
    };
    const auto reloaded = harness.make(*file);
    harness.onStrand(*reloaded, [&] {
        reloaded->submitMessage({promptText(4), {}, {}, {}}, operationId(4), std::nullopt, false);
    });
    // Another pass through the strand, so that the turn started by the prompt has run before it is
    // counted.
    harness.onStrand(*reloaded, [] {});
    EXPECT_EQ(turns, 1);
    // Reads from disk instead of asking the session, which proves that durable writing works again
    // after the reload.
    EXPECT_TRUE(Ambrel::Store::readSessionFile(sessionPath(harness.services))->record.promptReceipts->contains(operationId(4)));
}

} // namespace AgentSessionJournalTests
