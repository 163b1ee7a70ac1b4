/*
 * Shows a run of steps as a clickable header with a panel that opens below it. Whether the panel
 * is open is not stored here but read from the shared ExpansionState under the group's id, so a
 * view built anew for the same id comes up in the same state. Both render and toggle build the
 * step rows from the remembered model when the group is open, then bring the header's checked
 * state, chevron and accessible name in line with it.
 */
#include "Ambrel/UI/Chat/WorkGroupView.hpp"

#include "Ambrel/UI/Chat/Disclosure.hpp"
#include "Ambrel/UI/Chat/ThoughtStepRowView.hpp"
#include "Ambrel/UI/Kit/CardFrame.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UIModels/Chat/ExpansionState.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

// A one-pixel line across the panel.
class Divider : public QWidget {
public:
    Divider()
    {
        setFixedHeight(1);
        setObjectName(QStringLiteral("workStepDivider"));
        markDecorative(this);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Theme::get().color(Palette::border)); }
};

// The header shows only its content, and a focus frame when it has keyboard focus: no bevel,
// even while checked. Drawn here rather than by a style sheet, which would cost every group
// built while scrolling a long conversation.
class HeaderButton : public QPushButton {
public:
    // The size its owner gives it from its content; the bevel it does not draw adds nothing.
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSizeHint() const override { return minimumSize(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Nothing else is painted here: the title, triangle and chevron are child widgets that
        // draw themselves.
        if (!hasFocus())
            return;
        QStylePainter painter(this);
        QStyleOptionFocusRect option;
        option.initFrom(this);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
    }
};

} // namespace

WorkGroupView::WorkGroupView(UIContext& context, ExpansionState& expansion, std::string id,
    WorkStepRowView::Preview onPreview, QWidget* parent)
    : QWidget(parent)
    , context_(context)
    , expansion_(expansion)
    , id_(std::move(id))
    , onPreview_(std::move(onPreview))
{
    setObjectName(QStringLiteral("workGroup"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    header_ = new HeaderButton;
    header_->setObjectName(QStringLiteral("workGroupHeader"));
    header_->setFlat(true);
    header_->setCheckable(true);
    header_->setCursor(Qt::PointingHandCursor);
    header_->setAccessibleDescription(tr(Model::hint));
    auto* line = new QHBoxLayout(header_);
    line->setContentsMargins(0, 2, 0, 2);
    line->setSpacing(6);
    title_ = plainLabel({}, 14);
    title_->setObjectName(QStringLiteral("workGroupTitle"));
    setInk(*title_, Palette::secondary);
    line->addWidget(title_);
    failed_ = new QLabel;
    failed_->setObjectName(QStringLiteral("workGroupFailed"));
    setSymbolPixmap(*failed_, "exclamationmark.triangle.fill", Palette::danger, 11);
    markDecorative(failed_);
    line->addWidget(failed_);
    chevron_ = new DisclosureChevron;
    line->addWidget(chevron_);
    line->addStretch(1);
    // HeaderButton reports its minimum size as its size hint, so without this height the column
    // would have no measure of the content inside the button.
    header_->setMinimumHeight(line->sizeHint().height());
    column->addWidget(header_);

    panel_ = new CardFrame(12, Palette::background, Palette::border);
    panel_->setObjectName(QStringLiteral("workGroupPanel"));
    steps_ = new QVBoxLayout(panel_);
    steps_->setContentsMargins(0, 0, 0, 0);
    steps_->setSpacing(0);
    panel_->hide();
    column->addWidget(panel_);

    connect(header_, &QPushButton::clicked, this, &WorkGroupView::toggle);
}

bool WorkGroupView::isExpanded() const { return expansion_.isOpen(id_); }

void WorkGroupView::render(const Model& model)
{
    if (shown_ == model)
        return;
    shown_ = model;
    title_->setText(QString::fromStdString(model.title));
    failed_->setVisible(model.failed);
    // A closed group just remembers the model, which keeps updates cheap while collapsed; toggle
    // builds the rows from shown_ when the group is opened.
    if (isExpanded())
        renderSteps();
    panel_->setVisible(isExpanded());
    updateAccessibility();
}

void WorkGroupView::renderSteps()
{
    // The rows are rebuilt in full rather than matched to the old ones. What the user opened
    // inside them survives, because each row gets the same step id and looks its state up in
    // expansion_.
    while (auto* item = steps_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    bool first = true;
    // Dividers go between rows, not around them: three tool steps give two dividers.
    for (const auto& step : shown_->steps) {
        if (!first)
            steps_->addWidget(new Divider);
        first = false;
        switch (step.kind) {
        case Model::Step::Kind::Thought: {
            auto* thought = new ThoughtStepRowView(expansion_, step.id);
            thought->setText(step.text);
            steps_->addWidget(thought);
            break;
        }
        case Model::Step::Kind::Tool: {
            auto* row = new WorkStepRowView(context_, expansion_, step.id, onPreview_);
            // A step of kind Tool must carry its tool model, which is read here without a check.
            row->render(*step.tool);
            steps_->addWidget(row);
            break;
        }
        case Model::Step::Kind::Other:
            break;
        }
    }
}

void WorkGroupView::toggle()
{
    const bool expanded = !isExpanded();
    // Stored first, because updateAccessibility reads the state back through isExpanded.
    expansion_.setOpen(id_, expanded);
    // Rows kept from an earlier opening may be out of date, since render skips them while closed,
    // so each opening builds them again. Closing leaves them in the panel.
    if (expanded && shown_)
        renderSteps();
    setRevealed(*panel_, expanded);
    updateAccessibility();
}

void WorkGroupView::updateAccessibility()
{
    const bool expanded = isExpanded();
    // A click has already flipped the checkable button by itself; setting it from the stored state
    // keeps the two from drifting apart.
    header_->setChecked(expanded);
    chevron_->setOpen(expanded);
    const QString state = expanded ? tr("Expanded") : tr("Collapsed");
    // Uses the text of the title label, so render must set the title before it calls this.
    header_->setAccessibleName(title_->text() + ", " + state);
}

} // namespace Ambrel::UI
