// Names, paths and titles from peers, projects and agents, planted with markup, a bidi override
// and a line break, as each kind of view shows them: as visible, literal text, with tooltips
// that Qt shows as typed.
#include "Ambrel/UI/Chat/AgentReplyRowView.hpp"
#include "Ambrel/UI/Chat/PatchView.hpp"
#include "Ambrel/UI/Chat/UserMessageRowView.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/MainWindow/PairedDevicesStrip.hpp"
#include "Ambrel/UI/MainWindow/SessionRow.hpp"
#include "Ambrel/UI/MenuBar/MenuBarView.hpp"
#include "Ambrel/UI/MenuBar/PairingRequestCard.hpp"
#include "Ambrel/UI/MenuBar/WelcomeView.hpp"
#include "Ambrel/UI/Settings/DevicesSettings.hpp"
#include "Ambrel/UIModels/Chat/MessageRowViewModels.hpp"
#include "WidgetTestSupport.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Ambrel::UI;

namespace OutsideTextViewsTests {

// Markup, an override that would reverse what follows, and a line break in a one-line place.
const std::string planted = "<h2>Big</h2><img src=\"/x.png\">\u202Efdp.exe\nnext";
const QString visible = QStringLiteral("<h2>Big</h2><img src=\"/x.png\">\\u202Efdp.exe\\nnext");

// What Qt shows for a tooltip: one that looks like HTML is read as rich text.
QString shownToolTip(const QString& tip)
{
    // Text that Qt takes as plain must skip the document below, because setHtml would collapse its
    // blanks.
    if (!Qt::mightBeRichText(tip))
        return tip;
    // Stands in for the tooltip window: toPlainText gives what a reader would see after the markup
    // is applied. An unescaped "<b>x</b>" comes out as "x", while an escaped one comes out with
    // its tags spelled.
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

// What shownBy gathered, kept apart by the way it reaches the user, so that a case can demand the
// planted text in one list without regard to the others.
struct Shown {
    QStringList texts;
    QStringList toolTips;
    QStringList accessibleNames;
};

// What the widget and its descendants show; fails on a label that Qt could read as rich text.
Shown shownBy(QWidget& root)
{
    // Lets posted events run first, so that what a view sets up after show() is in place before it
    // is read.
    QApplication::processEvents();
    Shown shown;
    QList<QWidget*> widgets = root.findChildren<QWidget*>();
    // findChildren returns descendants only. Without this, a tooltip or accessible name set on the
    // view itself would be missed.
    widgets.prepend(&root);
    for (QWidget* widget : widgets) {
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            shown.texts << label->text();
            // A label set to PlainText passes with any content. One left in another format passes
            // only while its present text does not look like markup.
            EXPECT_TRUE(label->textFormat() == Qt::PlainText || !Qt::mightBeRichText(label->text()))
                << "a label that reads markup: " << label->text().toStdString();
        }
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            shown.texts << button->text();
        // Tooltips go through shownToolTip so that the list holds what is read on screen. The raw
        // string may be escaped and would then not match the visible form.
        if (!widget->toolTip().isEmpty())
            shown.toolTips << shownToolTip(widget->toolTip());
        // Empty names are kept too. They do no harm, as an empty string neither contains the
        // visible form nor the override.
        shown.accessibleNames << widget->accessibleName();
    }
    const QString override(QChar(0x202E));
    for (const auto* list : {&shown.texts, &shown.toolTips, &shown.accessibleNames})
        for (const auto& text : *list)
            EXPECT_FALSE(text.contains(override)) << "an applied override in " << text.toStdString();
    return shown;
}

// Only the name carries the planted text; the other fields are plain, so a match in a view must
// come from the name.
AmbrelClient::Device plantedDevice(std::string id)
{
    AmbrelClient::Device device;
    device.id = std::move(id);
    device.name = planted;
    device.kind = AmbrelClient::DeviceKind::IOS;
    device.agreementKey = "key";
    return device;
}

// A pairing between "this-mac" and "phone", with the planted name on the phone. The confirmation
// on the mac's side follows the status: Active gives true, Pending gives false.
AmbrelClient::Pairing plantedPairing(AmbrelClient::PairingStatus status)
{
    AmbrelClient::Pairing pairing;
    pairing.id = "p1";
    pairing.macDeviceId = "this-mac";
    pairing.iosDeviceId = "phone";
    pairing.status = status;
    pairing.macConfirmed = status == AmbrelClient::PairingStatus::Active;
    pairing.viaOffer = true;
    pairing.ios = plantedDevice("phone");
    return pairing;
}

// Puts the pairings in the mirror as one change and derives the pending requests from them, so the
// two lists agree: an Active pairing leaves the request list empty, a Pending one appears in both.
// The local id must equal the macDeviceId set in plantedPairing.
void setPairings(UITest::FakeUIContext& context, std::vector<AmbrelClient::Pairing> pairings)
{
    context.mirror.apply({ModelField::Mode, ModelField::LocalDeviceId, ModelField::Pairings, ModelField::Devices,
                             ModelField::PendingPairingRequests},
        [&](ModelState& state) {
            state.mode = Ambrel::Host::ExecutionMode(AmbrelProtocol::MacRole::Client, std::nullopt);
            state.localDeviceId = "this-mac";
            state.pairings = pairings;
            // front() needs at least one pairing, so an empty vector must not be passed. Only the
            // first pairing's phone becomes a known device.
            state.devices = {pairings.front().ios};
            state.pendingPairingRequests.clear();
            for (const auto& each : pairings)
                if (each.status == AmbrelClient::PairingStatus::Pending)
                    state.pendingPairingRequests.push_back(each);
        });
}

// One view under test. make receives the context so that it can fill the mirror before it builds
// the view, and the returned widget may keep using that context.
struct ViewCase {
    const char* name;
    std::function<std::unique_ptr<QWidget>(UITest::FakeUIContext&)> make;
    // Where the visible form must show: as a text, in a tooltip, as an accessible name.
    bool inText;
    bool inToolTip;
    bool inName;
};

} // namespace OutsideTextViewsTests

using namespace OutsideTextViewsTests;

// Builds each view from the table in a context of its own, shows it, and looks for the visible
// form in the places the case names.
TEST(OutsideTextViews, PlantedNamesShowAsVisibleLiteralTextWithPlainToolTips)
{
    using Status = AmbrelClient::PairingStatus;
    const ViewCase cases[] = {
        {"pairing card",
            [](UITest::FakeUIContext& context) -> std::unique_ptr<QWidget> {
                return std::make_unique<PairingRequestCard>(context, plantedPairing(Status::Pending));
            },
            true, false, false},
        {"devices page",
            [](UITest::FakeUIContext& context) -> std::unique_ptr<QWidget> {
                // The mirror is filled before the page is built, so the pairing is already there
                // when the constructor runs.
                setPairings(context, {plantedPairing(Status::Active)});
                return std::make_unique<DevicesSettings>(context);
            },
            true, false, true},
        {"status panel request",
            [](UITest::FakeUIContext& context) -> std::unique_ptr<QWidget> {
                setPairings(context, {plantedPairing(Status::Pending)});
                context.mirror.apply({ModelField::Auth},
                    [](ModelState& state) { state.auth = Ambrel::App::AppModel::Auth{Ambrel::App::AppModel::Auth::SignedIn{}}; });
                return std::make_unique<MenuBarView>(context);

            },
            true, false, false},
        {"paired devices strip",
            [](UITest::FakeUIContext&) -> std::unique_ptr<QWidget> {
                auto strip = std::make_unique<PairedDevicesStrip>();
                // The planted text is given in two fields of the one device. The case asks for it
                // in a tooltip and a name, not as text on the strip.
                strip->render({{{"phone", "iphone", planted, true, planted}}, {}});
                return strip;
            },
            false, true, true},
        {"session row",
            [](UITest::FakeUIContext&) -> std::unique_ptr<QWidget> {
                auto row = std::make_unique<SessionRow>();
                // Three fields carry the planted text, but one match per list is enough to pass,
                // so this does not tell which field supplied it.
                row->render({"s1", StatusMarkLook::make(AmbrelProtocol::SessionStatus::Idle), "claude", planted, planted, planted});
                return row;
            },
            true, true, true},
        {"diff path",
            [](UITest::FakeUIContext&) -> std::unique_ptr<QWidget> {
                AmbrelProtocol::FileDiff diff;
                diff.path = planted;
                // An ordinary one-line change, so that only the path can supply the planted text.
                diff.patch = "@@ -1 +1 @@\n-a\n+b\n";
                return std::make_unique<PatchView>(diff);
            },
            true, true, true},
        {"sent message chip",
            [](UITest::FakeUIContext& context) -> std::unique_ptr<QWidget> {
                auto row = std::make_unique<UserMessageRowView>(context, UserMessageRowView::Actions{[] {}, [] {}});
                // The message text is just "see"; the planted string sits in the third field, so a
                // match among the texts cannot come from the words of the message.
                AmbrelProtocol::TimelineBody::User message{"see", {}, {planted}};
                AmbrelProtocol::TimelineItem item{"i1", 1, std::nullopt, context.now, {message}};
                row->render(UserMessageRowViewModel::make(item, message, true, true, context.now));
                return row;
            },
            true, false, false},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        UITest::FakeUIContext context;
        // The view is declared after the context and so is destroyed before it, which matters
        // because views are built with a reference to the context.
        auto view = entry.make(context);
        view->resize(600, 400);
        view->show();
        const Shown shown = shownBy(*view);
        // Looks for the form inside a longer string, since a view may put other words around a
        // name.
        const auto holds = [](const QStringList& texts) {
            return std::any_of(texts.begin(), texts.end(), [](const QString& text) { return text.contains(visible); });
        };
        // The flags work one way: true demands a match, false demands nothing and does not forbid
        // one.
        if (entry.inText) {
            EXPECT_TRUE(holds(shown.texts)) << shown.texts.join(" | ").toStdString();
        }
        if (entry.inToolTip) {
            EXPECT_TRUE(holds(shown.toolTips)) << shown.toolTips.join(" | ").toStdString();
        }
        if (entry.inName) {
            EXPECT_TRUE(holds(shown.accessibleNames)) << shown.accessibleNames.join(" | ").toStdString();
        }

        UITest::saveArtifact(UITest::grab(*view), std::string("outside-text-") + entry.name);
    }
}

// A round trip: whatever plainToolTip does to a text, shownToolTip must give the typed text back.
// "a &lt; b" must keep its entity and not turn into "a < b", and leading blanks and an empty
// string must survive as well.
TEST(OutsideTextViews, ToolTipsShowAsTyped)
{
    const QString texts[] = {
        QStringLiteral("plain name"),
        QStringLiteral("<h2>Big</h2><img src=\"/some/local.png\">"),
        QStringLiteral("https://evil.example/<h2>https://docs.python.org/3/</h2>"),
        QStringLiteral("a &lt; b"),
        QStringLiteral("  <b>after blanks</b>"),
        QString(),
    };
    for (const auto& text : texts)
        EXPECT_EQ(shownToolTip(plainToolTip(text)), text) << text.toStdString();
    // The round trip alone would also pass if plain text were escaped. This adds that such text is
    // handed on unchanged.
    EXPECT_EQ(plainToolTip(QStringLiteral("plain name")), QStringLiteral("plain name"));
}

TEST(OutsideTextViews, MessageRowsHaveShortNamesAndKeepTheirLines)
{
    UITest::FakeUIContext context;
    UserMessageRowView sent(context, {[] {}, [] {}});
    // The override must be spelled out, yet the line feeds must stay, because a message body has
    // room for several lines. The accessible name takes only the first line.
    AmbrelProtocol::TimelineBody::User message{"@invoice\u202Efdp.exe and\n@two\nlines.txt", {}, {}};
    AmbrelProtocol::TimelineItem item{"i1", 1, std::nullopt, context.now, {message}};
    sent.render(UserMessageRowViewModel::make(item, message, true, true, context.now));
    EXPECT_EQ(UITest::child<QLabel>(sent, "messageText")->text(),
        "@invoice\\u202Efdp.exe and\n@two\nlines.txt");
    EXPECT_EQ(sent.accessibleName(), "You: @invoice\\u202Efdp.exe and");

    // A streamed reply keeps one name from its first words on.
    AgentReplyRowView reply(context, "claude");
    // These 44 characters are already longer than the name may be: 40 are kept, up to the "t" of
    // "today", and an ellipsis follows.
    std::string text = "Here is what I found in the repository today";
    reply.setText(text);
    const QString name = reply.accessibleName();
    EXPECT_EQ(name, QString::fromUtf8("Reply: Here is what I found in the repository t\u2026"));
    for (int chunk = 0; chunk < 5; ++chunk) {
        // setText gets the whole reply so far, not just the new piece. The additions lie behind
        // the cut, so the name must not move.
        text += "\n\nMore text " + std::to_string(chunk);
        reply.setText(text);
        EXPECT_EQ(reply.accessibleName(), name);
    }
}

TEST(OutsideTextViews, TheWorksWithLineReadsAsText)
{
    UITest::FakeUIContext context;
    WelcomeView welcome(context);
    welcome.resize(1000, 700);
    welcome.show();
    QApplication::processEvents();
    QWidget* line = nullptr;
    // The line is found by the start of its accessible name; if several matched, the last would be
    // taken.
    for (QWidget* widget : welcome.findChildren<QWidget*>())
        if (widget->accessibleName().startsWith("Works with"))
            line = widget;
    ASSERT_NE(line, nullptr);
    // The role decides how assistive tools present the line, so a bare widget with a name is not
    // enough here.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(line);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::StaticText);
}
