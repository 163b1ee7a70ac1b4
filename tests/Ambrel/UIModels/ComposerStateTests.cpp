/*
 * Checks the composer's state together with an in-memory editor: building prompts, saving and
 * restoring drafts, finding the @ or / trigger before the caret, and listing, highlighting and
 * accepting suggestions. Typing in the document updates the state, which asks the fixture's
 * loadFiles service for the project's files when a mention begins. The fixture only records that
 * request, and the test calls done when it wants the index to arrive. This makes late and outdated
 * loads repeatable without threads.
 */
#include "Ambrel/UIModels/Composer/ComposerState.hpp"
#include "InMemoryComposerDocument.hpp"
#include "Platform/AppDirectories.hpp"
#include "Platform/UserDefaults.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <utility>
#include <vector>

namespace ComposerStateTests {

using namespace Ambrel::UI;
using AmbrelProtocol::PromptInput;
using Entry = Ambrel::Support::ProjectFileIndex::Entry;
using Path = std::filesystem::path;

namespace {

Entry fileEntry(const Path& root, const std::string& relative)
{
    return {root / relative, relative, false};
}

// The relative path must end in a slash, which stays in the entry's text but is cut from its full
// path: "src/" under /p gives /p/src. Without the slash the last letter would be lost.
Entry folderEntry(const Path& root, const std::string& relative)
{
    return {root / relative.substr(0, relative.size() - 1), relative, true};
}

// Chips are shared and immutable, so a test can compare pointers to prove that the same object
// came back.
MentionChipRef chip(Path url, bool isDirectory = false)
{
    return std::make_shared<const MentionChip>(MentionChip{std::move(url), isDirectory});
}

ACP::AvailableCommand command(std::string name, std::optional<std::string> description = std::nullopt)
{
    return {std::move(name), std::move(description), std::nullopt};
}

// A composer with an in-memory editor whose index loads wait until the test finishes them.
struct Composer {
    // One recorded request: the roots to index, in search order, and the callback that delivers
    // the entries to the state.
    struct Load {
        std::vector<Path> roots;
        std::function<void(ComposerServices::Entries)> done;
    };

    ComposerServices services()
    {
        ComposerServices services;
        // The callback captures this and the services hold a pointer to defaults, so a Composer
        // must not be copied or moved.
        services.loadFiles = [this](std::vector<Path> roots, std::function<void(ComposerServices::Entries)> done) {
            loads.push_back({std::move(roots), std::move(done)});
        };
        services.pastedImageFolder = folder.path() / "pasted";
        services.defaults = &defaults;
        return services;
    }

    // Types the text at the caret, then finishes the index load it started, if any.
    void typeWithIndex(const std::u16string& text, ComposerServices::Entries entries)
    {
        document.type(text);
        if (!loads.empty())
            loads.back().done(std::move(entries));
    }

    // The order of these members matters. The defaults file lies in the folder, and services()
    // hands out a pointer to the defaults and a callback that fills loads, so all three must exist
    // before the state. The document attaches to the state and therefore comes last.
    TestSupport::TemporaryFolder folder;
    Platform::UserDefaults defaults{folder.path() / "defaults.json"};
    std::vector<Load> loads;
    ComposerState state{services()};
    UITest::InMemoryComposerDocument document{state};
};

} // namespace

TEST(ComposerPrompt, BuildsTextMentionsAndReferences)
{
    // The home folder is looked up instead of written out, so the "~" case holds on whatever
    // machine runs the tests.
    const Path home = Platform::AppDirectories::home();
    struct Case {
        const char* name;
        std::optional<Path> root;
        ComposerContent content;
        std::string text;
        std::optional<std::vector<PromptInput::FileMention>> files;
    };
    // The text shortens a path by its root, or by "~" under home, while the file mention always
    // keeps the full path. For example, /p/src/a.ts under /p is written as "@src/a.ts". Roots are
    // compared by whole path components, so /p does not contain /pp/a. Blanks are trimmed only at
    // the two ends, so " hi" keeps its space after the chip.
    const Case cases[] = {
        {"chip below the root", Path("/p"), {ComposerRun::of(chip("/p/src/a.ts")), ComposerRun::plain(u" hi\n")},
            "@src/a.ts hi", std::vector<PromptInput::FileMention>{{"/p/src/a.ts", "a.ts", false}}},
        {"root written with a slash", Path("/p/"), {ComposerRun::of(chip("/p/src/a.ts"))}, "@src/a.ts",
            std::vector<PromptInput::FileMention>{{"/p/src/a.ts", "a.ts", false}}},
        {"folder chip", Path("/p"), {ComposerRun::of(chip("/p/src/app", true))}, "@src/app",
            std::vector<PromptInput::FileMention>{{"/p/src/app", "app", true}}},
        {"blank around the words", Path("/p"), {ComposerRun::plain(u"  hello\n")}, "hello", std::nullopt},
        {"chip under home outside the roots", Path("/p"), {ComposerRun::of(chip(home / "Downloads/report.pdf"))},
            "@~/Downloads/report.pdf",
            std::vector<PromptInput::FileMention>{{(home / "Downloads/report.pdf").string(), "report.pdf", false}}},
        {"chip elsewhere, no root", std::nullopt, {ComposerRun::of(chip("/srv/x.txt"))}, "@/srv/x.txt",
            std::vector<PromptInput::FileMention>{{"/srv/x.txt", "x.txt", false}}},
        {"root that only begins alike", Path("/p"), {ComposerRun::of(chip("/pp/a"))}, "@/pp/a",
            std::vector<PromptInput::FileMention>{{"/pp/a", "a", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Composer composer;
        composer.state.setRoot(c.root);
        composer.document.setContent(c.content);
        const auto input = composer.state.makePromptInput();
        EXPECT_EQ(input.text, c.text);
        EXPECT_EQ(input.files, c.files);
        EXPECT_TRUE(input.images.empty());
        EXPECT_TRUE(input.references.empty());
    }
}

TEST(ComposerPrompt, SearchesExtraRootsAfterTheRoot)
{
    Composer composer;
    composer.state.setRoot(Path("/p"));
    // The second chip lies under both /p and /p/sub. The main root is tried first, so it is
    // written "@sub/b", not the shorter "@b" that the extra root would give.
    composer.state.setExtraRoots({"/q", "/p/sub"});
    composer.document.setContent({ComposerRun::of(chip("/q/a")), ComposerRun::plain(u" "),
        ComposerRun::of(chip("/p/sub/b"))});
    EXPECT_EQ(composer.state.makePromptInput().text, "@a @sub/b") << "the first root holding it wins";
}

TEST(ComposerPrompt, AddsAttachmentsAfterChipsAndTheQuickStartReference)
{
    Composer composer;
    const Path folder = composer.folder.path() / "docs";
    // The folder has to exist on disk because missing paths are not attached. The chip's path
    // needs no such file.
    std::filesystem::create_directory(folder);
    composer.document.setContent({ComposerRun::of(chip("/p/a.ts"))});
    composer.state.addFiles({folder});
    composer.state.selectQuickStart(QuickStartPrompt::IosTesting);

    const auto input = composer.state.makePromptInput();
    ASSERT_TRUE(input.files);
    EXPECT_EQ(*input.files, (std::vector<PromptInput::FileMention>{
                                {"/p/a.ts", "a.ts", false}, {folder.string(), "docs", true}}));
    ASSERT_EQ(input.references.size(), 1u);
    EXPECT_EQ(input.references[0].title, "//Test iOS App");
    EXPECT_EQ(input.references[0].uri, "ambrel://prompt/iosTesting");
    // The instructions are looked up with the same defaults object that the state was given, so
    // both sides see the same settings.
    EXPECT_EQ(input.references[0].text, instructions(QuickStartPrompt::IosTesting, composer.defaults));
    EXPECT_EQ(composer.document.focusCount, 1) << "choosing a template focuses the editor";
    EXPECT_EQ(composer.state.makePromptInput(), input) << "building changes nothing";
}

TEST(ComposerPrompt, WithoutAnEditorTheTextIsEmpty)
{
    Composer composer;
    composer.document.setContent({ComposerRun::plain(u"hi")});
    // The document still holds "hi" after this, but the state has no editor to read from or write
    // to. The text set next must therefore vanish and not be kept for later.
    composer.state.detach(&composer.document);
    composer.state.setText("ignored");
    EXPECT_EQ(composer.state.makePromptInput().text, "");
    EXPECT_TRUE(composer.state.isTextEmpty());
}

TEST(ComposerDraft, SnapshotClearAndRestoreGiveBackTheSameChipsAttachmentsAndChoice)
{
    Composer composer;
    const Path folder = composer.folder.path() / "work";
    std::filesystem::create_directory(folder);
    const auto mention = chip("/p/src/a.ts");
    composer.document.setContent({ComposerRun::plain(u"see "), ComposerRun::of(mention)});
    composer.state.addFiles({folder});
    composer.state.selectQuickStart(QuickStartPrompt::Code);
    const auto before = composer.state.makePromptInput();

    // The snapshot must hold its own copy of the draft, because the state is emptied before the
    // snapshot is used.
    const auto snapshot = composer.state.makeDraftSnapshot();
    composer.state.clear();
    EXPECT_TRUE(composer.state.isTextEmpty());
    EXPECT_TRUE(composer.state.attachments().empty());
    EXPECT_FALSE(composer.state.quickStart());
    EXPECT_TRUE(composer.state.makePromptInput().isEmpty());

    composer.state.restoreDraft(snapshot);
    const auto content = composer.document.content();
    ASSERT_EQ(content.size(), 2u);
    // This compares the shared pointers and not the chips' values, so a rebuilt chip with the same
    // path would fail.
    EXPECT_EQ(content[1].chip, mention) << "the very chip object";
    EXPECT_EQ(composer.state.attachments(), snapshot.attachments);
    EXPECT_EQ(composer.state.quickStart(), QuickStartPrompt::Code);
    EXPECT_FALSE(composer.state.isTextEmpty());
    EXPECT_EQ(composer.state.makePromptInput(), before);
}

TEST(ComposerDraft, LoadsAPromptBack)
{
    Composer composer;
    const Path file = composer.folder.path() / "notes.txt";
    // The temporary stream closes at the end of the statement, so the file exists before the
    // prompt is loaded.
    std::ofstream(file) << "n";
    PromptInput input;
    input.text = "@src/a.ts again";
    input.references = {{"//Summarize", "ambrel://prompt/summarize", "…"}};
    input.images = {{"image/png", "not base64!", std::nullopt}};
    // Of the three mentions only notes.txt exists on disk, so it alone can come back as an
    // attachment.
    input.files = std::vector<PromptInput::FileMention>{
        {"docs/a.md", "a.md", false}, {file.string(), "notes.txt", false}, {"/gone/x", "x", false}};
    // Something is attached beforehand to show that loading a prompt replaces the draft and does
    // not add to it.
    composer.state.addFiles({composer.folder.path()});

    composer.state.loadPromptInput(input);
    EXPECT_EQ(composer.document.text(), u"@src/a.ts again") << "mentions come back as text";
    EXPECT_EQ(composer.state.quickStart(), QuickStartPrompt::Summarize);
    ASSERT_EQ(composer.state.attachments().size(), 1u) << "the old folder is cleared; bad image and paths skipped";
    EXPECT_EQ(composer.state.attachments()[0].url, file);
}

TEST(ComposerTrigger, FindsAtSignsAndLeadingSlashesBeforeTheCaret)
{
    // Carets and ranges count UTF-16 units. A chip takes one unit and the emoji two, so the caret
    // after "@sr" and the emoji is at 5. A trigger's range is its start and length up to the
    // caret.
    struct Case {
        const char* name;
        ComposerContent content;
        int caret;
        std::optional<ComposerState::Trigger> trigger;
    };
    const auto text = [](std::u16string value) { return ComposerRun::plain(std::move(value)); };
    // An @ may stand anywhere, but a slash counts only at the very start of the text. In
    // "name@host" the @ is at 4 and the caret at 9, which gives {4, 5}. The range ends at the
    // caret even within a word, so "@abc" with the caret at 2 gives {0, 2}. Blanks, line breaks,
    // chips and emoji break the search.
    const Case cases[] = {
        {"caret at 0", {text(u"@a")}, 0, std::nullopt},
        {"after a blank", {text(u"@a ")}, 3, std::nullopt},
        {"after a line break", {text(u"@a\n")}, 3, std::nullopt},
        {"slash after a word", {text(u"hello /he")}, 9, std::nullopt},
        {"chip right before the caret", {text(u"@"), ComposerRun::of(chip("/p/a"))}, 2, std::nullopt},
        {"chip between @ and caret", {text(u"@"), ComposerRun::of(chip("/p/a")), text(u"x")}, 3, std::nullopt},
        {"emoji between @ and caret", {text(u"@sr\U0001F600")}, 5, std::nullopt},
        {"mail-like text", {text(u"name@host")}, 9, ComposerState::Trigger{u'@', {4, 5}}},
        {"lone @", {text(u"@")}, 1, ComposerState::Trigger{u'@', {0, 1}}},
        {"@ with an inner slash", {text(u"see @src/a")}, 10, ComposerState::Trigger{u'@', {4, 6}}},
        {"leading slash past an inner one", {text(u"/src/x")}, 6, ComposerState::Trigger{u'/', {0, 6}}},
        {"caret inside the word", {text(u"@abc")}, 2, ComposerState::Trigger{u'@', {0, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Composer composer;
        // Without a root every @ row would find no trigger, since mentions need a project folder.
        composer.state.setRoot(Path("/p"));
        composer.document.setContent(c.content);
        composer.document.moveCaret(c.caret);
        EXPECT_EQ(composer.state.trigger(), c.trigger);
    }
}

TEST(ComposerTrigger, FiltersCommandsByTheTypedQuery)
{
    Composer composer;
    composer.state.setCommands({command("compact", "Shrink the context"), command("Cost"), command("src/x-ray"),
        command("review")});
    // The rows are fetched anew on each call, so the same helper serves after every keystroke.
    const auto titles = [&] {
        std::vector<std::string> result;
        for (const auto& row : composer.state.suggestions())
            result.push_back(row.title);
        return result;
    };
    composer.document.type(u"/");
    EXPECT_EQ(titles(), (std::vector<std::string>{"/compact", "/Cost", "/src/x-ray", "/review"}));
    // Typing adds to the slash already there, giving "/CO". Case is ignored, so it finds both
    // "compact" and "Cost", and the titles keep their own spelling.
    composer.document.type(u"CO");
    EXPECT_EQ(titles(), (std::vector<std::string>{"/compact", "/Cost"}));
    // The last field is the text that accepting inserts. Its trailing space ends the trigger, so
    // the list closes after a command is chosen.
    EXPECT_EQ(composer.state.suggestions()[0],
        (ComposerSuggestion{"/compact", "/compact", "Shrink the context", std::nullopt, false, "/compact "}));
    composer.document.type(u"zz");
    EXPECT_TRUE(composer.state.suggestions().empty());
    EXPECT_TRUE(composer.state.trigger()) << "the trigger stays while nothing matches";

    // A slash inside the query belongs to the command's name and does not start a new trigger.
    composer.state.setText("/src/x");
    EXPECT_EQ(titles(), std::vector<std::string>{"/src/x-ray"});
}

TEST(ComposerTrigger, CapsCommandsAtEight)
{
    Composer composer;
    std::vector<ACP::AvailableCommand> commands;
    for (int index = 0; index < 10; ++index)
        commands.push_back(command("c" + std::to_string(index)));
    composer.state.setCommands(commands);
    composer.document.type(u"/");
    EXPECT_EQ(composer.state.suggestions().size(), 8u);
}

TEST(ComposerMentions, LoadTheIndexOnceThenSearchIt)
{
    Composer composer;
    composer.state.setRoot(Path("/p"));
    composer.state.setExtraRoots({"/q"});
    // The first mention starts the load. The roots are passed with the main one first and the
    // extra ones after it.
    composer.document.type(u"@sr");
    ASSERT_EQ(composer.loads.size(), 1u);
    EXPECT_EQ(composer.loads[0].roots, (std::vector<Path>{"/p", "/q"}));
    EXPECT_TRUE(composer.state.loadingFiles());
    EXPECT_TRUE(composer.state.suggestions().empty()) << "nothing until the index is there";
    composer.document.type(u"v");
    EXPECT_EQ(composer.loads.size(), 1u) << "one load at a time";

    // By now the query is "srv", so only one of the four entries matches. Rows must be computed
    // from the current text and not from the "@sr" that started the load.
    composer.loads[0].done({fileEntry("/p", "srv.txt"), fileEntry("/p", "src/a.ts"), folderEntry("/p", "src/"),
        fileEntry("/q", "README.md")});
    ASSERT_EQ(composer.state.suggestions().size(), 1u) << "rows for what was typed meanwhile";
    EXPECT_EQ(composer.state.suggestions()[0],
        (ComposerSuggestion{"/p/srv.txt", "srv.txt", "srv.txt", Path("/p/srv.txt"), false, std::nullopt}));

    // Undo takes back the "v", so the query is "sr" again and matches the folder, srv.txt and
    // src/a.ts, with the folder on top. No new load is needed for this.
    composer.document.undo();
    ASSERT_EQ(composer.state.suggestions().size(), 3u);
    EXPECT_EQ(composer.state.suggestions()[0].title, "src");
    // A folder's title drops the trailing slash, while its detail keeps it.
    EXPECT_EQ(composer.state.suggestions()[0].detail, "src/");

    composer.state.setExtraRoots({});
    composer.state.setRoot(Path("/p"));
    EXPECT_TRUE(composer.state.files()) << "same root and other extra roots keep the index";
    // Taking the root away also drops the index, so files of a closed project can't be offered
    // later.
    composer.state.setRoot(std::nullopt);
    EXPECT_FALSE(composer.state.files());
    composer.document.type(u"x");
    EXPECT_TRUE(composer.state.suggestions().empty());
    EXPECT_FALSE(composer.state.trigger()) << "mentions need a project folder";
}

TEST(ComposerMentions, DropAnIndexLoadThatEndsAfterTheRootChanged)
{
    Composer composer;
    composer.state.setRoot(Path("/one"));
    composer.document.type(u"@a");
    ASSERT_EQ(composer.loads.size(), 1u);
    composer.state.setRoot(Path("/two"));
    // The first load is still unfinished here. Only one load runs per root, but an outdated one
    // must not hold back the new root's load.
    composer.document.type(u"b");
    ASSERT_EQ(composer.loads.size(), 2u) << "the new root loads at once";

    // The entry "ab.txt" would match the typed "@ab", so the empty list proves that the late
    // result was dropped. The state must also keep waiting for the second load.
    composer.loads[0].done({fileEntry("/one", "ab.txt")});
    EXPECT_FALSE(composer.state.files()) << "the old root's files are not stored";
    EXPECT_TRUE(composer.state.suggestions().empty());
    EXPECT_TRUE(composer.state.loadingFiles());

    composer.loads[1].done({fileEntry("/two", "abc.txt")});
    ASSERT_EQ(composer.state.suggestions().size(), 1u);
    EXPECT_EQ(composer.state.suggestions()[0].id, "/two/abc.txt");
}

TEST(ComposerSelection, WrapsAndClampsTheHighlight)
{
    Composer composer;
    // Three names begin with each letter, so typing "b" narrows six rows to three, and "b1" leaves
    // one.
    composer.state.setCommands({command("a1"), command("a2"), command("a3"), command("b1"), command("b2"), command("b3")});
    composer.document.type(u"/");
    ASSERT_EQ(composer.state.suggestions().size(), 6u);
    composer.state.moveSelection(-1);
    EXPECT_EQ(composer.state.selectedSuggestion(), 5) << "Up from the first row";
    composer.state.moveSelection(1);
    EXPECT_EQ(composer.state.selectedSuggestion(), 0) << "Down from the last row";
    // The highlight moves from 0 to 4. Typing then keeps the index and only clamps it to the last
    // row: three rows give 2, and one row gives 0.
    composer.state.moveSelection(4);
    composer.document.type(u"b");
    EXPECT_EQ(composer.state.suggestions().size(), 3u);
    EXPECT_EQ(composer.state.selectedSuggestion(), 2);
    composer.document.type(u"1");
    EXPECT_EQ(composer.state.selectedSuggestion(), 0);

    composer.state.setText("/");
    composer.state.moveSelection(4);
    // Both remaining commands match "a", so the last row has index 1, and the old index 4 must be
    // brought down to it. Otherwise the highlight would point past the end of the list.
    composer.state.setCommands({command("a1"), command("a2")});
    composer.document.type(u"a");
    EXPECT_EQ(composer.state.selectedSuggestion(), 1) << "rows shrinking from 6 to 2 move index 4 to 1";
}

TEST(ComposerAccept, ReplacesTheTriggerByAChipOrTheCommand)
{
    Composer composer;
    composer.state.setRoot(Path("/p"));
    composer.document.type(u"look @sr");
    // The folder is expected as the first row, which is highlighted by default and so is the one
    // accepted when no row is passed.
    composer.loads.at(0).done({folderEntry("/p", "src/"), fileEntry("/p", "srv.txt")});
    ASSERT_EQ(composer.state.suggestions().size(), 2u);
    composer.state.acceptSuggestion();
    // The trigger covers three units from offset 5. They are replaced by one placeholder unit for
    // the chip and a space, so the caret lands at 5 + 1 + 1 = 7.
    EXPECT_EQ(composer.document.text(), u"look \uFFFC ");
    EXPECT_EQ(composer.document.selection().location, 7) << "after the space";
    const auto content = composer.document.content();
    // The three runs are the text "look ", the chip and the space added after it.
    ASSERT_EQ(content.size(), 3u);
    ASSERT_TRUE(content[1].chip);
    EXPECT_EQ(content[1].chip->url, Path("/p/src"));
    EXPECT_TRUE(content[1].chip->isDirectory);
    EXPECT_TRUE(composer.state.suggestions().empty());
    EXPECT_FALSE(composer.state.trigger());
    // The chip and its space have to go in as a single edit, or one undo would leave half of the
    // change behind.
    composer.document.undo();
    EXPECT_EQ(composer.document.text(), u"look @sr") << "one undo step";

    // Commands need no project folder, so this composer has no root and starts no index load.
    Composer commands;
    commands.state.setCommands({command("compact"), command("cost")});
    commands.document.type(u"/co");
    commands.state.acceptSuggestion(commands.state.suggestions()[1]);
    EXPECT_EQ(commands.document.text(), u"/cost ") << "the clicked row, not the highlighted one";
    EXPECT_TRUE(commands.state.suggestions().empty());

    // The text now ends in a space, so there is no trigger range to replace. A late click on an
    // old row must not insert anything.
    commands.state.acceptSuggestion(ComposerSuggestion::command(command("compact")));
    EXPECT_EQ(commands.document.text(), u"/cost ") << "without a trigger nothing happens";
}

} // namespace ComposerStateTests
