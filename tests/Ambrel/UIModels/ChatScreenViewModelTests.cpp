/*
 * Drives ChatScreenViewModel over a port that keeps requests with their callbacks, so a test
 * decides when an answer comes and can look at the screen before it does. A typical test opens the
 * screen, types and sends, calls the stored callback with a result and then reads displayItems(),
 * look() and chatError(). Opening takes the first snapshot, a delivered message asks for another,
 * and a newer summary asks for the changes after the last shown revision. The later tests put
 * RemoteChatSessionPort over a recording road instead and check the requests it makes and how it
 * reads the answers.
 */
#include "Ambrel/UIModels/Chat/ChatScreenViewModel.hpp"
#include "Ambrel/UIModels/Chat/PendingMessagePreviewModel.hpp"
#include "Ambrel/UIModels/Chat/RemoteChatSessionPort.hpp"
#include "Ambrel/UIModels/Shell/ModelState.hpp"
#include "AmbrelProtocol/WireCoding.hpp"
#include "Foundation/UUIDText.hpp"
#include "ChatScreenFixtures.hpp"
#include "TimelineFixtures.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ChatScreenViewModelTests {

using namespace Ambrel::UI;
using namespace ChatScreenFixtures;
using namespace TimelineFixtures;
using AmbrelProtocol::PromptInput;
using AmbrelProtocol::SessionStatus;
using AmbrelProtocol::SessionSummary;
using AmbrelProtocol::TimelineOp;
using Failure = ChatSessionPort::Failure;
using Path = std::filesystem::path;

// A refused send must do nothing at all: no request goes to the port and the text stays in the
// composer, white space included.
TEST(ChatScreenSend, RefusesWithoutSendingAndKeepsTheComposer)
{
    struct Case {
        const char* name;
        SessionStatus status;
        // Runs after the screen is open and before the text is typed. An empty function means that
        // no step is needed.
        std::function<void(Screen&)> before;
        std::u16string text;
    };
    // The port never answers this send, so the screen is still sending when the second text is
    // tried.
    const auto sendFirst = [](Screen& screen) {
        screen.type(u"first");
        screen.model.send();
    };
    // The stop is left unanswered too, which keeps the screen in the stopping state.
    const auto startStop = [](Screen& screen) { screen.model.stop(); };
    const Case cases[] = {
        {"empty", SessionStatus::Idle, {}, u""},
        {"white space", SessionStatus::Idle, {}, u"  \n\t "},
        {"sending", SessionStatus::Idle, sendFirst, u"second"},
        {"stopping", SessionStatus::Idle, startStop, u"second"},
        {"running", SessionStatus::Running, {}, u"second"},
        {"waiting", SessionStatus::Waiting, {}, u"second"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Screen screen(summary(c.status));
        screen.open();
        if (c.before)
            c.before(screen);
        // Counted after the first step, because the "sending" case has already made one request:
        // it must stay at 1, the others at 0.
        const auto sent = screen.port.sends.size();
        screen.type(c.text);
        screen.model.send();
        EXPECT_EQ(screen.port.sends.size(), sent);
        EXPECT_EQ(screen.text(), c.text);
    }
}

// Follows one message through three states: sent, delivered but not reloaded, and reloaded. The
// pending copy and the sending state must last through the second, or the message would vanish
// from the screen until the timeline brings it back.
TEST(ChatScreenSend, ShowsThePendingMessageUntilTheReloadedTimeline)
{
    Screen screen;
    screen.open({item("a", agent("Welcome"))});
    screen.type(u"hello");
    screen.model.send();

    ASSERT_EQ(screen.port.sends.size(), 1u);
    EXPECT_EQ(screen.port.sends[0].input.text, "hello");
    EXPECT_EQ(screen.port.sends[0].summary.id, "s1");
    // The composer is emptied at once, before the port has answered. The text now lives in the
    // pending message.
    EXPECT_EQ(screen.text(), u"");
    const auto& pending = screen.model.pendingMessage();
    ASSERT_TRUE(pending);
    EXPECT_TRUE(pending->id.starts_with("pending-"));
    EXPECT_EQ(idsOf(screen.model.displayItems()), (std::vector<std::string>{"a", pending->id}));
    auto look = screen.model.look();
    EXPECT_EQ(look.pendingStatus, "Sending\u2026");
    EXPECT_TRUE(look.transcriptRunning);
    EXPECT_TRUE(look.composerBusy);

    // An empty result means delivered without an error.
    screen.port.sends[0].done(std::nullopt);
    // The first snapshot was taken by open(), so the one asked for by the delivery is at index 1.
    ASSERT_EQ(screen.port.snapshots.size(), 2u) << "a snapshot after the delivery";
    EXPECT_TRUE(screen.model.sending());
    // The reloaded timeline holds the message under the session's own id "u", which takes the
    // place of the pending copy.
    screen.port.snapshots[1](loaded({item("a", agent("Welcome")), item("u", user("hello"), 0, 2)}));
    EXPECT_FALSE(screen.model.sending());
    EXPECT_FALSE(screen.model.pendingMessage());
    EXPECT_EQ(idsOf(screen.model.displayItems()), (std::vector<std::string>{"a", "u"}));
    EXPECT_EQ(screen.model.look().pendingStatus, std::nullopt);
}

// A message the application holds until the Proxy is back leaves the screen's own pending
// copy and draft: the application's pending message, its reason and its one button stand for it.
TEST(ChatScreenSend, AHeldRemoteMessageIsShownAsTheSessionsPendingMessageWithOneWayBack)
{
    Screen screen(summary(), remote());
    screen.open({item("a", agent("Welcome"))});
    screen.type(u"hello");
    screen.model.send();
    ASSERT_EQ(screen.port.sends.size(), 1u);
    // Held back is a third outcome beside delivered and failed: sending ends, but with no error
    // draft and no reload.
    screen.port.sends[0].done(ChatSessionPort::Sent::heldBack());
    EXPECT_FALSE(screen.model.sending());
    EXPECT_FALSE(screen.model.pendingMessage());
    EXPECT_FALSE(screen.model.failedDraft());
    EXPECT_EQ(screen.port.snapshots.size(), 1u) << "no reload of a conversation the message has not reached";

    auto environment = remote();
    // The application's copy has its own id, so the list below shows whether it appears once and
    // whether the screen's copy is really gone.
    environment.pendingRemoteMessage = Ambrel::App::PendingRemoteMessage{"pending-H", {"hello", {}, {}, {}}, {3}};
    environment.remoteTaskError = "Connection lost Your message is kept here.";
    // The button to take the message back depends on this flag; a held message whose task has not
    // failed offers none.
    environment.remoteTaskFailed = true;
    screen.model.setEnvironment(environment);
    const auto look = screen.model.look();
    EXPECT_EQ(idsOf(screen.model.displayItems()), (std::vector<std::string>{"a", "pending-H"}));
    EXPECT_TRUE(look.returnPendingRemoteMessage);
    EXPECT_FALSE(look.returnFailedDraft);
}

// The message can fail at two points, on delivery or on the reload after it. In both the text and
// attachments stay with the screen until the user takes them back, and nothing is sent again
// without the user.
TEST(ChatScreenSend, KeepsTheDraftOfAFailedDelivery)
{
    struct Case {
        const char* name;
        ChatScreenEnvironment environment;
        // Whether the delivery or the reload after it fails.
        bool reloadFails;
        std::string failure;
    };
    // The first two are refusals given by the send itself. In the last the send succeeds and the
    // snapshot after it fails, which the screen treats in the same way.
    const Case cases[] = {
        {"refused by the session", {}, false, "The conversation is being edited. No message was queued."},
        {"refused by the workflow", remote(), false, "Wait for directory synchronization to finish."},
        {"reload after a remote send", remote(), true, "Proxy is not connected. Local execution is disabled."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Screen screen(summary(), c.environment);
        screen.open();
        // The attached file's path is kept to check that the draft comes back with its attachment
        // and not just its text.
        const Path file = screen.attachFile();
        screen.type(u"fix it");
        screen.model.send();
        ASSERT_EQ(screen.port.sends.size(), 1u);
        if (c.reloadFails) {
            screen.port.sends[0].done(std::nullopt);
            // No value together with an error is a failed snapshot. The last one in the list is
            // the one the delivery asked for.
            screen.port.snapshots.back()({std::nullopt, c.failure});
        } else {
            screen.port.sends[0].done(c.failure);
        }

        EXPECT_EQ(screen.model.chatError(), c.failure);
        EXPECT_FALSE(screen.model.sending());
        // Stops the test here when the list is empty, since back() on an empty list is undefined.
        ASSERT_FALSE(screen.model.displayItems().empty());
        EXPECT_EQ(textOf(screen.model.displayItems().back()), "fix it") << "the pending message stays";
        auto look = screen.model.look();
        EXPECT_TRUE(look.returnFailedDraft);
        EXPECT_TRUE(look.returnEnabled);

        screen.type(u"x");
        EXPECT_FALSE(screen.model.look().returnEnabled);
        // Called although the button is disabled: the method itself must refuse, or it would
        // overwrite what the user has typed since.
        screen.model.returnFailedDraft();
        EXPECT_EQ(screen.text(), u"x") << "a composer with text is left alone";

        screen.composer.clear();
        screen.model.returnFailedDraft();
        EXPECT_EQ(screen.text(), u"fix it");
        // Taking the draft back restores the attachment as well, and from then on the screen no
        // longer holds a copy of its own.
        ASSERT_EQ(screen.composer.attachments().size(), 1u);
        EXPECT_EQ(screen.composer.attachments()[0].url, file);
        EXPECT_FALSE(screen.model.pendingMessage());
        EXPECT_TRUE(screen.model.displayItems().empty());
        EXPECT_FALSE(screen.model.look().returnFailedDraft);
        EXPECT_EQ(screen.model.chatError(), c.failure) << "the error line stays";
        EXPECT_EQ(screen.port.sends.size(), 1u) << "nothing is sent again";
    }
}

// The echo of a sent message is recognised by its text, but only among items that arrive after the
// send. Item "a" says the same and was there before, so it must not remove the pending copy; item
// "c" comes later and does.
TEST(ChatScreenSend, AnOlderMessageWithTheSameTextKeepsThePendingCopy)
{
    Screen screen;
    screen.open({item("a", user("hello")), item("b", agent("Hi"), 0, 2)});
    screen.type(u"hello");
    screen.model.send();
    // The id is copied because the pending message is gone by the end of the test.
    const auto pendingId = screen.model.pendingMessage()->id;
    EXPECT_EQ(idsOf(screen.model.displayItems()), (std::vector<std::string>{"a", "b", pendingId}));

    // The send has not been answered yet, so this covers a push that overtakes both the delivery
    // and the reload.
    screen.model.apply({upsert(item("c", user("hello"), 0, 3))});
    EXPECT_EQ(idsOf(screen.model.displayItems()), (std::vector<std::string>{"a", "b", "c"}))
        << "the session's own copy arrived before the reload";
}

// Calls the model directly, without a screen. Besides the images it checks that the item has
// revision 0 and no turn, that references are shown by their names and that file mentions are left
// out.
TEST(PendingMessagePreviewModel, NamesUnnamedImagesAndNumbersThemAfterTheItem)
{
    PromptInput input;
    input.text = "look";
    input.images = {{"image/png", "AAAAAAAA", std::nullopt}, {"image/jpeg", "AAAA", std::nullopt}};
    input.references = {{"//Summarize", "ambrel://prompt/summarize", "…"}};
    input.files = std::vector<PromptInput::FileMention>{{"/p/a.txt", "a.txt", false}};

    const auto made = PendingMessagePreviewModel::makeItem("pending-X", input, Foundation::Date{5});
    EXPECT_EQ(made.id, "pending-X");
    EXPECT_EQ(made.rev, 0);
    EXPECT_EQ(made.turnId, std::nullopt);
    const auto& message = std::get<TimelineBody::User>(made.body.value);
    EXPECT_EQ(message.text, "look");
    EXPECT_EQ(message.references, (std::vector<std::string>{"//Summarize"}));
    ASSERT_EQ(message.attachments.size(), 2u) << "file mentions are not shown";
    // The size is that of the decoded data, where four Base64 characters make three bytes: the 8
    // characters of the first image give 6, the 4 of the second give 3. The ids add the image's
    // position, from 0, to the item's id.
    EXPECT_EQ(message.attachments[0], (AmbrelProtocol::Attachment{"pending-X-0", "Image", "image/png", 6, {}, {}}));
    EXPECT_EQ(message.attachments[1], (AmbrelProtocol::Attachment{"pending-X-1", "Image", "image/jpeg", 3, {}, {}}));
}

// While a stop is unanswered a second one is dropped, so two calls make one request. The failure
// has to end this waiting as well as show its text, or the user could never try again.
TEST(ChatScreenStop, StopsOnceAtATimeAndShowsItsFailure)
{
    Screen screen(summary(SessionStatus::Running));
    screen.open();
    screen.model.stop();
    screen.model.stop();
    ASSERT_EQ(screen.port.stops.size(), 1u);
    EXPECT_TRUE(screen.model.changingMessage());
    EXPECT_TRUE(screen.model.look().composerBusy) << "the stop button waits";

    screen.port.stops[0]("A stop is already in progress.");
    EXPECT_EQ(screen.model.chatError(), "A stop is already in progress.");
    EXPECT_FALSE(screen.model.changingMessage());
    screen.model.stop();
    EXPECT_EQ(screen.port.stops.size(), 2u) << "a failed stop can be tried again";
}

// Unlike send and stop, answers are passed on even while an earlier one is still open. Each
// reports for itself: the first ends without an error, the second brings its refusal.
TEST(ChatScreenAnswer, AnswersWithOneOptionAndShowsARefusal)
{
    Screen screen;
    screen.open();
    screen.model.answer("perm-1", "yes");
    screen.model.answer("perm-1", "no");
    ASSERT_EQ(screen.port.answers.size(), 2u) << "answers are not held back by the screen";
    EXPECT_EQ(screen.port.answers[0].decisionId, "perm-1");
    EXPECT_EQ(screen.port.answers[0].optionId, "yes");
    screen.port.answers[0].done(std::nullopt);
    EXPECT_EQ(screen.model.chatError(), std::nullopt);
    screen.port.answers[1].done("This request was already handled");
    EXPECT_EQ(screen.model.chatError(), "This request was already handled");
}

// A new summary makes the screen ask for the changes after its last revision. The answer also
// lists the ids that the session still has, and a shown item missing from that list means that the
// timeline was cut back, which changes alone cannot tell.
TEST(ChatScreenTimeline, TakesAFullSnapshotWhenTheSessionLostShownItems)
{
    struct Case {
        const char* name;
        // The ids in the session's answer, as they stood when the order was read.
        std::vector<std::string> order;
        // An item pushed while the session's order is read, newer than the answer.
        bool newerItemMeanwhile;
        bool snapshot;
    };
    // In the second case b and c are shown but missing, so a full snapshot is needed. In the third
    // d is missing too, but its revision 4 is newer than the 3 that was asked from, so its absence
    // proves nothing and it must stay.
    const Case cases[] = {
        {"all still there", {"a", "b", "c"}, false, false},
        {"rewound on another device", {"a"}, false, true},
        {"an item newer than the answer", {"a", "b", "c"}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Screen screen;
        screen.open({item("a", user("one"), 0, 1), item("b", agent("two"), 0, 2), item("c", user("three"), 0, 3)});
        auto fresh = summary();
        fresh.rev = 7;
        screen.model.setSummary(fresh);
        // This second summary arrives while the first comparison is open. It must wait and not
        // start another one next to it.
        fresh.rev = 8;
        screen.model.setSummary(fresh);
        ASSERT_EQ(screen.port.changes.size(), 1u) << "one comparison at a time";
        // The shown items have the revisions 1, 2 and 3, so the question starts from the highest.
        EXPECT_EQ(screen.port.changes[0].afterRev, 3);
        if (c.newerItemMeanwhile)
            screen.model.apply({upsert(item("d", agent("four"), 0, 4))});
        // The list of changed items is empty in each case, so just the order decides what happens
        // next.
        screen.port.changes[0].done({ChatSessionPort::Changes{{}, c.order}, std::nullopt});

        EXPECT_EQ(screen.port.snapshots.size(), c.snapshot ? 2u : 1u);
        if (!c.snapshot) {
            // The waiting summary of revision 8 starts its own comparison once the first has
            // ended. A full snapshot makes this needless, which is why the count stays at 1 in the
            // other branch.
            EXPECT_EQ(screen.port.changes.size(), 2u) << "the summary that came meanwhile is compared too";
            continue;
        }
        EXPECT_EQ(screen.port.changes.size(), 1u);
        // The snapshot replaces the timeline instead of adding to it, so b and c go away.
        screen.port.snapshots[1](loaded({item("a", user("one"), 0, 1)}));
        EXPECT_EQ(idsOf(screen.model.timeline().items()), (std::vector<std::string>{"a"}));
    }
}

// The comparison also brings what the pushes missed: a changed item is updated in its place and a
// new one is added where the order puts it.
TEST(ChatScreenTimeline, TakesInItemsThatWereNeverPushedOnANewSummary)
{
    Screen screen;
    screen.open({item("a", user("one"), 0, 1), item("b", agent("two"), 0, 2)});
    auto fresh = summary();
    fresh.rev = 7;
    screen.model.setSummary(fresh);
    ASSERT_EQ(screen.port.changes.size(), 1u);
    // Written while the pushes could not arrive: a notice, then an ending of the shown reply,
    // which the answer lists in the timeline's order, not in the order they were written.
    screen.port.changes[0].done(
        {ChatSessionPort::Changes{{item("b", agent("two, cut"), 0, 6), item("n", agent("notice"), 0, 5)}, {"a", "b", "n"}},
            std::nullopt});

    EXPECT_EQ(screen.port.snapshots.size(), 1u) << "nothing shown was removed";
    EXPECT_EQ(idsOf(screen.model.timeline().items()), (std::vector<std::string>{"a", "b", "n"}));
    // The answer lists b with revision 6 before n with 5. The last revision must be the highest
    // one; taking that of the last item in the list would give 5 and ask for b again next time.
    EXPECT_EQ(screen.model.timeline().lastRev(), 6);
    EXPECT_EQ(screen.model.timeline().item("b")->rev, 6);
    EXPECT_EQ(screen.model.timeline().item("b")->body, agent("two, cut"));
}

// The pending message here belongs to the application and not to the screen, so the screen can
// only ask for it to be forgotten, through the port. The sign to do so is a pushed item with the
// same text.
TEST(ChatScreenTimeline, ClearsTheClientsPendingMessageOnItsEcho)
{
    auto environment = remote();
    environment.pendingRemoteMessage = Ambrel::App::PendingRemoteMessage{"pending-R", {"first", {}, {}, {}}, {3}};
    Screen screen(summary(), environment);
    screen.open();
    EXPECT_EQ(idsOf(screen.model.displayItems()), (std::vector<std::string>{"pending-R"}));
    EXPECT_FALSE(screen.model.look().returnPendingRemoteMessage) << "only once its task failed";

    screen.model.apply({upsert(item("u", user("first"), 0, 2))});
    EXPECT_EQ(screen.port.forgotten, (std::vector<std::string>{"pending-R"}));
    // The environment still holds the message at this point, so the screen itself must stop
    // showing it beside its echo.
    EXPECT_EQ(idsOf(screen.model.displayItems()), (std::vector<std::string>{"u"}));
}

// Taking the message back moves it: its text goes to the composer and the port is told to forget
// it. Both happen or neither does.
TEST(ChatScreenTimeline, ReturnsTheClientsPendingMessageOfAFailedTask)
{
    auto environment = remote();
    environment.pendingRemoteMessage = Ambrel::App::PendingRemoteMessage{"pending-R", {"first", {}, {}, {}}, {3}};
    environment.remoteTaskFailed = true;
    Screen screen(summary(), environment);
    screen.open();
    ASSERT_TRUE(screen.model.look().returnPendingRemoteMessage);
    screen.type(u"draft");
    screen.model.returnPendingRemoteMessage();
    // With a draft in the composer the message must not be forgotten, or its text would be lost.
    EXPECT_TRUE(screen.port.forgotten.empty());

    screen.composer.clear();
    screen.model.returnPendingRemoteMessage();
    EXPECT_EQ(screen.text(), u"first");
    EXPECT_EQ(screen.port.forgotten, (std::vector<std::string>{"pending-R"}));
    // No new environment has been set, so the message is gone from the list although the old
    // environment still has it.
    EXPECT_TRUE(screen.model.displayItems().empty());
}

// A remote send's failure is told once, by the sync status row that the model fills; the
// chat's own line keeps failures the row does not hold, such as a refusal before the task.
TEST(ChatScreenSend, LeavesARemoteTasksFailureToTheSyncStatusRow)
{
    const std::string stale = "Files changed again during two-way synchronization.";
    const std::string undelivered = "Could not confirm task delivery or status. Check the conversation on Proxy "
                                    "before sending again. The project execution lease expired.";
    struct Case {
        const char* name;
        // The error that the status row shows when the message is sent. Together with rowAfter it
        // tells whether this send added something to the row.
        std::optional<std::string> rowBefore;
        std::string failure;
        std::optional<std::string> rowAfter;
        bool chatShows;
    };
    // What counts is whether the row's error changed since the send, not whether the texts agree.
    // In the second case they differ and the chat still keeps quiet; in the third the row shows
    // the same old error as before, so the refusal is new to the user and the chat must show it.
    const Case cases[] = {
        {"recorded for the row", std::nullopt, undelivered, undelivered, false},
        {"recorded in other words", std::nullopt, "Something went wrong.", undelivered, false},
        {"a refusal beside an earlier error", stale, "Wait for directory synchronization to finish.", stale, true},
        {"nothing recorded", std::nullopt, "Proxy is not connected.", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto environment = remote();
        environment.remoteTaskError = c.rowBefore;
        environment.remoteTaskFailed = c.rowBefore.has_value();
        Screen screen(summary(), environment);
        screen.open();
        screen.type(u"hello");
        screen.model.send();
        ASSERT_EQ(screen.port.sends.size(), 1u);
        // The failure reaches the screen before the environment with the row's new error does, so
        // the screen must decide again when that environment is set.
        screen.port.sends[0].done(c.failure);
        environment.remoteTaskError = c.rowAfter;
        environment.remoteTaskFailed = c.rowAfter.has_value();
        screen.model.setEnvironment(environment);
        EXPECT_EQ(screen.model.look().error.has_value(), c.chatShows);
        // The row's error goes when its operation succeeds, a retried sync for one: the chat's
        // copy of it goes too, and the message stays to be taken back.
        environment.remoteTaskError.reset();
        environment.remoteTaskFailed = false;
        screen.model.setEnvironment(environment);
        // Emptying the row must neither bring back an error that the row has told nor remove one
        // that only the chat has shown.
        EXPECT_EQ(screen.model.look().error.has_value(), c.chatShows);
        // The draft does not depend on who shows the error: it can be taken back in all four
        // cases.
        EXPECT_TRUE(screen.model.look().returnFailedDraft);
    }
}

// Reads the look of a screen that has not been opened, so it follows from the summary and the
// environment alone.
TEST(ChatScreenLook, FollowsStatusAndTheRemoteWorkflow)
{
    struct Case {
        const char* name;
        SessionStatus status;
        ChatScreenEnvironment environment;
        bool composerRunning, transcriptRunning, busy, canSend;
    };
    auto syncing = remote();
    syncing.remoteSyncBusy = true;
    // The same flag as above but in an environment that is not remote, where it must have no
    // effect.
    auto syncingLocally = ChatScreenEnvironment{};
    syncingLocally.remoteSyncBusy = true;
    // Composer and transcript differ while the session waits: its turn is not over, so the
    // composer counts as running, but nothing is being written. With the Proxy gone, a turn that
    // the summary still calls running shows as neither, and sending is off.
    const Case cases[] = {
        {"idle", SessionStatus::Idle, {}, false, false, false, true},
        {"running", SessionStatus::Running, {}, true, true, false, true},
        {"waiting", SessionStatus::Waiting, {}, true, false, false, true},
        {"Proxy host unknown", SessionStatus::Idle, remote(false), false, false, false, true},
        {"a turn whose Proxy is gone", SessionStatus::Running, remote(false), false, false, false, false},
        {"a turn on a Proxy that answers", SessionStatus::Running, remote(), true, true, false, true},
        {"Proxy syncing", SessionStatus::Idle, syncing, false, false, true, true},
        {"sync flag on this computer", SessionStatus::Idle, syncingLocally, false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Screen screen(summary(c.status), c.environment);
        const auto look = screen.model.look();
        EXPECT_EQ(look.composerRunning, c.composerRunning);
        EXPECT_EQ(look.transcriptRunning, c.transcriptRunning);
        EXPECT_EQ(look.composerBusy, c.busy);
        EXPECT_EQ(look.composerCanSend, c.canSend);
        EXPECT_EQ(look.title, "Fix the build");
        EXPECT_EQ(look.subtitle, "demo \u00b7 Claude Code");
    }
}

TEST(ChatScreenLook, SaysTheAdapterInstallationInPlaceOfWorking)
{
    ModelState state;
    // The environment is made for one session of the state, so the state needs the summary with
    // the id "s1".
    state.summaries = {summary(SessionStatus::Running)};
    state.agents.statuses["claude"].state.kind = Ambrel::Agents::AgentStatus::Kind::InstallingAdapter;
    Screen screen(summary(SessionStatus::Running), ChatScreenEnvironment::make(state, "s1"));
    EXPECT_EQ(screen.model.look().pendingStatus, "Installing the adapter for Claude Code\u2026");

    // Installed: the working line goes back to the timeline's own status.
    state.agents.statuses["claude"].state.kind = Ambrel::Agents::AgentStatus::Kind::Ready;
    // The changed state reaches the screen through a newly made environment. With no installation
    // left to report, the line is empty again.
    screen.model.setEnvironment(ChatScreenEnvironment::make(state, "s1"));
    EXPECT_EQ(screen.model.look().pendingStatus, std::nullopt);
}

// The project folder is taken over for both kinds of session. Extra folders and commands are taken
// for a local one only, and for a remote one they are not even asked for.
TEST(ChatScreenComposer, TakesTheProjectAndTheLocalSessionsFoldersAndCommands)
{
    for (const bool isRemote : {false, true}) {
        SCOPED_TRACE(isRemote ? "remote" : "local");
        Screen screen(summary(), isRemote ? remote() : ChatScreenEnvironment{});
        screen.port.folder = Path("/work/demo");
        screen.port.sessionDetails = ChatSessionPort::Details{{"/work/extra"}, {{"help", std::nullopt, std::nullopt}}};
        // Turned on first, so that the check below shows appear() turning it off.
        screen.composer.setFoldersAreWorkspaces(true);
        screen.model.appear();
        EXPECT_EQ(screen.composer.root(), Path("/work/demo"));
        EXPECT_FALSE(screen.composer.foldersAreWorkspaces());
        EXPECT_EQ(screen.model.look().projectFolder, Path("/work/demo"));
        // The fake has details ready in both rounds, so the zeros for the remote session come from
        // not asking and not from an empty answer.
        EXPECT_EQ(screen.port.detailRequests, isRemote ? 0 : 1);
        EXPECT_EQ(screen.composer.extraRoots().size(), isRemote ? 0u : 1u);
        EXPECT_EQ(screen.composer.commands().size(), isRemote ? 0u : 1u);
    }
}

namespace {

// Records the Proxy requests of the remote port.
struct RecordingRoad : RemoteChatSessionPort::Road {
    // Keeps the callback along with the request, so that a test can look at what was asked first
    // and answer it later, in the order it likes.
    struct Request {
        AmbrelProtocol::RPCMethod method;
        Foundation::JSONValue params;
        std::function<void(ChatSessionPort::Result<Foundation::JSONValue>)> done;
    };
    void request(AmbrelProtocol::RPCMethod method, Foundation::JSONValue params,
        std::function<void(ChatSessionPort::Result<Foundation::JSONValue>)> done) override
    {
        requests.push_back({method, std::move(params), std::move(done)});
    }
    // Counts the message and drops its callback, so a send over this road is never answered.
    void sendMessage(SessionSummary, PromptInput, std::function<void(ChatSessionPort::Sent)>) override { ++messages; }
    // Keeps just the operation id, the one argument that a test looks at, and gives no answer.
    void rewind(SessionSummary, std::string, bool, std::optional<PromptInput>, std::string operationId,
        std::function<void(ChatSessionPort::Result<ChatSessionPort::Rewound>)>) override
    {
        rewindOperations.push_back(std::move(operationId));
    }
    // Answers within the call itself and with no folder, so a caller must be ready for its
    // callback to run before the call returns.
    void boundFolder(std::string, std::function<void(std::optional<Path>)> done) override { done(std::nullopt); }
    void forgetPendingMessage(std::string, std::string) override {}

    std::vector<Request> requests;
    int messages = 0;
    std::vector<std::string> rewindOperations;
};

} // namespace

// Uses the real remote port, so the checks are about what goes out: the method's name on the wire
// and its exact parameters.
TEST(RemoteChatSessionPort, SendsEachActionAsOneRequestForTheShownSession)
{
    RecordingRoad road;
    RemoteChatSessionPort port("s1", road);
    Screen screen(summary(SessionStatus::Waiting), remote());
    // The model under test borrows only the composer from the screen above, whose own model keeps
    // using the fake port. The clock is fixed, so no result depends on the time.
    ChatScreenViewModel model(summary(SessionStatus::Waiting), remote(), port, screen.composer,
        [] { return Foundation::Date{1}; });

    model.answer("perm-1", "yes");
    model.stop();
    ASSERT_EQ(road.requests.size(), 2u);
    EXPECT_EQ(AmbrelProtocol::toWire(road.requests[0].method), "decision.respond");
    // The port takes a single option and sends it as a list with one entry.
    EXPECT_EQ(road.requests[0].params,
        Foundation::JSONValue::parse(R"({"sessionId":"s1","decisionId":"perm-1","optionIds":["yes"]})"))
        << "one option and no text";
    EXPECT_EQ(AmbrelProtocol::toWire(road.requests[1].method), "session.cancel");
    EXPECT_EQ(road.requests[1].params, Foundation::JSONValue::parse(R"({"sessionId":"s1"})"));

    road.requests[0].done({std::nullopt, "Proxy is not connected. Local execution is disabled."});
    EXPECT_EQ(model.chatError(), "Proxy is not connected. Local execution is disabled.");
    // The stop ends on an answer without an error, even though its value is null. The failed
    // decision before it has not ended it.
    road.requests[1].done({Foundation::JSONValue(nullptr), std::nullopt});
    EXPECT_FALSE(model.changingMessage());
}

// Snapshot and comparison are the same request and differ in the starting revision: 0 asks for the
// whole timeline, a higher one for what came after it.
TEST(RemoteChatSessionPort, ReadsTheTimelineThroughSessionSync)
{
    RecordingRoad road;
    RemoteChatSessionPort port("s1", road);
    Screen screen;
    ChatScreenViewModel model(summary(), remote(), port, screen.composer, [] { return Foundation::Date{1}; });

    model.appear();
    ASSERT_EQ(road.requests.size(), 1u);
    EXPECT_EQ(AmbrelProtocol::toWire(road.requests[0].method), "session.sync");
    EXPECT_EQ(road.requests[0].params, Foundation::JSONValue::parse(R"({"sessionId":"s1","afterRev":0})"));
    AmbrelProtocol::SessionSyncResult result;
    result.session = summary();
    result.items = {item("a", user("one"), 0, 4)};
    result.order = {"a"};
    road.requests[0].done({AmbrelProtocol::wire(result), std::nullopt});
    EXPECT_EQ(idsOf(model.timeline().items()), (std::vector<std::string>{"a"}));

    // The function is called on the spot to build a summary with a newer revision, which sets off
    // the comparison.
    model.setSummary([] {
        auto fresh = summary();
        fresh.rev = 9;
        return fresh;
    }());
    ASSERT_EQ(road.requests.size(), 2u);
    // The 4 is the revision of item "a" taken from the snapshot, not the 9 of the summary.
    EXPECT_EQ(road.requests[1].params, Foundation::JSONValue::parse(R"({"sessionId":"s1","afterRev":4})"));
    // This is valid JSON but not a sync result. The port must report it as a failure, and the
    // screen must not answer a failed comparison with a full reload.
    road.requests[1].done({Foundation::JSONValue::parse(R"({"broken":true})"), std::nullopt});
    EXPECT_EQ(road.requests.size(), 2u) << "an unreadable answer takes no snapshot";

    // Emptied so that back() below can only be the request made by this second appear().
    road.requests.clear();
    model.appear();
    road.requests.back().done({std::nullopt, "Proxy is not connected. Local execution is disabled."});
    EXPECT_EQ(model.chatError(), "Proxy is not connected. Local execution is disabled.");
    EXPECT_EQ(idsOf(model.timeline().items()), (std::vector<std::string>{"a"})) << "a failed snapshot keeps the items";
}

// Calls the port without a model and collects the results, so both the parameters sent and the
// reading of the answers can be checked.
TEST(RemoteChatSessionPort, LoadsChangesThroughTurnDiffAndRewindsWithAnOperationId)
{
    RecordingRoad road;
    RemoteChatSessionPort port("s1", road);
    std::vector<ChatSessionPort::Result<FakePort::Files>> answers;
    const auto keep = [&answers](ChatSessionPort::Result<FakePort::Files> result) { answers.push_back(std::move(result)); };
    port.turnDiff("t1", keep);
    // Without a turn the parameter is left out altogether; it is not sent as null.
    port.turnDiff(std::nullopt, keep);
    ASSERT_EQ(road.requests.size(), 2u);
    EXPECT_EQ(AmbrelProtocol::toWire(road.requests[0].method), "turn.diff");
    EXPECT_EQ(road.requests[0].params, Foundation::JSONValue::parse(R"({"sessionId":"s1","turnId":"t1"})"));
    EXPECT_EQ(road.requests[1].params, Foundation::JSONValue::parse(R"({"sessionId":"s1"})")) << "the whole session";

    road.requests[0].done({Foundation::JSONValue::parse(
                               R"({"files":[{"path":"a.txt","change":"modified","additions":1,"deletions":1,"patch":"-old\n+new\n","truncated":false}]})"),
        std::nullopt});
    // Here "files" is text where a list is expected. The answer has to end as an error, not as an
    // empty list, which would look like a turn without changes.
    road.requests[1].done({Foundation::JSONValue::parse(R"({"files":"none"})"), std::nullopt});
    ASSERT_EQ(answers.size(), 2u);
    ASSERT_TRUE(answers[0].value);
    ASSERT_EQ(answers[0].value->size(), 1u);
    EXPECT_EQ((*answers[0].value)[0].path, "a.txt");
    EXPECT_FALSE(answers[1].value);
    EXPECT_TRUE(answers[1].error) << "an unreadable answer is a failure";

    port.rewind(summary(), "u1", false, std::nullopt, "OP-1", [](auto) {});
    // With no operation id given, the port makes one itself, so the road gets an id with each
    // rewind. The caller's "OP-1" above is passed on unchanged.
    port.rewind(summary(), "u1", false, std::nullopt, std::nullopt, [](auto) {});
    ASSERT_EQ(road.rewindOperations.size(), 2u);
    EXPECT_EQ(road.rewindOperations[0], "OP-1");
    // The id made by the port differs from run to run, so the test checks its form and not its
    // value.
    EXPECT_TRUE(Foundation::isUUIDText(road.rewindOperations[1]));
}

} // namespace ChatScreenViewModelTests
