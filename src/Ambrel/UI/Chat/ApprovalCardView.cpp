/*
 * Renders a permission request as a card that is rebuilt whenever its model changes. render
 * empties the column, then adds the title, the optional subject and explanation, the patches and
 * whatever decisionArea returns: an outcome label, or the buttons made by optionButton. A click
 * only passes the option's id to onChoose_; the card looks the same until render is called with a
 * different model.
 */
#include "Ambrel/UI/Chat/ApprovalCardView.hpp"

#include "Ambrel/UI/Chat/PatchView.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

// A label with a symbol before it, in one colour.
QWidget* approvalLabel(const std::string& symbol, const QString& text, const AdaptiveColor& ink, qreal points,
    QFont::Weight weight, const char* name)
{
    auto* row = new QWidget;
    row->setObjectName(name);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* icon = new QLabel;
    setSymbolPixmap(*icon, symbol, ink, static_cast<int>(points));
    markDecorative(icon);
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto* label = new WrapLabel(text);
    label->setFont(Theme::get().font(points, weight));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setInk(*label, ink);
    layout->addWidget(label, 1);
    row->setAccessibleName(text);
    return row;
}

// Text in a faded colour, following the appearance.
void followInk(QWidget& widget, const AdaptiveColor& ink, qreal opacity)
{
    // The colour is captured by value because the lambda runs again long after the caller's
    // reference may be gone. The widget is captured by reference, which holds because it is also
    // the connection's context: destroying it ends the connection.
    auto apply = [&widget, ink, opacity] {
        // Starts from the widget's current palette, so that the other roles keep their colours.
        QPalette palette = widget.palette();
        palette.setColor(QPalette::WindowText, Theme::get().color(ink, opacity));
        widget.setPalette(palette);
    };
    apply();
    QObject::connect(&Theme::get(), &Theme::appearanceChanged, &widget, apply);
}

// The button's colours follow the appearance.
void paintButton(QPushButton& button, const AdaptiveColor& face, const AdaptiveColor& text)
{
    // Works as followInk does, with copied colours and the button as the connection's context, but
    // sets the face and its text together so that they change in step.
    auto apply = [&button, face, text] {
        QPalette palette = button.palette();
        palette.setColor(QPalette::Button, Theme::get().color(face));
        palette.setColor(QPalette::ButtonText, Theme::get().color(text));
        button.setPalette(palette);
    };
    apply();
    QObject::connect(&Theme::get(), &Theme::appearanceChanged, &button, apply);
}

} // namespace

ApprovalCardView::ApprovalCardView(std::function<void(const std::string&)> onChoose, QWidget* parent)
    : CardFrame(14, Palette::warningBackground, Palette::warningBorder, parent)
    , onChoose_(std::move(onChoose))
    , column_(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("approvalCard"));
    column_->setContentsMargins(14, 14, 14, 14);
    column_->setSpacing(10);
}

void ApprovalCardView::render(const Model& model)
{
    // shown_ is empty at first and equals no model, so the first render always goes through.
    // Later, an equal model leaves the widgets alone, and with them the keyboard focus and any
    // selected text.
    if (shown_ == model)
        return;
    shown_ = model;
    // The column holds widgets only, and deleting each one takes its inner layout and labels with
    // it.
    while (auto* item = column_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    setAccessibleName(QString::fromStdString(model.title));
    column_->addWidget(approvalLabel("shield.lefthalf.filled", QString::fromStdString(model.title), Palette::warning, 14, QFont::DemiBold,
        "approvalTitle"));
    // An absent subject adds no box at all, so no empty frame shows; the explanation is treated
    // the same way.
    if (model.subject) {
        auto* box = new CardFrame(8, Palette::background, std::nullopt);
        auto* layout = new QVBoxLayout(box);
        layout->setContentsMargins(10, 10, 10, 10);
        auto* subject = new WrapLabel(shownLines(*model.subject));
        subject->setObjectName(QStringLiteral("approvalSubject"));
        subject->setFont(Theme::get().mono(13));
        subject->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(subject);
        column_->addWidget(box);
    }
    if (model.explanation) {
        auto* explanation = new WrapLabel(shownLines(*model.explanation));
        explanation->setObjectName(QStringLiteral("approvalExplanation"));
        explanation->setFont(Theme::get().font(12.5));
        followInk(*explanation, Palette::warning, 0.85);
        column_->addWidget(explanation);
    }
    for (const auto& diff : model.diffs)
        column_->addWidget(new PatchView(diff));
    // Rebuilt with the rest, so a decision that arrives later replaces the buttons with its
    // outcome.
    column_->addWidget(decisionArea(model));
}

QWidget* ApprovalCardView::decisionArea(const Model& model)
{
    // Resolved and Cancelled return their label at once; only Pending goes on to the buttons
    // below. The widget returned has no parent until render adds it to the column.
    switch (model.decision) {
    case Model::Decision::Resolved:
        return approvalLabel(model.allowed ? "checkmark.circle" : "xmark.circle", QString::fromStdString(model.outcome),
            model.allowed ? Palette::success : Palette::danger, 13, QFont::Normal, "approvalOutcome");
    case Model::Decision::Cancelled: {
        auto* label = plainLabel(QString::fromStdString(model.outcome), 13);
        label->setObjectName(QStringLiteral("approvalOutcome"));
        setInk(*label, Palette::secondary);
        return label;
    }
    case Model::Decision::Pending:
        break;
    }
    auto* area = new QWidget;
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // The primary option and the others do not depend on each other. With neither, the area is an
    // empty widget, so render still has something to add.
    if (model.primary)
        layout->addWidget(optionButton(*model.primary, true));
    if (!model.others.empty()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        // An equal stretch of 1 shares the row's width evenly, as far as the texts allow.
        for (const auto& button : model.others)
            row->addWidget(optionButton(button, false), 1);
        layout->addLayout(row);
    }
    return area;
}

QWidget* ApprovalCardView::optionButton(const Model::Button& button, bool primary)
{
    auto* push = new QPushButton(plainActionText(button.name));
    // Options other than the primary are told apart by id: an id of "deny" gives
    // "approvalOption-deny".
    push->setObjectName(primary ? QStringLiteral("approvalPrimary") : "approvalOption-" + QString::fromStdString(button.id));
    push->setAccessibleName(QString::fromStdString(button.name));
    push->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (primary) {
        push->setDefault(true);
        // The hint is read before the font below is set, so the minimum is the button's height in
        // its initial font plus 12: a hint of 24 gives 36.
        push->setMinimumHeight(push->sizeHint().height() + 12);
        push->setFont(Theme::get().font(13, QFont::DemiBold));
        paintButton(*push, Palette::ink, Palette::background);
    } else {
        // Danger changes only the text's colour; the face is the same for all the options that are
        // not primary.
        paintButton(*push, Palette::background, button.danger ? Palette::danger : Palette::ink);
    }
    // The id is copied because button refers into the model given to render, which need not
    // outlive that call.
    connect(push, &QPushButton::clicked, this, [this, id = button.id] { onChoose_(id); });
    return push;
}

} // namespace Ambrel::UI
