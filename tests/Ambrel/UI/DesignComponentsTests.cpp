/*
 * Builds the kit's widgets offscreen and checks what a user or an accessibility tool would meet:
 * sampled pixels, geometry, accessible names, signals and focus. A typical test lays a widget out,
 * drives it with QTest, then reads it back, often saving a picture as an artifact. Layout, worker
 * results and deferred deletion need the event loop, so tests pump or wait for events before they
 * read. Theme::get() is shared by the whole process, and the colours expected here on white assume
 * the light appearance, which the one test that changes it sets last.
 */
#include "Ambrel/UI/Kit/AboutBox.hpp"
#include "Ambrel/UI/Kit/AlertBox.hpp"
#include "Ambrel/UI/Kit/AmbrelMark.hpp"
#include "Ambrel/UI/Kit/DesignBackdrop.hpp"
#include "Ambrel/UI/Kit/DesignHeader.hpp"
#include "Ambrel/UI/Kit/DesignInfo.hpp"
#include "Ambrel/UI/Kit/DesignPrimaryButton.hpp"
#include "Ambrel/UI/Kit/DesignToggle.hpp"
#include "Ambrel/UI/Kit/FolderChooser.hpp"
#include "Ambrel/UI/Kit/KitStyle.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/Sheet.hpp"
#include "Ambrel/UI/Kit/SheetSize.hpp"
#include "Ambrel/UI/Kit/StatusBadge.hpp"
#include "Ambrel/UI/Kit/ToggleSwitch.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"
#include "TestSupport.hpp"
#include "WidgetTestSupport.hpp"

#include <QAccessible>
#include <QAction>
#include <QCloseEvent>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Ambrel::UI;
using AmbrelProtocol::SessionStatus;

namespace {

// Long enough to need several lines at the narrow widths used below, which is what the wrapping
// and height checks rest on.
const QString longSubtitle = QStringLiteral(
    "Pair a phone or another computer to drive the agents on this one from anywhere, with every message "
    "encrypted end to end between the two devices.");

// The colour `over` at `opacity` on white, as the eye sees it.
std::tuple<int, int, int> onWhite(std::tuple<int, int, int> over, double opacity)
{
    // Ordinary alpha blending over 255. The accent's red of 36 at 0.75 is 27 + 63.75, rounded to
    // 91, and at 0.4 it is 14.4 + 153, rounded to 167.
    auto mix = [&](int channel) { return static_cast<int>(std::lround(channel * opacity + 255 * (1 - opacity))); };
    return {mix(std::get<0>(over)), mix(std::get<1>(over)), mix(std::get<2>(over))};
}

// Allows each channel to be off by one, since the painter's blending may round differently from
// the sum in onWhite.
void expectNear(std::tuple<int, int, int> actual, std::tuple<int, int, int> expected, const char* what)
{
    EXPECT_NEAR(std::get<0>(actual), std::get<0>(expected), 1) << what;
    EXPECT_NEAR(std::get<1>(actual), std::get<1>(expected), 1) << what;
    EXPECT_NEAR(std::get<2>(actual), std::get<2>(expected), 1) << what;
}

// Qt owns the interface it returns, so callers must not delete it. It can be null, which some
// tests check before using it.
QAccessibleInterface* accessible(QWidget& widget) { return QAccessible::queryAccessibleInterface(&widget); }

} // namespace

TEST(DesignPrimaryButton, OpacityFollowsEnabledThenPressed)
{
    const std::tuple<int, int, int> accent{36, 99, 235};
    QWidget host;
    // The button turns translucent, so the host has to paint the background that shows through it.
    host.setAutoFillBackground(true);
    auto* column = new QVBoxLayout(&host);
    // The extra widget between host and button gives the last case an ancestor to disable without
    // touching the button itself.
    auto* inner = new QWidget;
    auto* innerColumn = new QVBoxLayout(inner);
    auto* button = new DesignPrimaryButton("Continue");
    innerColumn->addWidget(button);
    column->addWidget(inner);
    host.resize(host.sizeHint());
    // Samples 6 px in from the button's left edge at half its height, away from the centred
    // caption, so the colour read is the fill.
    auto probe = [&] {
        auto image = UITest::grab(host);
        return UITest::pixel(image, button->mapTo(&host, QPoint(6, button->height() / 2)));
    };
    expectNear(probe(), accent, "enabled");
    button->setDown(true);
    expectNear(probe(), onWhite(accent, 0.75), "pressed");
    // The button is still held down. Disabled wins outright: the opacity is 0.4, not the pressed
    // 0.75 and not the two multiplied.
    button->setEnabled(false);
    expectNear(probe(), onWhite(accent, 0.4), "disabled and pressed");
    button->setEnabled(true);
    // The button's own flag was just set back, so it is disabled here purely through its parent
    // and must look the same as when disabled directly.
    inner->setEnabled(false);
    expectNear(probe(), onWhite(accent, 0.4), "disabled through an ancestor");
    UITest::saveArtifact(UITest::grab(host), "primary-button-disabled");
}

TEST(DesignHeader, SubtitleWrapsAndTheTitleStartsAtTheEdge)
{
    DesignHeader header("Pair a device", longSubtitle);
    // Without this flag a layout would not ask for a height at a given width, and wrapped text
    // would be cut.
    ASSERT_TRUE(header.hasHeightForWidth());
    EXPECT_GT(header.heightForWidth(300), header.heightForWidth(900));
    header.resize(300, header.heightForWidth(300));
    // The header is not shown, so its layout is run by hand before the children's positions are
    // read.
    header.layout()->activate();
    auto* title = UITest::child<WrapLabel>(header, "title");
    auto* subtitle = UITest::child<WrapLabel>(header, "subtitle");
    EXPECT_EQ(title->mapTo(&header, QPoint(0, 0)).x(), 0);
    EXPECT_GE(subtitle->height(), subtitle->heightForWidth(subtitle->width())) << "never cut";
    // QRect::bottom() is the last row inside the rectangle, hence the extra 1. A title in rows 0
    // to 19 and a subtitle starting at 26 give 26 - 19 - 1 = 6.
    EXPECT_EQ(subtitle->y() - title->geometry().bottom() - 1, 6);

    DesignHeader bare("Pair a device", "");
    EXPECT_EQ(bare.findChild<QWidget*>("subtitle"), nullptr);
    // An empty subtitle makes no label and leaves no gap behind: the header is exactly as tall as
    // its title.
    EXPECT_EQ(bare.heightForWidth(300), UITest::child<WrapLabel>(bare, "title")->heightForWidth(300));

    DesignHeader withSymbol("Pair a device", "Scan the code", "iphone.gen3.radiowaves.left.and.right");
    withSymbol.resize(600, withSymbol.heightForWidth(600));
    withSymbol.layout()->activate();
    EXPECT_EQ(UITest::child<QWidget>(withSymbol, "symbol")->size(), QSize(48, 48));
    // The title starts after the 48 px symbol and a 14 px gap, at x = 62.
    EXPECT_EQ(UITest::child<WrapLabel>(withSymbol, "title")->x(), 48 + 14);
    UITest::saveArtifact(UITest::grab(withSymbol), "design-header");
}

TEST(DesignInfo, LongTextWrapsAndTheCardGrows)
{
    DesignInfo info(longSubtitle);
    EXPECT_GT(info.heightForWidth(240), info.heightForWidth(700));
    info.resize(240, info.heightForWidth(240));
    UITest::saveArtifact(UITest::grab(info), "design-info");
    auto* text = UITest::child<WrapLabel>(info, "text");
    // Checked at the width the label really got inside the card, which is narrower than the card
    // when there is padding.
    EXPECT_GE(text->height(), text->heightForWidth(text->width()));
}

TEST(DesignToggle, TheSwitchIsACheckBoxNamedByTheTitleAndWritesOnlyThroughItsSignal)
{
    DesignToggle toggle("Keep awake");
    QSignalSpy flips(&toggle, &DesignToggle::toggled);
    auto* switchButton = UITest::child<ToggleSwitch>(toggle, "switch");
    ASSERT_NE(switchButton, nullptr);
    auto* interface = accessible(*switchButton);
    ASSERT_NE(interface, nullptr);
    EXPECT_EQ(interface->role(), QAccessible::CheckBox);
    EXPECT_EQ(interface->text(QAccessible::Name), "Keep awake");
    EXPECT_FALSE(interface->state().checked);

    // Setting the value from code must stay silent. If it raised `toggled`, showing a value would
    // look like a user's change and be written back.
    toggle.setOn(true);
    EXPECT_TRUE(toggle.isOn());
    EXPECT_EQ(flips.count(), 0) << "setting the shown value is not a flip";

    toggle.resize(300, toggle.sizeHint().height());
    toggle.show();
    QTest::mouseClick(switchButton, Qt::LeftButton);
    ASSERT_EQ(flips.count(), 1);
    // The switch was set on above, so the click turns it off and the signal carries false. Space
    // then flips it back and carries true.
    EXPECT_FALSE(flips.at(0).at(0).toBool());
    switchButton->setFocus();
    QTest::keyClick(switchButton, Qt::Key_Space);
    ASSERT_EQ(flips.count(), 2);
    EXPECT_TRUE(flips.at(1).at(0).toBool());
    // This is the interface fetched at the start, so it reads the switch's current state and not a
    // copy from when it was queried.
    EXPECT_TRUE(interface->state().checked);
}

TEST(StatusBadge, ReadsTheStateInItsColours)
{
    StatusBadge badge(SessionStatus::Waiting);
    EXPECT_EQ(accessible(badge)->text(QAccessible::Name), "Waiting on you");
    auto waiting = UITest::grab(badge);
    // The top middle, one row down, lies in the badge's fill above the text.
    EXPECT_EQ(UITest::pixel(waiting, {waiting.width() / 2, 1}), std::make_tuple(255, 251, 239));
    UITest::saveArtifact(waiting, "status-badge-waiting");

    badge.setStatus(SessionStatus::Running);
    EXPECT_EQ(accessible(badge)->text(QAccessible::Name), "Running");
    // The new status has a text of another width and no layout holds the badge, so it is resized
    // by hand before the dot is sampled.
    badge.resize(badge.sizeHint());
    auto running = UITest::grab(badge);
    EXPECT_EQ(UITest::pixel(running, {9, running.height() / 2}), std::make_tuple(36, 99, 235)) << "the dot";
}

TEST(DesignBackdrop, ClicksReachWhatLiesBehindIt)
{
    QWidget screen;
    screen.resize(200, 120);
    auto* button = new DesignPrimaryButton("Behind", &screen);
    button->move(20, 20);
    auto* backdrop = new DesignBackdrop(&screen);
    backdrop->setGeometry(screen.rect());
    // On top and covering the whole screen, the backdrop would take the click if it accepted mouse
    // events.
    backdrop->raise();
    QSignalSpy clicks(button, &QPushButton::clicked);
    screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    QPoint inside = button->geometry().center();
    // childAt skips widgets that are transparent for mouse events, so it finds the button although
    // the backdrop lies above it.
    EXPECT_EQ(screen.childAt(inside), button);
    // The click goes to the window, not to the button, so Qt's own hit test picks the receiver.
    // Sent straight to the button it would pass even with a backdrop that blocks clicks.
    QTest::mouseClick(screen.windowHandle(), Qt::LeftButton, {}, inside);
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_EQ(UITest::pixel(UITest::grab(*backdrop), {150, 100}), std::make_tuple(255, 255, 255));
}

TEST(AmbrelMark, TheRoleChoosesThePicture)
{
    AmbrelMark proxy(64, AmbrelProtocol::MacRole::Proxy);
    AmbrelMark client(64, AmbrelProtocol::MacRole::Client);
    EXPECT_EQ(proxy.resource(), ":/ambrel/brand/brand-proxy.svg");
    EXPECT_EQ(client.resource(), ":/ambrel/brand/brand-client.svg");
    EXPECT_EQ(proxy.size(), QSize(64, 64));
    auto [clientRed, clientGreen, clientBlue] = UITest::pixel(UITest::grab(client), {8, 32});
    // Compares channels with a wide margin instead of an exact colour, so small differences in how
    // the picture is rendered do not matter.
    EXPECT_GT(clientBlue, clientRed + 80) << "the client's mark is blue";
    auto [proxyRed, proxyGreen, proxyBlue] = UITest::pixel(UITest::grab(proxy), {8, 32});
    EXPECT_LT(std::max({proxyRed, proxyGreen, proxyBlue}), 90) << "the server's mark is dark";
    UITest::saveArtifact(UITest::grab(proxy), "brand-proxy");
}

TEST(WrapLabel, BreaksAWordLongerThanTheLine)
{
    WrapLabel label(QStringLiteral("/home/someone/projects/a-very-long-folder-name-without-any-spaces/and-more"));
    int oneLine = label.heightForWidth(2000);
    // 2000 px holds the path on one line. At 80 px it must take more than two, although it has no
    // spaces to break at.
    EXPECT_GT(label.heightForWidth(80), 2 * oneLine);
    // If the long word set the minimum width, a layout could not make the label narrow enough for
    // it to wrap.
    EXPECT_LE(label.minimumSizeHint().width(), 80);
}

TEST(AlertBox, SizedToItsContentWithNothingCut)
{
    struct Case {
        const char* name;
        QString title;
        QString message;
        QStringList buttons;
    };
    // The cases strain different parts: an empty message that may hide its label, a message long
    // enough to wrap over many lines, and three wide buttons that push the box beyond its minimum
    // width.
    const Case cases[] = {
        {"short", "Saved", "", {"OK"}},
        {"long message", "Keep the deletion?", longSubtitle + " " + longSubtitle, {"Remove", "Cancel"}},
        {"wide buttons", "Rewind", "Rewind the conversation?",
            {"Rewind conversation only", "Rewind conversation and code", "Cancel"}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        QWidget window;
        window.resize(900, 600);
        window.show();
        auto* box = new AlertBox(testCase.title, testCase.message, &window);
        box->setSymbol("exclamationmark.triangle.fill", Palette::warning);
        for (const auto& text : testCase.buttons)
            box->addButton(text, text == "Cancel" ? AlertBox::Role::Cancel : AlertBox::Role::Action);
        box->openModal({});
        QApplication::processEvents();
        EXPECT_GE(box->width(), 320);
        const QRect inside = box->rect();
        for (QWidget* child : box->findChildren<QWidget*>()) {
            // Hidden children take no part in the layout, so their geometry says nothing about the
            // box.
            if (child->isHidden())
                continue;
            EXPECT_TRUE(inside.contains(child->geometry())) << child->objectName().toStdString();
            EXPECT_GE(child->width(), child->minimumSizeHint().width()) << child->objectName().toStdString();
        }
        auto* title = UITest::child<QLabel>(*box, "alertTitle");
        // The title must fit at its full preferred width, while the message below may wrap and is
        // checked by height instead.
        EXPECT_GE(title->width(), title->sizeHint().width());
        auto* message = UITest::child<QLabel>(*box, "alertMessage");
        if (!message->isHidden()) {
            EXPECT_GE(message->height(), message->heightForWidth(message->width()));
        }
        // No padding: the buttons end the box, 16 px above its edge.
        EXPECT_EQ(box->height() - box->buttons().back()->geometry().bottom() - 1, 16);
        UITest::saveArtifact(UITest::grab(*box), std::string("alert-box-") + testCase.name);
        box->reject();
    }
}

TEST(AlertBox, EscapeAndReturnPressTheirButtonsAndToolsSeeANamedAlert)
{
    QWidget window;
    window.show();
    // Starts at a value that is not the index of a button, so a callback that did not run can't
    // pass for an answer.
    int answered = -2;
    // Markup in the message must be shown as typed. A QLabel left to detect the format by itself
    // would turn this into bold text.
    auto* box = new AlertBox("Run project commands?", "<b>plain</b>", &window);
    box->addButton("Enable", AlertBox::Role::Default);
    box->addButton("Cancel", AlertBox::Role::Cancel);
    box->openModal([&](int button) { answered = button; });
    QApplication::processEvents();
    QAccessibleInterface* alert = accessible(*box);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->role(), QAccessible::AlertMessage);
    EXPECT_EQ(alert->text(QAccessible::Name), "Run project commands?");
    EXPECT_EQ(UITest::child<QLabel>(*box, "alertMessage")->textFormat(), Qt::PlainText);
    QTest::keyClick(box, Qt::Key_Escape);
    // The answer is the button's index in the order added: Enable is 0 and Cancel is 1. Escape
    // reports the Cancel button, and Return on the second box reports the default one.
    EXPECT_EQ(answered, 1);

    auto* second = new AlertBox("Again", "", &window);
    second->addButton("Enable", AlertBox::Role::Default);
    second->addButton("Cancel", AlertBox::Role::Cancel);
    second->openModal([&](int button) { answered = button; });
    QApplication::processEvents();
    QTest::keyClick(second, Qt::Key_Return);
    EXPECT_EQ(answered, 0);
}

// As its window is resized a sheet shrinks with it, 16 px from its edges, and grows back to its
// own size, whether that size was fixed for it or given by a resize.
TEST(Sheet, ShrinksAndGrowsWithItsWindow)
{
    QWidget window;
    window.resize(900, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* fixed = new Sheet(&window);
    setSheetSize(*fixed, {560, 440});
    auto* resized = new Sheet(&window);
    resized->resize(500, 300);
    for (Sheet* sheet : {fixed, resized}) {
        // Taken before the sheet opens and its window shrinks, as this is the size it has to
        // return to.
        const QSize own = sheet->size();
        sheet->open();
        QApplication::processEvents();
        ASSERT_TRUE(sheet->isInWindow());
        // With 16 px on each side, a 400x300 window leaves 368x268. In 520x700 the 500 px wide
        // sheet is cut to 488, while its height of 300 fits and is centred at y = 200. In 1200x800
        // it is back to 500x300, at (350, 250).
        const struct {
            QSize window;
            QRect sheet;
        } steps[] = {
            {{400, 300}, QRect(16, 16, 368, 268)},
            {{520, 700}, QRect(16, (700 - std::min(own.height(), 668)) / 2, 488, std::min(own.height(), 668))},
            {{1200, 800}, QRect((1200 - own.width()) / 2, (800 - own.height()) / 2, own.width(), own.height())},
        };
        for (const auto& step : steps) {
            window.resize(step.window);
            QApplication::processEvents();
            EXPECT_EQ(sheet->geometry(), step.sheet) << step.window.width() << "x" << step.window.height();
        }
        sheet->reject();
        // The next sheet needs to open in a window with room for its full size, as this one did.
        window.resize(900, 600);
        QApplication::processEvents();
    }
}

// A sheet opens inside its window: a centred card over a scrim that takes the window's clicks,
// its first field focused, Tab kept within it and the window's shortcuts quiet; Escape closes it
// and gives the focus back. Over a window that is not shown it is a window of its own.
TEST(Sheet, OpensInsideItsWindowAndHoldsTheKeysUntilItCloses)
{
    QWidget window;
    window.resize(900, 600);
    auto* behind = new QLineEdit(&window);
    auto* pressed = new QPushButton("Behind", &window);
    pressed->move(0, 40);
    int shortcuts = 0;
    auto* newSession = new QAction(&window);
    newSession->setShortcut(QKeySequence("Ctrl+N"));
    window.addAction(newSession);
    QObject::connect(newSession, &QAction::triggered, [&] { ++shortcuts; });
    int clicks = 0;
    QObject::connect(pressed, &QPushButton::clicked, [&] { ++clicks; });
    window.show();
    // Focus and window shortcuts work in the active window, so the test waits for activation
    // before it relies on either.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Gives the sheet a focus to take away and hand back when it closes.
    behind->setFocus();

    auto* sheet = new Sheet(&window);
    sheet->setWindowTitle("Rename");
    auto* field = new QLineEdit;
    auto* cancel = new QPushButton("Cancel");
    auto* save = new QPushButton("Save");
    auto* column = new QVBoxLayout(sheet);
    column->addWidget(field);
    column->addWidget(cancel);
    column->addWidget(save);
    sheet->resize(300, 200);
    bool rejected = false;
    QObject::connect(sheet, &QDialog::rejected, [&] { rejected = true; });
    sheet->open();
    QApplication::processEvents();

    ASSERT_TRUE(sheet->isInWindow());
    EXPECT_EQ(sheet->parentWidget(), &window);
    // Centred in the 900x600 window: (900 - 300) / 2 = 300 and (600 - 200) / 2 = 200.
    EXPECT_EQ(sheet->geometry(), QRect(300, 200, 300, 200));
    EXPECT_EQ(accessible(*sheet)->role(), QAccessible::Dialog);
    EXPECT_EQ(accessible(*sheet)->text(QAccessible::Name), "Rename");
    auto* scrim = window.findChild<QWidget*>("sheetScrim");
    ASSERT_NE(scrim, nullptr);
    EXPECT_EQ(scrim->geometry(), window.rect());
    // At the button's own centre the topmost child is now the scrim, so a click there can't reach
    // the button.
    EXPECT_EQ(window.childAt(pressed->geometry().center()), scrim);
    EXPECT_EQ(QApplication::focusWidget(), field);

    // Starting in the field, three Tabs visit Cancel and Save and wrap round to the field. The
    // line edit behind the sheet is part of the same window, and without the trap Tab could move
    // on to it.
    for (QWidget* expected : {static_cast<QWidget*>(cancel), static_cast<QWidget*>(save), static_cast<QWidget*>(field)}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), expected);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(shortcuts, 0);
    // The scrim covers the window's rectangle exactly, so the button's centre is the same point in
    // the scrim's coordinates.
    QTest::mouseClick(scrim, Qt::LeftButton, {}, pressed->geometry().center());
    EXPECT_EQ(clicks, 0);
    // The title bar's close, as the window manager sends it (spontaneous, which sendEvent would
    // clear), is refused while the sheet shows.
    QCloseEvent fromTitleBar;
    QSpontaneKeyEvent::setSpontaneous(&fromTitleBar);
    qApp->notify(&window, &fromTitleBar);
    EXPECT_FALSE(fromTitleBar.isAccepted());
    UITest::saveArtifact(UITest::grab(window), "sheet-in-window");

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(rejected);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(scrim->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), behind);
    // The same keys now trigger the action, which shows that the sheet silenced them earlier and
    // that the shortcut itself works.
    QTest::keyClick(behind, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(shortcuts, 1);
    QCloseEvent afterwards;
    QSpontaneKeyEvent::setSpontaneous(&afterwards);
    qApp->notify(&window, &afterwards);
    EXPECT_TRUE(afterwards.isAccepted());

    window.hide();
    // On the stack and declared after its parent window, so it is destroyed first and the window
    // does not try to delete it.
    Sheet alone(&window);
    alone.resize(200, 100);
    alone.show();
    EXPECT_FALSE(alone.isInWindow());
    EXPECT_TRUE(alone.isWindow());
}

// The chooser lists a folder's folders as read on the worker, enters a row on Return, says under
// the field when a typed path is no folder, and closes with the folder typed or chosen.
TEST(FolderChooser, ListsEntersAndChoosesAFolderAndSaysWhenAPathIsNone)
{
    TestSupport::TemporaryFolder root;
    // `src` gives `api` something to list once it is entered, and `.cache` is a hidden folder that
    // must not appear.
    std::filesystem::create_directories(root.path() / "api" / "src");
    std::filesystem::create_directory(root.path() / "Web");
    std::filesystem::create_directory(root.path() / ".cache");
    UITest::FakeUIContext context;
    QWidget window;
    window.resize(900, 600);
    window.show();
    std::optional<std::filesystem::path> chosen;
    auto* chooser = FolderChooser::open(context.worker, {"Choose a project folder", "Choose Project", root.path()},
        &window, [&](const std::vector<std::filesystem::path>& folders) {
            // An ASSERT leaves just this callback, not the test. `chosen` then stays empty and the
            // wait for it below fails.
            ASSERT_EQ(folders.size(), 1u);
            chosen = folders.front();
        });
    // The chooser deletes itself after closing. The QPointer turns null when that happens, where
    // the raw pointer would dangle.
    QPointer<FolderChooser> alive(chooser);
    auto* list = UITest::child<QListView>(*chooser, "folderChooserList");
    auto rows = [&] {
        QStringList texts;
        for (int row = 0; row < list->model()->rowCount(); ++row)
            texts.append(list->model()->index(row, 0).data().toString());
        return texts;
    };
    // The rows come from the worker, so the list fills some time after opening. The order ignores
    // case: by plain character codes "Web" would come before "api".
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows() == QStringList{"api", "Web"}; }));
    EXPECT_TRUE(chooser->isInWindow());
    UITest::saveArtifact(UITest::grab(window), "folder-chooser");

    list->setCurrentIndex(list->model()->index(0, 0));
    QTest::keyClick(list, Qt::Key_Return);
    // Return on a row goes into that folder instead of choosing it, and the path field follows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows() == QStringList{"src"}; }));
    auto* path = UITest::child<QLineEdit>(*chooser, "folderChooserPath");
    EXPECT_EQ(path->text().toStdString(), (root.path() / "api").string());

    auto* error = UITest::child<QLabel>(*chooser, "folderChooserError");
    auto* confirm = UITest::child<QPushButton>(*chooser, "folderChooserConfirm");
    path->setText(QString::fromStdString((root.path() / "gone").string()));
    confirm->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return error->isVisible(); }));
    EXPECT_EQ(error->text(), "There is no folder at this path.");
    // A path that is no folder leaves the chooser open and calls nothing back, so the user can
    // correct it.
    EXPECT_FALSE(chosen);
    EXPECT_TRUE(chooser->isVisible());

    // The list still belongs to `api`, but the typed path decides what is chosen.
    path->setText(QString::fromStdString((root.path() / "Web").string()));
    confirm->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return chosen.has_value(); }));
    EXPECT_EQ(*chosen, root.path() / "Web");
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());
}

// The menu bar is drawn on the window's background with no rule under it, under its items and
// past them alike, in both appearances.
TEST(KitStyle, TheMenuBarLiesOnTheWindowsBackgroundInEitherAppearance)
{
    // setStyle does not take ownership, so the style is declared outside the loop and outlives
    // each bar that uses it.
    KitStyle style;
    for (const auto choice : {AppearanceChoice::Dark, AppearanceChoice::Light}) {
        // Changes the appearance for the whole process. Light comes last, which leaves the theme
        // light for tests that run afterwards.
        Theme::get().setChoice(choice);
        QMenuBar bar;
        bar.setStyle(&style);
        bar.addMenu("&File");
        bar.addMenu("&Help");
        bar.resize(400, bar.sizeHint().height());
        const QImage image = UITest::grab(bar);
        const QColor background = Theme::get().color(Palette::background);
        const auto expected = std::tuple(background.red(), background.green(), background.blue());
        // The last row is where a rule under the bar would be drawn, so a single differing pixel
        // there gives it away.
        const int bottom = image.height() - 1;
        // The points are near the left edge, under the middle of the first item, and 10 px from
        // the right end of the 400 px bar.
        for (const int x : {2, bar.actionGeometry(bar.actions().front()).center().x(), 390})
            EXPECT_EQ(UITest::pixel(image, {x, bottom}), expected) << x;
    }
}

TEST(AboutBox, ShowsTheNameWholeAndClosesOnReturn)
{
    QWidget window;
    window.show();
    QDialog* about = openAboutBox(&window);
    QPointer<QDialog> alive(about);
    QApplication::processEvents();
    EXPECT_EQ(about->windowTitle(), "About Ambrel");
    auto* name = UITest::child<QLabel>(*about, "aboutName");
    EXPECT_EQ(name->text(), "Ambrel");
    // A label narrower than its size hint would cut the name.
    EXPECT_GE(name->width(), name->sizeHint().width());
    auto* version = UITest::child<QLabel>(*about, "aboutVersion");
    EXPECT_TRUE(version->text().startsWith("Version "));
    EXPECT_GE(version->width(), version->sizeHint().width());
    EXPECT_GE(about->width(), 280) << "room for the window's title";
    UITest::saveArtifact(UITest::grab(*about), "about-box");
    QTest::keyClick(about, Qt::Key_Return);
    QApplication::processEvents();
    // processEvents by itself does not deliver a deferred delete posted at this level, so it is
    // sent explicitly before the pointer is checked.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());
}
