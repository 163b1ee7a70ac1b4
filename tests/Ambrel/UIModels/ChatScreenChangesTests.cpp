// The chat screen's change loading, rewind and edit over a port the test answers.
#include "Ambrel/UIModels/Chat/ChatProjectControls.hpp"
#include "Ambrel/UIModels/Chat/ChatScreenViewModel.hpp"
#include "Ambrel/UIModels/Chat/MessageEditSheetModel.hpp"
#include "Ambrel/UIModels/Chat/RewindAlert.hpp"
#include "ChatScreenFixtures.hpp"
#include "Foundation/UUIDText.hpp"
#include "TimelineFixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace ChatScreenChangesTests {

using namespace ChatScreenFixtures;
using namespace TimelineFixtures;
using AmbrelProtocol::FileDiff;
using AmbrelProtocol::SessionRewindResult;
using Files = FakePort::Files;

namespace {

// The patch is the same for each file, because the tests here tell diffs apart by path alone.
FileDiff diffOf(std::string path)
{
    FileDiff diff;
    diff.path = std::move(path);
    diff.patch = "-old\n+new\n";
    return diff;
}

// A successful answer to turnDiff: the list is present and the failure is empty. An empty `paths`
// still gives a list that is present, which differs from an answer with neither list nor failure;
// the tests use that one for a session that is gone.
ChatSessionPort::Result<Files> files(std::vector<std::string> paths)
{
    Files diffs;
    for (auto& path : paths)
        diffs.push_back(diffOf(std::move(path)));
    return {std::move(diffs), std::nullopt};
}

// Reduces diffs to their paths in order, so one comparison checks both which files are shown and
// how they are sorted.
std::vector<std::string> pathsOf(const Files& diffs)
{
    std::vector<std::string> paths;
    for (const auto& diff : diffs)
        paths.push_back(diff.path);
    return paths;
}

// A successful rewind answer. `text` is what a plain rewind puts in the composer, `backup` names
// where the replaced code was saved or is empty when there was no backup, and `items` becomes the
// whole timeline, not a change to it.
ChatSessionPort::Result<ChatSessionPort::Rewound> rewound(
    std::string text, std::optional<std::string> backup, ChatSessionPort::Items items)
{
    return {ChatSessionPort::Rewound{SessionRewindResult{std::move(text), std::move(backup)}, std::move(items)},
        std::nullopt};
}

// The second check rejects a to z, so a well-formed UUID with even one lower-case hex digit fails.
bool isUpperCaseUUID(const std::string& text)
{
    return Foundation::isUUIDText(text)
        && std::none_of(text.begin(), text.end(), [](char character) { return character >= 'a' && character <= 'z'; });
}

// Two user messages around an agent's answer. Tests pick rows by index, so the order matters: [2]
// is u2, the last message and the usual rewind target, and [0] is u1. Each call builds a new
// vector, so a test may change its copy freely.
std::vector<TimelineItem> conversation()
{
    return {item("u1", user("script:edit a.txt new"), 0, 1), item("a1", agent("Done."), 0, 2),
        item("u2", user("and more"), 0, 3)};
}

} // namespace

TEST(ChatScreenDiff, ChangesClosesAnOpenPanelAndLoadsTheSessionIntoAClosedOne)
{
    Screen screen;
    screen.open();
    screen.model.toggleChanges();
    // The request sits in the fake port unanswered, so the checks before done() see the screen
    // while it is still loading.
    ASSERT_EQ(screen.port.diffs.size(), 1u);
    EXPECT_EQ(screen.port.diffs[0].turnId, std::nullopt) << "the whole session";
    EXPECT_FALSE(screen.model.look().showDiff) << "opens once loaded";

    screen.port.diffs[0].done(files({"a.txt"}));
    EXPECT_TRUE(screen.model.look().showDiff);
    EXPECT_EQ(pathsOf(screen.model.diffFiles()), (std::vector<std::string>{"a.txt"}));

    // The panel is open now, so the same toggle closes it. The files from the last load stay in
    // the model; closing changes visibility and not the list.
    screen.model.toggleChanges();
    EXPECT_FALSE(screen.model.look().showDiff);
    EXPECT_EQ(screen.port.diffs.size(), 1u) << "closing loads nothing";
    EXPECT_EQ(pathsOf(screen.model.diffFiles()), (std::vector<std::string>{"a.txt"}));

    // Unlike the toggle, openDiff names a turn. Its answer is an empty list, which counts as
    // loaded and must open the panel just as a full one does.
    screen.model.openDiff("t1");
    screen.port.diffs.back().done(files({}));
    EXPECT_EQ(screen.port.diffs.back().turnId, "t1");
    EXPECT_TRUE(screen.model.look().showDiff) << "an empty list opens the panel with no changes";
}

// Each case fails twice: first with the panel closed, which must stay closed, then with it open on
// a.txt, which must stay open with that file. The answer is passed by copy because both halves use
// it.
TEST(ChatScreenDiff, AFailedLoadLeavesThePanelAsItWasAndSaysWhy)
{
    struct Case {
        const char* name;
        ChatScreenEnvironment environment;
        ChatSessionPort::Result<Files> answer;
        std::string sentence;
    };
    // The first answer carries its own sentence and the screen repeats it. The second has neither
    // value nor failure, so the screen has to supply the sentence for a missing session itself.
    const Case cases[] = {
        {"Proxy unreachable", remote(), {std::nullopt, "Proxy is not connected. Local execution is disabled."},
            "Proxy is not connected. Local execution is disabled."},
        {"local session not loaded", {}, {std::nullopt, std::nullopt}, "Session is no longer available."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Screen screen(summary(), c.environment);
        screen.open();
        screen.model.toggleChanges();
        screen.port.diffs.back().done(c.answer);
        EXPECT_FALSE(screen.model.look().showDiff);
        EXPECT_EQ(screen.model.chatError(), c.sentence);

        screen.model.openDiff(std::nullopt);
        screen.port.diffs.back().done(files({"a.txt"}));
        screen.model.openDiff("t1");
        screen.port.diffs.back().done(c.answer);
        EXPECT_TRUE(screen.model.look().showDiff);
        EXPECT_EQ(pathsOf(screen.model.diffFiles()), (std::vector<std::string>{"a.txt"})) << "the open panel keeps its files";
    }
}

// Answers arrive out of order on purpose. Request 1 was started after request 0, so b.txt from
// request 1 stays even though a.txt and c.txt arrive later.
TEST(ChatScreenDiff, TheLoadStartedLastDecides)
{
    Screen screen;
    screen.open();
    screen.model.openDiff(std::nullopt);
    screen.model.openDiff("t2");
    ASSERT_EQ(screen.port.diffs.size(), 2u);
    screen.port.diffs[1].done(files({"b.txt"}));
    screen.port.diffs[0].done(files({"a.txt", "c.txt"}));
    EXPECT_EQ(pathsOf(screen.model.diffFiles()), (std::vector<std::string>{"b.txt"}));

    screen.model.openDiff(std::nullopt);
    screen.model.openDiff("t3");
    // Requests 2 and 3 are the second pair. The newer one fails first, and the older one's a.txt
    // must still be ignored, so a failed load also counts as the latest. The panel keeps b.txt
    // from the first pair.
    screen.port.diffs[3].done({std::nullopt, "Proxy is not connected. Local execution is disabled."});
    screen.port.diffs[2].done(files({"a.txt"}));
    EXPECT_EQ(pathsOf(screen.model.diffFiles()), (std::vector<std::string>{"b.txt"})) << "an older success is dropped too";
}

// The mode decides whether there is a menu at all, and a linked folder adds two entries to it:
// without one the remote menu has two items, with one it has four. The vectors are compared whole,
// so menu order is part of the contract.
TEST(ChatProjectControls, OffersWhatTheModeAndTheFolderAllow)
{
    using Item = ProjectMenuItem;
    struct Case {
        const char* name;
        bool remote;
        std::optional<Path> folder;
        bool download;
        std::vector<Item> menu;
    };
    const Case cases[] = {
        {"this computer's session", false, Path("/home/ada/demo"), false, {}},
        {"this computer, project gone", false, std::nullopt, false, {}},
        {"Proxy, no linked folder", true, std::nullopt, true, {Item::DownloadProject, Item::ViewChanges}},
        {"Proxy, linked folder", true, Path("/home/ada/demo"), true,
            {Item::SyncDetails, Item::ShowInFolder, Item::DownloadProject, Item::ViewChanges}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto controls = ChatProjectControls::make(c.remote, c.folder, summary(SessionStatus::Running));
        EXPECT_EQ(controls.downloadProject, c.download);
        EXPECT_EQ(controls.projectFolder, c.folder);
        EXPECT_EQ(controls.status, SessionStatus::Running);
        EXPECT_EQ(controls.menuItems, c.menu);
        // The name comes from the summary fixture, which says demo, but it is filled in for remote
        // sessions only; a local one gets an empty string.
        EXPECT_EQ(controls.projectName, c.remote ? "demo" : "");
    }
    EXPECT_EQ(menuItemText(Item::SyncDetails), "Sync Details\u2026");
    EXPECT_EQ(menuItemText(Item::ShowInFolder), "Show in Folder");
    EXPECT_EQ(menuItemText(Item::DownloadProject), "Download Project\u2026");
    EXPECT_EQ(menuItemSymbol(Item::ViewChanges), std::nullopt);
}

TEST(ChatScreenRewind, ARowsRequestWhileAChangeRunsShowsNothing)
{
    Screen screen(summary(SessionStatus::Running));
    screen.open(conversation());
    // The stop stays unanswered until its callback runs further down, which keeps a change in
    // flight while the row asks for a rewind and an edit.
    screen.model.stop();
    screen.model.requestRewind(conversation()[2]);
    screen.model.requestEdit(conversation()[2]);
    EXPECT_FALSE(screen.model.look().confirmingRewind);
    EXPECT_FALSE(screen.model.look().editing);

    // An empty Failure means the stop succeeded. After that the same rewind request opens the
    // confirmation.
    screen.port.stops[0](std::nullopt);
    screen.model.requestRewind(conversation()[2]);
    EXPECT_TRUE(screen.model.look().confirmingRewind);
    // Cancelling ends at the confirmation: nothing has reached the port, and no message change is
    // marked as running.
    screen.model.cancelRewind();
    EXPECT_FALSE(screen.model.look().confirmingRewind);
    EXPECT_TRUE(screen.port.rewinds.empty());
    EXPECT_FALSE(screen.model.changingMessage());
}

TEST(ChatScreenRewind, PutsTheTextBackAndReportsABackup)
{
    struct Case {
        const char* name;
        bool restoreCode;
        std::optional<std::string> backup;
    };
    const Case cases[] = {
        {"conversation only", false, std::nullopt},
        {"conversation and code", true, "refs/ambrel/backups/s1/20260101-000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Screen screen;
        screen.open(conversation());
        screen.type(u"a draft");
        screen.model.requestRewind(conversation()[2]);
        // Called twice with the first still unanswered. The second call must be dropped before it
        // reaches the port, so the list of rewinds holds one entry.
        screen.model.startRewind(conversation()[2], c.restoreCode);
        screen.model.startRewind(conversation()[2], c.restoreCode);
        EXPECT_FALSE(screen.model.look().confirmingRewind);
        ASSERT_EQ(screen.port.rewinds.size(), 1u) << "a double press rewinds once";
        const auto& sent = screen.port.rewinds[0];
        EXPECT_EQ(sent.itemId, "u2");
        EXPECT_EQ(sent.restoreCode, c.restoreCode);
        EXPECT_EQ(sent.replacement, std::nullopt);
        EXPECT_EQ(sent.operationId, std::nullopt) << "this computer's session makes its own";
        EXPECT_TRUE(screen.model.changingMessage());

        // The answer holds u1 and a1 only, so u2 leaves the timeline while its text goes to the
        // composer, replacing the typed draft. The backup is passed through to look(), where it
        // stays until dismissed.
        screen.port.rewinds[0].done(rewound("and more", c.backup, {conversation()[0], conversation()[1]}));
        EXPECT_FALSE(screen.model.changingMessage());
        EXPECT_EQ(screen.text(), u"and more") << "in place of the draft";
        EXPECT_EQ(idsOf(screen.model.timeline().items()), (std::vector<std::string>{"u1", "a1"}));
        EXPECT_EQ(screen.model.look().codeBackup, c.backup);
        EXPECT_EQ(screen.model.look().rewindError, std::nullopt);
        screen.model.dismissCodeBackup();
        EXPECT_EQ(screen.model.look().codeBackup, std::nullopt);
    }
    // The texts are checked apart from the screen, since the alert builds them from the reference
    // alone.
    const auto notice = RewindAlert::backupNotice("refs/ambrel/backups/s1/x");
    EXPECT_EQ(notice.title, "Current code backed up");
    EXPECT_EQ(notice.message, "Code was restored. Your previous files are saved in the Git backup:\nrefs/ambrel/backups/s1/x");
    EXPECT_EQ(notice.buttons, (std::vector<std::string>{"Copy Backup Location", "Done"}));
    EXPECT_EQ(RewindAlert::confirmation().buttons,
        (std::vector<std::string>{"Rewind conversation only", "Rewind conversation and code", "Cancel"}));
}

TEST(ChatScreenRewind, AnOpenChangesPanelLoadsAgainAndAClosedOneStaysClosed)
{
    std::vector<TimelineItem> turns = conversation();
    // The first two rows share turn t1 and the last is t2, so rewinding the last row removes turn
    // t2 from the timeline completely.
    turns[0].turnId = turns[1].turnId = "t1";
    turns[2].turnId = "t2";
    struct Case {
        const char* name;
        std::optional<std::string> shown;
        std::optional<std::string> reloaded;
    };
    // With t2 shown, the rewind leaves u1 and a1, both of turn t1. Nothing of t2 remains, so the
    // reload asks for the whole session, which is an empty turn id. With t1 shown, that turn
    // survives and is asked for again.
    const Case cases[] = {
        {"the session's changes", std::nullopt, std::nullopt},
        {"a turn that stays", "t1", "t1"},
        {"a turn rewound away: the session's", "t2", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Screen screen;
        screen.open(turns);
        screen.model.openDiff(c.shown);
        screen.port.diffs.back().done(files({"a.txt", "b.txt"}));
        screen.model.requestRewind(turns[2]);
        screen.model.startRewind(turns[2], true);
        screen.port.rewinds.back().done(rewound("and more", std::nullopt, {turns[0], turns[1]}));
        // One request came from opening the panel and one from the rewind. The second must follow
        // without any call from the test, as the files on disk may have changed.
        ASSERT_EQ(screen.port.diffs.size(), 2u);
        EXPECT_EQ(screen.port.diffs.back().turnId, c.reloaded);
        screen.port.diffs.back().done(files({"a.txt"}));
        EXPECT_TRUE(screen.model.look().showDiff);
        EXPECT_EQ(pathsOf(screen.model.diffFiles()), (std::vector<std::string>{"a.txt"}));

        // With the panel closed, another rewind completes and the number of requests stays at 2.
        screen.model.closeDiff();
        screen.model.requestRewind(turns[1]);
        screen.model.startRewind(turns[1], false);
        screen.port.rewinds.back().done(rewound("x", std::nullopt, {turns[0]}));
        EXPECT_EQ(screen.port.diffs.size(), 2u) << "a closed panel loads nothing";
    }
}

TEST(ChatScreenRewind, EachRemoteRewindIsItsOwnOperation)
{
    Screen screen(summary(), remote());
    screen.open(conversation());
    for (int round = 0; round < 2; ++round) {
        screen.model.startRewind(conversation()[2], false);
        // The full conversation is sent back as the result, so the second round can rewind the
        // same message. Answering inside the loop also ends the first change, without which the
        // second would be refused as an overlap.
        screen.port.rewinds.back().done(rewound("and more", std::nullopt, conversation()));
    }
    ASSERT_EQ(screen.port.rewinds.size(), 2u);
    const auto& first = screen.port.rewinds[0].operationId;
    const auto& second = screen.port.rewinds[1].operationId;
    // Both ids must be present before they are dereferenced below; ASSERT stops the test here
    // otherwise. A local session, by contrast, sends no id.
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(isUpperCaseUUID(*first)) << *first;
    EXPECT_TRUE(isUpperCaseUUID(*second)) << *second;
    EXPECT_NE(*first, *second);
    EXPECT_EQ(screen.port.rewinds[0].summary.id, "s1");
}

TEST(ChatScreenRewind, AFailureShowsTheSentenceAndLeavesTheRest)
{
    // Used both as the port's failure and as the expected sentence, so the check is that the text
    // reaches the alert unchanged.
    const std::string noSnapshot = "No code snapshot for this older message. No files or conversation were rewound. "
                                   "New tasks capture code automatically.";
    struct Case {
        const char* name;
        ChatSessionPort::Result<ChatSessionPort::Rewound> answer;
        std::string sentence;
    };
    const Case cases[] = {
        {"refused by the session", {std::nullopt, noSnapshot}, noSnapshot},
        {"session not loaded", {std::nullopt, std::nullopt}, "Session is no longer available."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Screen screen;
        screen.open(conversation());
        screen.type(u"a draft");
        // Starts without requestRewind first: startRewind does not depend on the confirmation
        // being open.
        screen.model.startRewind(conversation()[2], true);
        screen.port.rewinds[0].done(c.answer);

        EXPECT_EQ(screen.model.look().rewindError, c.sentence);
        EXPECT_EQ(RewindAlert::failure(c.sentence).title, "Couldn't rewind");
        EXPECT_EQ(screen.text(), u"a draft");
        EXPECT_EQ(idsOf(screen.model.timeline().items()), (std::vector<std::string>{"u1", "a1", "u2"}));
        EXPECT_EQ(screen.model.look().codeBackup, std::nullopt);
        EXPECT_FALSE(screen.model.changingMessage());
        EXPECT_EQ(screen.model.chatError(), std::nullopt) << "the alert, not the error line";
        screen.model.requestRewind(conversation()[2]);
        EXPECT_TRUE(screen.model.look().confirmingRewind) << "the rows' actions work again";
    }
}

TEST(ChatScreenEdit, SendsTheTextOnceAsTypedAndRefusesAnOverlap)
{
    Screen screen;
    screen.open(conversation());
    std::vector<Failure> outcomes;
    // Collects each edit's outcome in order of arrival. An empty Failure means the edit went
    // through, so the count and the position both matter in the checks below.
    const auto keep = [&outcomes](Failure failure) { outcomes.push_back(std::move(failure)); };
    screen.model.requestEdit(conversation()[2]);
    EXPECT_TRUE(screen.model.look().editing);
    screen.model.submitEdit(conversation()[2], "  edited \n", "OP-1", keep);
    // Refused while the first edit waits, although the operation id is the same. The refusal
    // reaches `keep` during the call itself, which is why outcomes already has one entry while the
    // port has not answered.
    screen.model.submitEdit(conversation()[2], "again", "OP-1", keep);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0], "Another message change is in progress.");
    screen.model.startRewind(conversation()[2], false);
    ASSERT_EQ(screen.port.rewinds.size(), 1u) << "nor does a rewind overlap";

    // A reference into the port's vector. It holds until another rewind is pushed, so it must not
    // be used after the next accepted submitEdit, which may move the elements.
    const auto& sent = screen.port.rewinds[0];
    EXPECT_EQ(sent.itemId, "u2");
    EXPECT_FALSE(sent.restoreCode);
    EXPECT_EQ(sent.operationId, "OP-1");
    PromptInput expected;
    expected.text = "  edited \n";
    EXPECT_EQ(sent.replacement, expected) << "no images, references or files";

    // Typed while the edit is pending, to show that the answer's text, "and more", is not put in
    // the composer. A plain rewind would overwrite this draft.
    screen.type(u"draft");
    sent.done(rewound("and more", std::nullopt, {conversation()[0], conversation()[1], item("u3", user("  edited \n"), 0, 4)}));
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[1], std::nullopt);
    EXPECT_FALSE(screen.model.changingMessage());
    EXPECT_EQ(idsOf(screen.model.timeline().items()), (std::vector<std::string>{"u1", "a1", "u3"}));
    EXPECT_EQ(screen.text(), u"draft") << "an edit leaves the composer";

    // An answer with neither value nor failure again means a missing session, but an edit words it
    // differently from a rewind and reports it through its callback. The timeline stays as it was.
    screen.model.submitEdit(conversation()[0], "x", "OP-2", keep);
    screen.port.rewinds.back().done({std::nullopt, std::nullopt});
    EXPECT_EQ(outcomes.back(), "Session not found.");
    EXPECT_EQ(idsOf(screen.model.timeline().items()), (std::vector<std::string>{"u1", "a1", "u3"}));
    EXPECT_FALSE(screen.model.changingMessage());
}

namespace {

// A sheet whose submissions the test answers.
struct Sheet {
    // The model's callbacks capture this, so a Sheet must stay where it was built; a copy would
    // still record into the original. The default item is the last user message, whose text fills
    // the editor.
    explicit Sheet(TimelineItem item = conversation()[2], bool running = false)
        : model(item, running, [this](std::string text, std::string operationId, std::function<void(Failure)> done) {
            submissions.push_back({std::move(text), std::move(operationId), std::move(done)});
        })
    {
        model.setOnFinished([this] { ++finished; });
    }
    struct Submission {
        std::string text;
        std::string operationId;
        std::function<void(Failure)> done;
    };
    std::vector<Submission> submissions;
    int finished = 0;
    // Declared last so that the members its callbacks write to exist before it and outlive it.
    MessageEditSheetModel model;
};

} // namespace

TEST(MessageEditSheet, EnablesSaveForTextThatIsNotBlankAndSendsItAsTyped)
{
    Sheet sheet;
    EXPECT_EQ(sheet.model.text(), "and more");
    EXPECT_TRUE(sheet.model.look().submitEnabled);
    // Covers empty, spaces, and a mix of newlines and tabs. submit() is called as well, since it
    // must refuse blank text itself and not rely on the disabled button.
    for (const char* blank : {"", "   ", " \n\t\n"}) {
        sheet.model.setText(blank);
        EXPECT_FALSE(sheet.model.look().submitEnabled) << '"' << blank << '"';
        sheet.model.submit();
    }
    EXPECT_TRUE(sheet.submissions.empty());

    // Blank is judged by trimming in effect, but the text sent keeps its surrounding spaces and
    // newlines.
    sheet.model.setText("\n  edited  \n");
    sheet.model.submit();
    sheet.model.submit();
    ASSERT_EQ(sheet.submissions.size(), 1u) << "one press, one request";
    EXPECT_EQ(sheet.submissions[0].text, "\n  edited  \n");
    EXPECT_EQ(sheet.submissions[0].operationId, sheet.model.operationId());
    // Taken while the request is unanswered: the editor, Save and dismissal are locked together
    // until done() runs.
    const auto busy = sheet.model.look();
    EXPECT_TRUE(busy.progress);
    EXPECT_FALSE(busy.editorEnabled);
    EXPECT_FALSE(busy.dismissEnabled);
    EXPECT_FALSE(busy.submitEnabled);
    EXPECT_FALSE(sheet.model.canDismiss());

    // Success tells the owner through onFinished, once, which is the sheet's cue to close.
    sheet.submissions[0].done(std::nullopt);
    EXPECT_EQ(sheet.finished, 1);
}

TEST(MessageEditSheet, AFailureTurnsCancelIntoCloseAndKeepsSaveDisabled)
{
    Sheet sheet;
    EXPECT_EQ(sheet.model.look().dismissTitle, "Cancel");
    // The text was not edited first, so unchanged text can be submitted too.
    sheet.model.submit();
    sheet.submissions[0].done("Operation ID was reused for a different edit.");
    const auto failed = sheet.model.look();
    EXPECT_EQ(failed.error, "Operation ID was reused for a different edit.");
    EXPECT_EQ(failed.dismissTitle, "Close");
    EXPECT_TRUE(failed.dismissEnabled);
    EXPECT_TRUE(failed.editorEnabled);
    EXPECT_FALSE(failed.progress);
    EXPECT_FALSE(failed.submitEnabled);
    EXPECT_TRUE(sheet.model.canDismiss());
    // New text does not bring Save back. This sheet's operation id has been used with the earlier
    // text, so another attempt needs a new sheet, which gets a new id.
    sheet.model.setText("changed again");
    EXPECT_FALSE(sheet.model.look().submitEnabled);
    EXPECT_EQ(sheet.finished, 0);
}

TEST(MessageEditSheet, EachPresentationHasItsOwnOperationAndExplanation)
{
    Sheet first;
    Sheet second;
    EXPECT_TRUE(isUpperCaseUUID(first.model.operationId())) << first.model.operationId();
    EXPECT_NE(first.model.operationId(), second.model.operationId());
    EXPECT_EQ(first.model.look().explanation, MessageEditSheetModel::idleExplanation);
    EXPECT_EQ(first.model.look().attachmentsNote, std::nullopt);

    // The third field of the user body is filled here, which is enough to bring up the note; the
    // plain message above has none.
    TimelineItem withReference = item("u4", {TimelineBody::User{"look", {}, {"//Summarize"}}});
    Sheet running(withReference, true);
    EXPECT_EQ(running.model.look().explanation, MessageEditSheetModel::runningExplanation);
    EXPECT_EQ(running.model.look().attachmentsNote,
        "Attachments and references of the original message are not sent again.");
}

} // namespace ChatScreenChangesTests
