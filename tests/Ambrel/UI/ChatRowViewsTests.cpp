/*
 * Builds the approval card, the user message row, the attachment thumbnails and the agent reply
 * row directly, without a chat screen around them. The card and the user row are rendered from
 * view models made out of protocol values, and the tests then find child widgets by object name
 * and check their text, colours, geometry and clicks. The appearance is shared through
 * Theme::get(), so the colour test, which starts from light, has to put it back before it ends.
 */
#include "Ambrel/UI/Chat/ActionIcon.hpp"
#include "Ambrel/UI/Chat/AgentReplyRowView.hpp"
#include "Ambrel/UI/Chat/ApprovalCardView.hpp"
#include "Ambrel/UI/Chat/AttachmentThumbs.hpp"
#include "Ambrel/UI/Chat/UserMessageRowView.hpp"
#include "Ambrel/UI/Kit/MarkdownView.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "WidgetTestSupport.hpp"

#include <QApplication>
#include <QBuffer>
#include <QEnterEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace Ambrel::UI;
using AmbrelProtocol::ApprovalOption;
using AmbrelProtocol::DecisionState;
using Kind = AmbrelProtocol::ApprovalOptionKind;

namespace {

// Reject stands first in the options on purpose: the card has to pick its primary button by the
// option's kind, since taking the first entry would make it "Reject". With the default state the
// card offers its buttons; a Resolved state turns the same request into a decided one.
AmbrelProtocol::ApprovalItem runTests(DecisionState state = {})
{
    AmbrelProtocol::ApprovalItem item;
    item.approvalId = "ap1";
    item.title = "Run the tests";
    item.subject = "make check";
    item.options = {{"r", "Reject", Kind::RejectOnce}, {"a", "Allow", Kind::AllowOnce},
        {"al", "Always", Kind::AllowAlways}};
    item.state = std::move(state);
    return item;
}

// Comparing plain red, green and blue leaves out alpha and the colour spec, which QColor's own
// equality also looks at, and lets gtest print the numbers on a failure.
std::tuple<int, int, int> rgb(const QColor& color) { return {color.red(), color.green(), color.blue()}; }

} // namespace

TEST(ApprovalCardView, PrimaryAllowIsFullWidthAndRejectIsDanger)
{
    std::vector<std::string> chosen;
    ApprovalCardView card([&](const std::string& id) { chosen.push_back(id); });
    card.render(ApprovalCardViewModel::make(runTests()));
    // The height comes from the size hint, so it has to be asked for after render has put the
    // options in.
    card.resize(600, card.sizeHint().height());
    card.show();
    QApplication::processEvents();

    auto* primary = UITest::child<QPushButton>(card, "approvalPrimary");
    auto* reject = UITest::child<QPushButton>(card, "approvalOption-r");
    auto* always = UITest::child<QPushButton>(card, "approvalOption-al");
    ASSERT_TRUE(primary && reject && always);
    EXPECT_EQ(primary->text(), "Allow");
    // At a card width of 600 the button must be 572 wide; the 28 is the room left at its two sides
    // together.
    EXPECT_EQ(primary->width(), card.width() - 28);
    EXPECT_LT(reject->x(), always->x());
    EXPECT_EQ(reject->y(), always->y());
    EXPECT_GT(reject->y(), primary->y());
    // These literals are the light appearance's colours, so the test relies on no earlier test
    // having left the theme dark.
    EXPECT_EQ(rgb(reject->palette().color(QPalette::ButtonText)), std::make_tuple(217, 59, 59));
    EXPECT_EQ(rgb(always->palette().color(QPalette::ButtonText)), std::make_tuple(32, 32, 30));
    // Prominent: the face is the ink itself.
    EXPECT_EQ(rgb(primary->palette().color(QPalette::Button)), std::make_tuple(32, 32, 30));

    // The card is not rendered again after the switch. The same button objects are read, so they
    // must take the new colours while they live.
    Theme::get().setChoice(AppearanceChoice::Dark);
    EXPECT_EQ(rgb(reject->palette().color(QPalette::ButtonText)), std::make_tuple(255, 107, 107));
    UITest::saveArtifact(UITest::grab(card), "approval-card-dark");
    Theme::get().setChoice(AppearanceChoice::Light);
    UITest::saveArtifact(UITest::grab(card), "approval-card");

    // The card reports every click with the option's id and neither disables itself nor drops
    // repeats, so the second click on Allow gives a second "a". Locking the card after the first
    // choice would break this.
    QTest::mouseClick(primary, Qt::LeftButton);
    QTest::mouseClick(primary, Qt::LeftButton);
    QTest::mouseClick(reject, Qt::LeftButton);
    EXPECT_EQ(chosen, (std::vector<std::string>{"a", "a", "r"}));
}

TEST(ApprovalCardView, ResolvedShowsWhoDecided)
{
    ApprovalCardView card([](const std::string&) {});
    // The item still carries its three options, so it is the resolved state alone that must keep
    // the buttons away. The outcome's name joins the first and last values, "Allow" and "Phone".
    card.render(ApprovalCardViewModel::make(runTests({DecisionState::Resolved{"Allow", true, "Phone"}})));
    EXPECT_EQ(card.findChild<QPushButton*>(), nullptr);
    auto* outcome = UITest::child<QWidget>(card, "approvalOutcome");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->accessibleName(), "Allow · Phone");
}

TEST(UserMessageRowView, PendingMessageOffersOnlyTimeAndCopy)
{
    UITest::FakeUIContext context;
    int rewinds = 0;
    UserMessageRowView row(context, {[&] { ++rewinds; }, [] {}});
    AmbrelProtocol::TimelineBody::User message{"Fix the build", {}, {}};
    AmbrelProtocol::TimelineItem pending{"pending-1", 1, std::nullopt, context.now, {message}};
    // Both renders pass the same flags and time, so what takes the edit and rewind actions away
    // has to come from the item itself. Its date equals the current time, an age of zero, which
    // reads "Just now".
    row.render(UserMessageRowViewModel::make(pending, message, true, true, context.now));

    auto buttons = UITest::child<QWidget>(row, "messageActions")->findChildren<ActionIcon*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->toolTip(), "Copy");
    EXPECT_EQ(UITest::child<QLabel>(row, "messageTime")->text(), "Just now");
    auto* menu = row.makeContextMenu();
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "Copy");

    AmbrelProtocol::TimelineItem sent{"m1", 2, std::nullopt, context.now, {message}};
    // The same row is rendered a second time, as when a pending message has been sent, so the row
    // must be able to gain actions after its first render.
    row.render(UserMessageRowViewModel::make(sent, message, true, true, context.now));
    QStringList menuTexts;
    for (auto* action : row.makeContextMenu()->actions())
        menuTexts << action->text();
    EXPECT_EQ(menuTexts, (QStringList{"Edit message", "Rewind to before this message", "Copy"}));
    QTest::mouseClick(UITest::child<ActionIcon>(row, "rewindMessage"), Qt::LeftButton);
    EXPECT_EQ(rewinds, 1);
    row.resize(700, row.sizeHint().height());
    UITest::saveArtifact(UITest::grab(row), "user-message-row");
}

TEST(AttachmentThumbs, DecodesOnlyRealImagesToAFilledSquare)
{
    // A 40 by 10 source tells filling from fitting. Fitted into 52 it would come out 52 by 13; to
    // fill the square it has to be scaled by 5.2 to 208 by 52 and cut to 52 wide.
    QImage wide(40, 10, QImage::Format_RGB32);
    wide.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    wide.save(&buffer, "PNG");

    auto square = AttachmentThumbs::decodeThumbnail(png.toBase64().toStdString(), 52);
    EXPECT_EQ(square.size(), QSize(52, 52));
    // Two ways to fail, both giving a null image: text that is not base64, and valid base64 whose
    // bytes are no image.
    EXPECT_TRUE(AttachmentThumbs::decodeThumbnail("not base64 !!", 52).isNull());
    EXPECT_TRUE(AttachmentThumbs::decodeThumbnail(QByteArray("text").toBase64().toStdString(), 52).isNull());
}

// The copy button keeps its place but shows only with the pointer over the reply or its focus.
TEST(AgentReplyRowView, TheCopyButtonShowsOnlyWithThePointerOrTheFocus)
{
    UITest::FakeUIContext context;
    AgentReplyRowView reply(context, "claude");
    reply.setText("Done.");
    reply.show();
    QApplication::processEvents();
    auto* copy = UITest::child<ActionIcon>(reply, "copyReply");
    // Whatever the platform sent at the show: the pointer away, the focus elsewhere.
    QEvent leave(QEvent::Leave);
    // sendEvent delivers at once and takes no ownership, so one event on the stack can be sent
    // again further down.
    QApplication::sendEvent(&reply, &leave);
    copy->clearFocus();
    QApplication::processEvents();
    // Veiled is a state of its own beside Qt's visibility. Hiding the button instead would take it
    // out of the focus chain and fail the next check.
    EXPECT_TRUE(copy->isVeiled());
    EXPECT_TRUE(copy->isVisible()) << "still there for assistive tools and the keys";
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    // The event goes to the reply and not to the button, since the pointer counts anywhere over
    // the row.
    QApplication::sendEvent(&reply, &enter);
    EXPECT_FALSE(copy->isVeiled());
    QApplication::sendEvent(&reply, &leave);
    EXPECT_TRUE(copy->isVeiled());
}

TEST(AgentReplyRowView, TheCardPadsTheTextAndCopyButtonBy18AndNoMore)
{
    UITest::FakeUIContext context;
    for (const std::string text : {"Done.", "A longer reply that wraps onto a few lines at this width, with **bold** text "
                                            "and a list:\n\n- one\n- two"}) {
        SCOPED_TRACE(text);
        AgentReplyRowView reply(context, "claude");
        reply.setText(text);
        const int width = 520;
        // The height is the one the row asks for at 520. Were that too large, the slack would show
        // up in the checks below.
        reply.resize(width, reply.heightForWidth(width));
        reply.show();
        QApplication::processEvents();
        auto* card = UITest::child<QWidget>(reply, "replyCard");
        auto* markdown = UITest::child<MarkdownView>(reply, "replyText");
        auto* copy = UITest::child<ActionIcon>(reply, "copyReply");
        EXPECT_EQ(markdown->y(), 18);
        EXPECT_EQ(markdown->height(), markdown->heightForWidth(markdown->width()));
        // QRect::bottom() is the last row inside the rectangle, hence the 1 before the gap of 6. A
        // text at 18 that is 20 high ends at 37, so the button starts at 44.
        EXPECT_EQ(copy->y(), markdown->geometry().bottom() + 1 + 6);
        // The same correction from below: a button from 44 that is 18 high ends at 61, and in a
        // card 80 high that leaves 80 - 61 - 1 = 18.
        EXPECT_EQ(card->height() - copy->geometry().bottom() - 1, 18);
        EXPECT_EQ(reply.height(), card->height());
    }
}
