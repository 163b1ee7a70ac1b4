/*
 * Drives the composer's widgets with synthetic key, mouse, clipboard and drop events and checks
 * what reaches the ComposerState they share. The editor, the attachment row, the suggestion list
 * and the plus menu are each built on that state, so a test acts on one side and reads the result
 * on the other. Most tests start from the Editor fixture, which keeps its files in a temporary
 * folder. Where thumbnails, file indexes or folder listings arrive later, the tests wait for a
 * visible condition before they go on, and posted deletions are flushed by hand.
 */
#include "Ambrel/UI/Composer/AttachmentChips.hpp"
#include "Ambrel/UI/Composer/ComposerBackground.hpp"
#include "Ambrel/UI/Composer/ComposerPlusMenu.hpp"
#include "Ambrel/UI/Composer/ComposerTextView.hpp"
#include "Ambrel/UI/Composer/MentionChipObject.hpp"
#include "Ambrel/UI/Composer/SuggestionPopup.hpp"
#include "Ambrel/UI/Kit/FolderChooser.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/UIWorker.hpp"
#include "Ambrel/UIModels/Composer/ComposerState.hpp"
#include "TestSupport.hpp"
#include "WidgetTestSupport.hpp"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDropEvent>
#include <QEnterEvent>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <fstream>

namespace ComposerViewsTests {

using namespace Ambrel::UI;
using Path = std::filesystem::path;

namespace {

// Gives a plain red picture as encoded bytes. Its size is the only thing that tells one picture
// from another, so tests pass different sizes and check the width to learn which source was used.
QByteArray encoded(int width, int height, const char* format)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A composer with its editor in a shown window; image files are read at once.
struct Editor {
    // The editor sits near the bottom of the window, at y 250 of 300, which leaves room above it
    // for the suggestion list. It starts 22 high, the height it asks for when empty, and takes the
    // focus only once the window is shown.
    Editor()
    {
        window.resize(500, 300);
        view->setGeometry(0, 250, 500, 22);
        window.show();
        view->setFocus();
    }
    // Everything but the folder for pasted images keeps its default, so what a paste stores lands
    // in the temporary folder and goes away with it.
    ComposerServices services()
    {
        ComposerServices services;
        services.pastedImageFolder = folder.path() / "pasted";
        return services;
    }
    // The file holds its own name. The stream is a temporary, so it is flushed and closed before
    // the path is returned.
    Path file(const std::string& name)
    {
        std::ofstream(folder.path() / name) << name;
        return folder.path() / name;
    }

    // The order of these members matters. The state's initializer calls services(), which reads
    // the folder, and the view needs both state and window. Destruction runs backwards: the window
    // deletes its child view while the state still lives, and the folder goes last.
    TestSupport::TemporaryFolder folder;
    ComposerState state{services()};
    QWidget window;
    ComposerTextView* view = new ComposerTextView(&state, &window);
};

} // namespace

TEST(ComposerTextView, ReturnSendsShiftOrAltReturnAddsALine)
{
    Editor editor;
    int sent = 0;
    editor.view->setOnSubmit([&] { ++sent; });
    QTest::keyClicks(editor.view, "hi");
    // Both the main and the keypad key submit. The callback only counts and clears nothing, so the
    // same "hi" is there for the second one.
    QTest::keyClick(editor.view, Qt::Key_Return);
    QTest::keyClick(editor.view, Qt::Key_Enter);
    EXPECT_EQ(sent, 2);
    EXPECT_EQ(editor.view->text(), u"hi") << "nothing inserted";
    QTest::keyClick(editor.view, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(editor.view, Qt::Key_Return, Qt::AltModifier);
    EXPECT_EQ(sent, 2);
    EXPECT_EQ(editor.view->text(), u"hi\n\n");
    EXPECT_FALSE(editor.state.isTextEmpty());

    // The text is sent as preedit with no commit, which leaves the composition open for the key
    // press that follows.
    QInputMethodEvent composing(QStringLiteral("ka"), {});
    QApplication::sendEvent(editor.view, &composing);
    QTest::keyClick(editor.view, Qt::Key_Return);
    EXPECT_EQ(sent, 2) << "Return during a composition is the input method's";
}

TEST(ComposerTextView, KeysWorkTheListWhileItShows)
{
    Editor editor;
    int sent = 0;
    editor.view->setOnSubmit([&] { ++sent; });
    // Commands come first, so that the slash typed next has two rows to offer.
    editor.state.setCommands({{"alpha", std::nullopt, std::nullopt}, {"beta", std::nullopt, std::nullopt}});
    QTest::keyClick(editor.view, Qt::Key_Slash);
    ASSERT_EQ(editor.state.suggestions().size(), 2u);
    QTest::keyClick(editor.view, Qt::Key_Down);
    EXPECT_EQ(editor.state.selectedSuggestion(), 1);
    // From row 1 the first Up gives 0, and the second goes past the top to the last row, 1.
    QTest::keyClick(editor.view, Qt::Key_Up);
    QTest::keyClick(editor.view, Qt::Key_Up);
    EXPECT_EQ(editor.state.selectedSuggestion(), 1) << "wraps round";
    // Row 1 is still selected, so "/" becomes "/beta " and the list closes. Shift would add a line
    // if the list were not showing.
    QTest::keyClick(editor.view, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(editor.view->text(), u"/beta ") << "Return accepts, Shift or not";
    EXPECT_EQ(sent, 0);
    EXPECT_TRUE(editor.state.suggestions().empty());

    // A text set on the state reaches the editor and opens the list afresh. The selection starts
    // at the top again: Tab takes alpha, although beta was the last row accepted.
    editor.state.setText("/");
    QTest::keyClick(editor.view, Qt::Key_Tab);
    EXPECT_EQ(editor.view->text(), u"/alpha ") << "Tab accepts";
    editor.state.setText("/");
    // Escape closes the list only; the typed slash stays.
    QTest::keyClick(editor.view, Qt::Key_Escape);
    EXPECT_TRUE(editor.state.suggestions().empty());
    EXPECT_EQ(editor.view->text(), u"/");
}

TEST(ComposerTextView, AsksForItsHeightWithinLimits)
{
    Editor editor;
    EXPECT_EQ(editor.state.editorHeight(), 22);
    editor.state.setText("one line");
    EXPECT_EQ(editor.state.editorHeight(), 22);
    // The exact height of three lines depends on the font, so only the bounds are checked: more
    // than two rows of 22, less than the limit of 220.
    editor.state.setText("1\n2\n3");
    EXPECT_GT(editor.state.editorHeight(), 44);
    EXPECT_LT(editor.state.editorHeight(), 220);
    // Forty line breaks make 41 lines, far beyond the limit, so the height stops at 220. Clearing
    // must bring it back down to 22.
    editor.state.setText(std::string(40, '\n'));
    EXPECT_EQ(editor.state.editorHeight(), 220);
    editor.state.clear();
    EXPECT_EQ(editor.state.editorHeight(), 22);
}

TEST(ComposerTextView, ChipsSurviveADraftAndOpenTheirPreview)
{
    Editor editor;
    std::vector<Path> previews;
    editor.view->setOnPreview([&](const Path& url) { previews.push_back(url); });
    const Path folder = editor.folder.path() / "docs";
    std::filesystem::create_directory(folder);
    auto chip = std::make_shared<const MentionChip>(MentionChip{"/p/src/a.ts", false});
    // In the document "see " takes positions 0 to 3, the chip one character at 4, and " now" the
    // four after it. The clicks below rely on these positions.
    editor.view->setContent({ComposerRun::plain(u"see "), ComposerRun::of(chip), ComposerRun::plain(u" now")});
    editor.state.addFiles({folder});
    editor.state.selectQuickStart(QuickStartPrompt::Analyze);

    // The snapshot is taken before the clear and has to bring back three things: the text with its
    // chip, the attachments and the quick start.
    const auto snapshot = editor.state.makeDraftSnapshot();
    editor.state.clear();
    EXPECT_TRUE(editor.view->text().empty());
    editor.state.restoreDraft(snapshot);
    const auto content = editor.view->content();
    ASSERT_EQ(content.size(), 3u);
    // Shared pointers compare by address, so a new chip with an equal path would fail here.
    EXPECT_EQ(content[1].chip, chip) << "the very chip object";
    EXPECT_EQ(editor.state.attachments(), snapshot.attachments);
    EXPECT_EQ(editor.state.quickStart(), QuickStartPrompt::Analyze);
    // In the prompt a chip is written out as "@" and its path.
    EXPECT_EQ(editor.state.makePromptInput().text, "see @/p/src/a.ts now");

    // The caret is put at the end, away from the chip, so that a click which moved it would show.
    editor.view->moveCursor(QTextCursor::End);
    QTextCursor atChip(editor.view->document());
    atChip.setPosition(4);
    // The caret's rectangle at position 4 marks the chip's left edge. Eight pixels to the right
    // lies on the chip; twenty to the left, used further down, lies on "see ".
    const QRect left = editor.view->cursorRect(atChip);
    const QPoint onGlyph(left.x() + 8, left.center().y());
    QTest::mouseClick(editor.view->viewport(), Qt::LeftButton, {}, onGlyph);
    EXPECT_EQ(previews, std::vector<Path>{"/p/src/a.ts"});
    // characterCount also counts the closing paragraph mark: 4 + 1 + 4 characters and the mark
    // make 10, so the last caret position is 9.
    EXPECT_EQ(editor.view->textCursor().position(), editor.view->document()->characterCount() - 1)
        << "the caret stays";
    QTest::mouseClick(editor.view->viewport(), Qt::LeftButton, {}, QPoint(left.x() - 20, left.center().y()));
    EXPECT_EQ(previews.size(), 1u) << "a click on the text places the caret";
    EXPECT_LT(editor.view->textCursor().position(), 4);
}

TEST(ComposerTextView, PasteTakesFilesThenOneImageThenText)
{
    // The data comes from a function because some cases need files in the folder of the Editor
    // made for that case. An imageWidth of 0 means that no image is expected.
    struct Case {
        const char* name;
        std::function<QMimeData*(Editor&)> data;
        std::vector<ComposerAttachment::Kind> kinds;
        int imageWidth;
        std::u16string text;
    };
    using Kind = ComposerAttachment::Kind;
    const Case cases[] = {
        {"an existing file", [](Editor& e) {
             // The clipboard offers both a path and its name as text. The existing file wins, and
             // the text must not be inserted as well.
             auto* data = new QMimeData;
             data->setUrls({QUrl::fromLocalFile(QString::fromStdString(e.file("a.pdf").string()))});
             data->setText("a.pdf");
             return data;
         }, {Kind::File}, 0, u""},
        {"a deleted file falls through to its text", [](Editor& e) {
             // The file was never made, so its path counts for nothing and the text is pasted
             // instead.
             auto* data = new QMimeData;
             data->setUrls({QUrl::fromLocalFile(QString::fromStdString((e.folder.path() / "gone.pdf").string()))});
             data->setText("gone.pdf");
             return data;
         }, {}, 0, u"gone.pdf"},
        {"PNG and TIFF give one image, from the PNG", [](Editor&) {
             auto* data = new QMimeData;
             // The widths differ, 30 for the TIFF entry and 20 for the PNG, so the expected 20
             // shows which one was read. The TIFF entry comes first, so the order of the formats
             // does not decide.
             data->setData("image/tiff", encoded(30, 30, "JPEG"));
             data->setData("image/png", encoded(20, 10, "PNG"));
             return data;
         }, {Kind::Image}, 20, u""},
        {"a PNG that is none gives way to the TIFF", [](Editor&) {
             auto* data = new QMimeData;
             data->setData("image/png", "not a picture");
             // These are JPEG bytes under the TIFF type. The expected width of 30 therefore also
             // shows that the picture is decoded by its content and not by its label.
             data->setData("image/tiff", encoded(30, 30, "JPEG"));
             return data;
         }, {Kind::Image}, 30, u""},
        {"another image type", [](Editor&) {
             auto* data = new QMimeData;
             data->setData("image/jpeg", encoded(12, 12, "JPEG"));
             return data;
         }, {Kind::Image}, 12, u""},
        {"plain text, chip characters dropped", [](Editor&) {
             auto* data = new QMimeData;
             // U+FFFC is the character a Qt text document uses for an inline object. Pasted as
             // plain text it would look like a chip with no chip behind it, so "a", U+FFFC, "b"
             // becomes "ab".
             data->setText(QStringLiteral("a\uFFFCb"));
             return data;
         }, {}, 0, u"ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new editor, so no text or attachment carries over from the one before.
        Editor editor;
        // The clipboard takes ownership of the data, which is why the cases allocate it and
        // nothing here deletes it.
        QApplication::clipboard()->setMimeData(c.data(editor));
        EXPECT_TRUE(editor.view->canPaste());
        editor.view->paste();
        std::vector<Kind> kinds;
        for (const auto& attachment : editor.state.attachments())
            kinds.push_back(attachment.kind);
        EXPECT_EQ(kinds, c.kinds);
        // The width is read from the decoded image, and the name is the fixed one, since clipboard
        // bytes carry no file name.
        if (c.imageWidth) {
            EXPECT_EQ(editor.state.attachments()[0].image->width, c.imageWidth);
            EXPECT_EQ(editor.state.attachments()[0].name, "Pasted image");
        }
        EXPECT_EQ(editor.view->text(), c.text);
    }
}

TEST(ComposerTextView, ADropOfFilesCountsAsDoneAndAddsWhatExists)
{
    Editor editor;
    const Path kept = editor.file("kept.txt");
    QMimeData data;
    // The missing file comes first: it must be skipped without stopping the one after it from
    // being added.
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString((editor.folder.path() / "gone.txt").string())),
        QUrl::fromLocalFile(QString::fromStdString(kept.string()))});
    data.setText("gone.txt");
    // dropEvent is protected in the base classes. Making it public lets the test call the handler
    // directly, without a real drag.
    struct DropTarget : ComposerTextView {
        using ComposerTextView::ComposerTextView;
        using ComposerTextView::dropEvent;
    };
    // A second view on the fixture's state: the attachment arrives in that shared state, while the
    // text is checked on this view.
    DropTarget target(&editor.state);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // The flag is cleared first, so finding it set afterwards proves that the handler accepted the
    // drop.
    drop.setAccepted(false);
    target.dropEvent(&drop);
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_EQ(editor.state.attachments().size(), 1u);
    EXPECT_EQ(editor.state.attachments()[0].url, kept);
    EXPECT_TRUE(target.text().empty()) << "no text dropped";
}

TEST(ComposerBackground, IndexAndImageFilesComeBackFromThePool)
{
    TestSupport::TemporaryFolder folder;
    std::ofstream(folder.path() / "readme.md") << "r";
    const QByteArray png = encoded(40, 20, "PNG");
    std::ofstream(folder.path() / "shot.png", std::ios::binary).write(png.constData(), png.size());
    boost::asio::thread_pool pool(3);
    {
        // The actions, worker and receiver are declared before the state that holds services made
        // from them, so they outlive it when the block ends.
        ModelActions actions(nullptr);
        UIWorker worker;
        QObject receiver;
        auto services = backgroundComposerServices(actions, worker, &receiver);
        services.pastedImageFolder = folder.path() / "pasted";
        ComposerState state(std::move(services));
        QWidget window;
        ComposerTextView view(&state, &window);
        // The root is set before "@" is typed, because the suggestions are the files below it.
        // They arrive later, so the test waits for the list to fill.
        state.setRoot(folder.path());
        QTest::keyClick(&view, Qt::Key_At);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !state.suggestions().empty(); }, 20'000));
        EXPECT_EQ(state.suggestions()[0].title, "readme.md");

        // The picture has to be decoded and the text file does not, so they may be ready at
        // different times. The attachments still have to follow the order of the call.
        state.addFiles({folder.path() / "shot.png", folder.path() / "readme.md"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return state.attachments().size() == 2; }, 20'000));
        EXPECT_EQ(state.attachments()[0].kind, ComposerAttachment::Kind::Image) << "in the order given";
        EXPECT_EQ(state.attachments()[0].image->width, 40);
    }
    pool.join();
}

TEST(AttachmentChips, AHoveredTilesRemoveButtonRemovesOnlyThatTile)
{
    Editor editor;
    std::vector<Path> previews;
    UIWorker worker;
    AttachmentChips chips(editor.state, worker, [&](const Path& url) { previews.push_back(url); });
    EXPECT_EQ(chips.height(), 0) << "no attachments, no row";
    editor.state.addFiles({editor.file("a.txt"), editor.file("b.txt")});
    chips.resize(400, chips.height());
    chips.show();
    EXPECT_GE(chips.height(), 30);
    // A third tile is added while the row is showing, to check that the height follows the
    // content, and is then removed so that exactly two tiles are left for the hover checks.
    editor.state.addFiles({editor.file("c.txt")});
    EXPECT_EQ(chips.height(), chips.widget()->sizeHint().height()) << "a tile added while the row shows";
    editor.state.removeAttachment(editor.state.attachments().back().id);
    const auto first = editor.state.attachments()[0];
    const auto second = editor.state.attachments()[1];
    // Tiles are found by attachment id. This pointer is used again after a folder has been added
    // and removed, so the row must keep its existing tiles and not build them anew on every
    // change.
    AttachmentTile* tile = chips.tile(second.id);
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->toolTip().toStdString(), second.url->string());
    EXPECT_FALSE(tile->removeButton()->isVisible());

    // The enter event is sent to the one tile directly, so the real mouse position plays no part
    // and the other tile must keep its button hidden.
    QEnterEvent enter(QPointF(5, 10), QPointF(5, 10), QPointF(5, 10));
    QApplication::sendEvent(tile, &enter);
    EXPECT_TRUE(tile->removeButton()->isVisible());
    EXPECT_FALSE(chips.tile(first.id)->removeButton()->isVisible());
    UITest::saveArtifact(UITest::grab(chips), "attachment-chips-hovered");
    const Path folder = editor.folder.path() / "docs";
    std::filesystem::create_directory(folder);
    editor.state.addFiles({folder});
    // Lets the row lay out the new tile before the picture is taken.
    QCoreApplication::processEvents();
    UITest::saveArtifact(UITest::grab(chips), "attachment-chips-folder");
    editor.state.removeAttachment(editor.state.attachments().back().id);
    // The button lies on the tile, whose own click opens a preview. The click must stop at the
    // button, remove the second attachment and leave the first.
    QTest::mouseClick(tile->removeButton(), Qt::LeftButton);
    EXPECT_TRUE(previews.empty()) << "the button previews nothing";
    QCoreApplication::processEvents();
    ASSERT_EQ(editor.state.attachments().size(), 1u);
    EXPECT_EQ(editor.state.attachments()[0].id, first.id);

    // The click goes to the middle of the drawn face, not of the widget, as the two may differ in
    // size.
    QTest::mouseClick(chips.tile(first.id), Qt::LeftButton, {}, chips.tile(first.id)->faceRect().center());
    EXPECT_EQ(previews, std::vector<Path>{*first.url});
}

// An image's thumbnail is decoded off the GUI thread: its tile shows the thumbnail's empty face
// at once, the picture when it came; bytes that do not decode leave a chip.
TEST(AttachmentChips, AnImageTileDecodesItsThumbnailOnThePool)
{
    Editor editor;
    UIWorker worker;
    AttachmentChips chips(editor.state, worker, [](const Path&) {});
    const QByteArray png = encoded(300, 150, "PNG");
    ASSERT_TRUE(editor.state.addImage(std::span(reinterpret_cast<const std::uint8_t*>(png.constData()),
                                          static_cast<std::size_t>(png.size())),
        "shot.png"));
    ComposerAttachment image = editor.state.attachments().back();
    AttachmentTile* tile = chips.tile(image.id);
    ASSERT_NE(tile, nullptr);
    // No events have been processed since the image was added, so the result cannot have been
    // shown yet. The face already has its final size, and the same check after the wait shows that
    // the tile does not change size when the picture comes.
    EXPECT_FALSE(tile->showsThumbnail());
    EXPECT_EQ(tile->faceRect().size(), QSize(AttachmentTile::thumbnailSize, AttachmentTile::thumbnailSize));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile->showsThumbnail(); }, 20'000));
    EXPECT_EQ(tile->faceRect().size(), QSize(AttachmentTile::thumbnailSize, AttachmentTile::thumbnailSize));
    UITest::saveArtifact(UITest::grab(chips), "attachment-chips-image");

    // This tile is built by hand with callbacks that do nothing, and rendered directly, outside
    // the row.
    AttachmentTile broken(worker, [](const std::string&) {}, [](const Path&) {});
    image.id = "broken";
    image.image->data = {'n', 'o', 't'};
    broken.render(image);
    // A failed decode changes nothing that could be waited for, so the test waits until the worker
    // has no key pending. Events are then processed once more, so that the tile has heard of the
    // result before it is checked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return worker.pendingKeys() == 0; }, 20'000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(broken.showsThumbnail());
    EXPECT_LT(broken.faceRect().height(), AttachmentTile::thumbnailSize) << "a chip";
}

TEST(SuggestionPopup, HoverSelectsAndAClickAcceptsThatRow)
{
    Editor editor;
    SuggestionPopup popup(editor.state, &editor.window);
    popup.setAnchor(editor.view);
    EXPECT_FALSE(popup.isVisible());
    editor.state.setCommands({{"alpha", "First", std::nullopt}, {"beta", std::nullopt, std::nullopt}});
    editor.state.setText("/");
    ASSERT_EQ(popup.rows().size(), 2u);
    EXPECT_TRUE(popup.isVisible());
    EXPECT_EQ(popup.width(), 440);
    // Measured while two rows exist and kept as a number, because the rows themselves change as
    // the text does.
    const int rowHeight = popup.rows()[0]->sizeHint().height();
    EXPECT_GE(popup.height(), 2 * rowHeight);
    // The editor's top is at 250, so the list must end there or higher and grow upwards, however
    // many rows it has.
    EXPECT_LE(popup.geometry().bottom(), editor.view->geometry().top()) << "above the editor";
    UITest::saveArtifact(UITest::grab(popup), "suggestion-popup");

    // "/b" matches only beta. Taking the letter away brings both rows back, and the list must fit
    // its rows each time without being hidden in between.
    QTest::keyClick(editor.view, Qt::Key_B);
    ASSERT_EQ(popup.rows().size(), 1u);
    EXPECT_GE(popup.height(), rowHeight) << "rows that change while the list shows";
    QTest::keyClick(editor.view, Qt::Key_Backspace);
    ASSERT_EQ(popup.rows().size(), 2u);

    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(popup.rows()[1], &enter);
    EXPECT_EQ(editor.state.selectedSuggestion(), 1);
    EXPECT_TRUE(popup.rows()[1]->isSelected());
    // Hover and keys share the one selected index: it stands at 1 after the hover, so Down wraps
    // to 0.
    QTest::keyClick(editor.view, Qt::Key_Down);
    EXPECT_EQ(editor.state.selectedSuggestion(), 0) << "the keyboard moves on from the hovered row";

    // Row 0 is selected by now and no enter event comes first, so accepting beta shows that a
    // click takes its own row and not the selected one.
    QTest::mouseClick(popup.rows()[1], Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(editor.view->text(), u"/beta ");
    EXPECT_FALSE(popup.isVisible());

    const int twoRows = 2 * rowHeight;
    editor.state.setText("/");
    EXPECT_TRUE(popup.isVisible());
    EXPECT_GE(popup.height(), twoRows) << "shown again at its full height";
}

TEST(SuggestionPopup, ShowsAnAgentsCommandNamesAsVisibleText)
{
    Editor editor;
    SuggestionPopup popup(editor.state, &editor.window);
    popup.setAnchor(editor.view);
    editor.state.setCommands({{"<h2>x</h2>\u202Eab", "fdp.exe\nrun me", std::nullopt}});
    editor.state.setText("/");
    ASSERT_EQ(popup.rows().size(), 1u);
    // The tags stay as typed and are not rendered. The direction mark appears as a written escape,
    // where the doubled backslash is one character on screen, and the line break is treated
    // likewise. The accessible name must match what is shown.
    EXPECT_EQ(popup.rows()[0]->text(), "/<h2>x</h2>\\u202Eab");
    EXPECT_EQ(popup.rows()[0]->accessibleName(), "/<h2>x</h2>\\u202Eab");
    EXPECT_EQ(popup.rows()[0]->accessibleDescription(), "fdp.exe\\nrun me");
    UITest::saveArtifact(UITest::grab(popup), "suggestion-popup-outside-text");
}

TEST(ComposerPlusMenu, OffersSlashCommandsOnlyWithCommands)

{
    Editor editor;
    UIWorker worker;
    ComposerPlusMenu plus(editor.state, worker, &editor.window);
    const auto titles = [&] {
        // Emitted by hand so that the menu can bring its items up to date without being opened.
        emit plus.menu()->aboutToShow();
        QStringList result;
        for (auto* action : plus.menu()->actions())
            result << action->text();
        return result;
    };
    EXPECT_EQ(titles(), (QStringList{"Add Files or Photos…", "Add Folder…"}));
    editor.state.setCommands({{"compact", std::nullopt, std::nullopt}});
    EXPECT_EQ(titles(), (QStringList{"Add Files or Photos…", "Add Folder…", "Slash Commands"}));

    editor.state.setText("long text");
    editor.state.addFiles({editor.file("kept.txt")});
    // The slash item is last in the list just checked. It replaces the whole text with "/", which
    // opens the suggestions as typing it would.
    plus.menu()->actions().back()->trigger();
    EXPECT_EQ(editor.view->text(), u"/");
    EXPECT_EQ(editor.state.suggestions().size(), 1u);
    EXPECT_EQ(editor.state.attachments().size(), 1u) << "attachments stay";
}

// Files and folders are each asked for in the chooser, in the project folder with their message;
// the files' chooser lists the folders to go into, then the files; several items chosen at once
// are added in the list's order, and a cancel adds nothing.
TEST(ComposerPlusMenu, ChoosersOpenInTheProjectWithTheirMessage)
{
    Editor editor;
    UIWorker worker;
    ComposerPlusMenu plus(editor.state, worker, &editor.window);
    plus.show();
    for (const char* name : {"web", "api", "docs"})
        std::filesystem::create_directory(editor.folder.path() / name);
    editor.file("photo.png");
    editor.file("notes.txt");
    editor.state.setRoot(editor.folder.path());
    // Enters a path as a user would: the field is replaced as a whole and Return submits it.
    const auto typed = [](FolderChooser& chooser, const std::filesystem::path& path) {
        auto* field = UITest::child<QLineEdit>(chooser, "folderChooserPath");
        field->setText(QString::fromStdString(path.string()));
        QTest::keyClick(field, Qt::Key_Return);
    };

    plus.openPanel(ComposerPlusMenu::PanelKind::Files);
    auto* files = editor.window.findChild<FolderChooser*>();
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files->windowTitle(), "Choose files or photos (you can pick several)");
    EXPECT_EQ(files->folder(), editor.folder.path());
    auto* rows = UITest::child<QListView>(*files, "folderChooserList");
    // The listing arrives later. Its five rows are the folders api, docs and web at 0 to 2, then
    // notes.txt at 3 and photo.png at 4.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows->model()->rowCount() == 5; }));
    EXPECT_EQ(rows->model()->index(2, 0).data().toString(), "web");
    EXPECT_EQ(rows->model()->index(3, 0).data().toString(), "notes.txt");
    // A path that is no file is said under the field; a folder typed is gone into, not chosen.
    auto* error = UITest::child<QWidget>(*files, "folderChooserError");
    typed(*files, editor.folder.path() / "missing.png");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !error->isHidden(); }));
    typed(*files, editor.folder.path() / "web");
    ASSERT_TRUE(QTest::qWaitFor([&] { return files->folder() == editor.folder.path() / "web"; }));
    // The folder just entered is empty, and the chooser is still open to show it.
    EXPECT_EQ(rows->model()->rowCount(), 0);
    files->reject();
    // The rejected chooser must be gone before the next one opens, or findChild could return the
    // old one. The pointers into it are dead from here on; files and rows are assigned again
    // further down.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(editor.state.attachments().empty()) << "cancelling adds nothing";

    // The case that cancels has to run first, since it expects no attachments at all and the other
    // one adds two.
    struct Case {
        bool workspaces;
        const char* message;
        bool choose;
    };
    const Case cases[] = {
        {true, "Choose folders to work in (you can pick several)", false},
        {false, "Choose folders for the agent to look at (you can pick several)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        editor.state.setFoldersAreWorkspaces(c.workspaces);
        plus.openPanel(ComposerPlusMenu::PanelKind::Folders);
        auto* chooser = editor.window.findChild<FolderChooser*>();
        ASSERT_NE(chooser, nullptr);
        EXPECT_EQ(chooser->windowTitle().toStdString(), c.message);
        EXPECT_EQ(chooser->folder(), editor.folder.path());
        auto* list = UITest::child<QListView>(*chooser, "folderChooserList");
        // Only the three folders are listed here; the two files are left out.
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount() == 3; }));
        if (!c.choose) {
            chooser->reject();
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_TRUE(editor.state.attachments().empty()) << "cancelling adds nothing";
            continue;
        }
        // "web", then "api": they are added as the list shows them.
        list->selectionModel()->select(list->model()->index(2, 0), QItemSelectionModel::Select);
        list->selectionModel()->select(list->model()->index(0, 0), QItemSelectionModel::Select);
        UITest::child<QPushButton>(*chooser, "folderChooserConfirm")->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return editor.state.attachments().size() == 2; }));
        EXPECT_EQ(editor.state.attachments()[0].url, editor.folder.path() / "api");
        EXPECT_EQ(editor.state.attachments()[1].url, editor.folder.path() / "web");
        // Clears away the finished chooser, so that the search after the shortcut finds the new
        // one.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    editor.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&editor.window)) << "shortcuts need the active window";
    QTest::keyClick(editor.view, Qt::Key_U, Qt::ControlModifier);
    files = editor.window.findChild<FolderChooser*>();
    ASSERT_NE(files, nullptr) << "Ctrl+U opens the files' chooser";
    rows = UITest::child<QListView>(*files, "folderChooserList");
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows->model()->rowCount() == 5; }));
    // Selected from the bottom up, row 4 before row 3, to show again that the list's order decides
    // and not the order of selection.
    rows->selectionModel()->select(rows->model()->index(4, 0), QItemSelectionModel::Select);
    rows->selectionModel()->select(rows->model()->index(3, 0), QItemSelectionModel::Select);
    UITest::child<QPushButton>(*files, "folderChooserConfirm")->click();
    // Two folders were added before, so the two files make four and take places 2 and 3.
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor.state.attachments().size() == 4; }));
    EXPECT_EQ(editor.state.attachments()[2].url, editor.folder.path() / "notes.txt");
    EXPECT_EQ(editor.state.attachments()[3].url, editor.folder.path() / "photo.png");
}

} // namespace ComposerViewsTests
