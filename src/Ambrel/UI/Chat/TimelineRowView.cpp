/*
 * Shows one timeline item as a single content widget whose class depends on the kind of the item's
 * body. render compares the new item with the last one: an equal item does nothing, the same id
 * and kind may be updated in place, and anything else replaces the widget through build. Updating
 * in place keeps the widget, and with it such state as a text selection where the widget allows
 * it. Several callbacks read item_ when clicked, so it is stored before any widget is updated or
 * built. updateInPlace and build must agree on the class used for each kind.
 */
#include "Ambrel/UI/Chat/TimelineRowView.hpp"

#include "Ambrel/UI/Chat/AgentReplyRowView.hpp"
#include "Ambrel/UI/Chat/ApprovalCardView.hpp"
#include "Ambrel/UI/Chat/ThoughtStepRowView.hpp"
#include "Ambrel/UI/Chat/TurnEndCardView.hpp"
#include "Ambrel/UI/Chat/UserMessageRowView.hpp"
#include "Ambrel/UI/Chat/WorkGroupView.hpp"
#include "Ambrel/UI/Kit/CardFrame.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UIModels/Chat/TimelineRowViewModel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <type_traits>

namespace Ambrel::UI {

using AmbrelProtocol::TimelineBody;
using AmbrelProtocol::TimelineItem;

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// A symbol and a wrapped text side by side.
QWidget* symbolLine(const std::string& symbol, const AdaptiveColor& tint, const std::string& value, QFont font,
    const AdaptiveColor& ink, bool struck = false)
{
    auto* line = new QWidget;
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* icon = new QLabel;
    // The symbol is one larger than the text, cut to a whole number: a 13.5 point font gives 14.5
    // and so 14.
    setSymbolPixmap(*icon, symbol, tint, static_cast<int>(font.pointSizeF() + 1));
    markDecorative(icon);
    // Kept at the top so the symbol stays beside the first line when the text wraps.
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto* label = new WrapLabel(text(value));
    font.setStrikeOut(struck);
    label->setFont(font);
    setInk(*label, ink);
    layout->addWidget(label, 1);
    line->setAccessibleName(text(value));
    return line;
}

// The index of the variant's active alternative; two items are of one kind when these are equal,
// whatever their contents.
std::size_t kindOf(const TimelineItem& item) { return item.body.value.index(); }

} // namespace

TimelineRowView::TimelineRowView(UIContext& context, ExpansionState& expansion, const TimelineRowActions& actions,
    QWidget* parent)
    : QWidget(parent)
    , context_(context)
    , expansion_(expansion)
    , actions_(actions)
    , column_(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("timelineRow"));
    column_->setContentsMargins(0, 0, 0, 0);
}

void TimelineRowView::render(const TimelineItem& item)
{
    // Before the first render there is no content, and item_ holds nothing worth comparing.
    if (content_ && item == item_)
        return;
    // Worked out before item_ is overwritten, since it compares the new item with the old one.
    const bool sameRow = content_ && item.id == item_.id && kindOf(item) == kindOf(item_);
    // Stored ahead of the update or build because callbacks such as rewind, edit and the diff
    // opener use the item held here, not the one they were built with.
    item_ = item;
    if (sameRow && updateInPlace(item))
        return;
    // On the first render this is null and the delete does nothing. Later, deleting the widget
    // also takes it out of the layout, so the row holds one content widget at a time.
    delete content_;
    content_ = build(item);
    column_->addWidget(content_);
}

// Returns whether the existing widget took the new item. It may be called only when the content
// was built for the same kind, because the casts below are unchecked.
bool TimelineRowView::updateInPlace(const TimelineItem& item)
{
    return std::visit(
        [&](const auto& body) {
            using Body = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<Body, TimelineBody::Agent>) {
                static_cast<AgentReplyRowView*>(content_)->setText(body.text);
                return true;
            } else if constexpr (std::is_same_v<Body, TimelineBody::Thought>) {
                static_cast<ThoughtStepRowView*>(content_)->setText(body.text);
                return true;
            } else if constexpr (std::is_same_v<Body, TimelineBody::User>) {
                // The model is made again in full, so the current time and the presence of the
                // rewind and edit actions are taken anew on each update.
                static_cast<UserMessageRowView*>(content_)->render(UserMessageRowViewModel::make(
                    item, body, static_cast<bool>(actions_.rewind), static_cast<bool>(actions_.edit), context_.now()));
                return true;
            } else if constexpr (std::is_same_v<Body, TimelineBody::Approval>) {
                static_cast<ApprovalCardView*>(content_)->render(ApprovalCardViewModel::make(body.item));
                return true;
            } else if constexpr (std::is_same_v<Body, TimelineBody::TurnEnd>) {
                static_cast<TurnEndCardView*>(content_)->render(TurnEndCardViewModel::make(body.item));
                return true;
            } else {
                // The other kinds have no update path here. They return false and are rebuilt when
                // their item changes.
                return false;
            }
        },
        item.body.value);
}

// The chain is resolved at compile time for each alternative of the body, and each branch returns
// a widget already filled from the item.
QWidget* TimelineRowView::build(const TimelineItem& item)
{
    return std::visit(
        [&](const auto& body) -> QWidget* {
            using Body = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<Body, TimelineBody::User>) {
                UserMessageRowView::Actions actions;
                // A callback is set only when the owner offers the action, matching the flags
                // passed to the view model. It passes item_ at the time of the click, so a message
                // updated in place is sent in its latest form.
                if (actions_.rewind)
                    actions.rewind = [this] { actions_.rewind(item_); };
                if (actions_.edit)
                    actions.edit = [this] { actions_.edit(item_); };
                auto* row = new UserMessageRowView(context_, std::move(actions));
                row->render(UserMessageRowViewModel::make(
                    item, body, static_cast<bool>(actions_.rewind), static_cast<bool>(actions_.edit), context_.now()));
                return row;
            } else if constexpr (std::is_same_v<Body, TimelineBody::Agent>) {
                auto* row = new AgentReplyRowView(context_, actions_.agentId);
                row->setText(body.text);
                return row;
            } else if constexpr (std::is_same_v<Body, TimelineBody::Thought>) {
                // The item's id is the key of the open state, so a rebuilt row finds the state of
                // the one before it.
                auto* row = new ThoughtStepRowView(expansion_, item.id);
                row->setText(body.text);
                return row;
            } else if constexpr (std::is_same_v<Body, TimelineBody::Tool>) {
                // A lone tool item is shown as a group of one. The prefix keeps its key in the
                // shared expansion store apart from plain item ids: item "7" uses "work-7".
                auto* group = new WorkGroupView(context_, expansion_, "work-" + item.id, actions_.preview);
                group->render(WorkGroupViewModel::make(std::span(&item, 1), false, std::nullopt, true, {}));
                return group;
            } else if constexpr (std::is_same_v<Body, TimelineBody::Plan>) {
                return planBox(body);
            } else if constexpr (std::is_same_v<Body, TimelineBody::Approval>) {
                // The approval id is fixed when the card is built; an update in place renders the
                // card but keeps this callback. The owner may leave respond unset, and a choice
                // then does nothing.
                auto* card = new ApprovalCardView([this, id = body.item.approvalId](const std::string& option) {
                    if (actions_.respond)
                        actions_.respond(id, option);
                });
                card->render(ApprovalCardViewModel::make(body.item));
                return card;
            } else if constexpr (std::is_same_v<Body, TimelineBody::Question>) {
                return questionBox(body.item);
            } else if constexpr (std::is_same_v<Body, TimelineBody::Files>) {
                return fileList(body);
            } else if constexpr (std::is_same_v<Body, TimelineBody::TurnEnd>) {
                auto* card = new TurnEndCardView([this] {
                    // The turn id is taken from the current item at the click, so it follows
                    // updates in place. The body's kind is checked first because item_ can hold
                    // any kind.
                    if (const auto* end = std::get_if<TimelineBody::TurnEnd>(&item_.body.value); end && actions_.openDiff)
                        actions_.openDiff(end->item.turnId);
                });
                card->render(TurnEndCardViewModel::make(body.item));
                return card;
            } else {
                // What remains is the notice. A new kind of body without a branch above would be
                // passed here too and fail to compile unless it converts to a notice.
                return noticeLine(body);
            }
        },
        item.body.value);
}

// Built whole for each changed plan: a heading, then one line for each step with its own symbol,
// tint and strike-out.
QWidget* TimelineRowView::planBox(const TimelineBody::Plan& plan)
{
    auto model = PlanBoxViewModel::make(plan.steps);
    auto* box = new CardFrame(12, Palette::surface, std::nullopt);
    box->setObjectName(QStringLiteral("planBox"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(5);
    auto* heading = plainLabel(tr("Plan"), 12.5, QFont::DemiBold);
    setInk(*heading, Palette::secondary);
    column->addWidget(heading);
    // The strike-out is set after the symbol's size is taken from the font, so struck and plain
    // steps have symbols of one size.
    for (const auto& step : model.steps)
        column->addWidget(symbolLine(step.symbol, step.tint, step.text, Theme::get().font(13.5), Palette::ink, step.struck));
    return box;
}

// Lists the options as buttons under the question. Since questions are rebuilt on change, the
// enabled state set here holds until a new item arrives.
QWidget* TimelineRowView::questionBox(const AmbrelProtocol::QuestionItem& question)
{
    auto model = QuestionBoxViewModel::make(question);
    auto* box = new CardFrame(12, Palette::card, Palette::cardBorder);
    box->setObjectName(QStringLiteral("questionBox"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(6);
    auto* heading = plainLabel(tr("Agent is asking"), 13, QFont::DemiBold);
    setInk(*heading, Palette::accent);
    column->addWidget(heading);
    auto* asked = new WrapLabel(text(model.question));
    asked->setFont(Theme::get().font(14));
    column->addWidget(asked);
    for (const auto& option : model.options) {
        auto* button = new QPushButton(plainActionText(option.name));
        button->setObjectName("questionOption-" + text(option.id));
        button->setAccessibleName(text(option.name));
        button->setEnabled(model.enabled);
        // Both ids are copied because the model is gone once this method returns. The answer
        // leaves through the same respond action as an approval, with the question's id in place
        // of the approval's.
        connect(button, &QPushButton::clicked, this, [this, questionId = model.questionId, optionId = option.id] {
            if (actions_.respond)
                actions_.respond(questionId, optionId);
        });
        column->addWidget(button, 0, Qt::AlignLeft);
    }
    return box;
}

QWidget* TimelineRowView::fileList(const TimelineBody::Files& files)
{
    auto model = FileListViewModel::make(files);
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("fileList"));
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    // The text is optional; without it the list of names stands alone.
    if (model.text)
        column->addWidget(new WrapLabel(text(*model.text)));
    auto* names = new WrapLabel(text(model.names));
    names->setObjectName(QStringLiteral("fileNames"));
    names->setFont(Theme::get().mono());
    column->addWidget(names);
    return list;
}

QWidget* TimelineRowView::noticeLine(const TimelineBody::Notice& notice)
{
    auto model = NoticeLineViewModel::make(notice);
    // One tint colours both the symbol and the words, unlike a plan step, whose text keeps the
    // normal ink.
    auto* line = symbolLine(model.symbol, model.tint, model.text, Theme::get().font(13), model.tint);
    line->setObjectName(QStringLiteral("noticeLine"));
    return line;
}

} // namespace Ambrel::UI
