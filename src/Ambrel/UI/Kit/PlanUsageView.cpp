/*
 * Renders a plan usage model as a column of sections, each with a header, a card per limit and an
 * optional note. PlanUsageView::render passes the sections to rows keyed by id; each PlanSection
 * fills its header and passes its limits to keyed rows of its own, whose LimitCards set their
 * labels and bar. Widgets are built once in constructors, and the render methods only update them,
 * so they can be called repeatedly.
 */
#include "Ambrel/UI/Kit/PlanUsageView.hpp"

#include "Ambrel/UI/Kit/CardFrame.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/KeyedRows.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/UsageBar.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"
#include "Ambrel/UIModels/Kit/PlanUsageViewModel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

constexpr int planSpacing = 14;
constexpr int sectionSpacing = 10;
constexpr int planHeaderSpacing = 6;
constexpr int limitCardSpacing = 5;
constexpr int limitCardPadding = 18;
constexpr qreal limitCardRadius = 12;
constexpr qreal limitBarHeight = 7;
constexpr int percentMinimumWidth = 36;

QLabel* usageLabel(const char* name, qreal points, const AdaptiveColor& ink, QFont::Weight weight = QFont::Normal)
{
    auto* label = new QLabel;
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::get().font(points, weight));
    setInk(*label, ink);
    return label;
}

// Shows the text, or hides the label without one.
void showOptional(QLabel& label, const std::optional<std::string>& text)
{
    label.setVisible(text.has_value());
    auto shown = QString::fromStdString(text.value_or(""));
    // A missing text also clears the label, so no old value lingers while it is hidden; an
    // unchanged text is not set again.
    if (label.text() != shown)
        label.setText(shown);
}

class LimitCard : public CardFrame {
public:
    using Model = PlanUsageViewModel::Limit;

    LimitCard()
        : CardFrame(limitCardRadius, Palette::surface, Palette::border)
    {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(limitCardPadding, limitCardPadding, limitCardPadding, limitCardPadding);
        column->setSpacing(limitCardSpacing);
        auto* line = new QHBoxLayout;
        line->addWidget(label_);
        line->addStretch();
        line->addWidget(reset_);
        // Keeps short percentages in a column of equal width, so the reset texts beside them line
        // up from card to card; a wider text can still take more room.
        percent_->setMinimumWidth(percentMinimumWidth);
        percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        line->addWidget(percent_);
        // The labels were created without a parent. Joining the line to the card's column makes
        // the card their parent, and so their owner.
        column->addLayout(line);
        bar_->setObjectName("bar");
        column->addWidget(bar_);
        column->addWidget(detail_);
    }

    void render(const Model& model)
    {
        // The name follows the model on each render: the id "weekly" gives "limit-weekly".
        setObjectName(QString::fromStdString("limit-" + model.id));
        showOptional(*label_, model.label);
        showOptional(*reset_, model.resetText);
        showOptional(*percent_, model.percentText);
        showOptional(*detail_, model.detail);
        bar_->setFraction(model.fraction);
    }

private:
    QLabel* label_ = usageLabel("label", 13.5, Palette::ink);
    QLabel* reset_ = usageLabel("reset", 12.5, Palette::secondary);
    QLabel* percent_ = usageLabel("percent", 13.5, Palette::ink);
    UsageBar* bar_ = new UsageBar(limitBarHeight);
    // Built by a lambda because usageLabel makes a QLabel, while this has to be a WrapLabel.
    WrapLabel* detail_ = [] {
        auto* detail = new WrapLabel;
        detail->setObjectName("detail");
        detail->setFont(Theme::get().font(11));
        setInk(*detail, Palette::secondary);
        return detail;
    }();
};

class PlanSection : public QWidget {
public:
    using Model = PlanUsageViewModel::Section;

    PlanSection()
    {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(sectionSpacing);
        auto* header = new QHBoxLayout;
        header->setSpacing(planHeaderSpacing);
        header->addWidget(agent_);
        header->addWidget(plan_);
        header->addStretch();
        updated_->setFont(Theme::get().monoSmall());
        header->addWidget(updated_);
        column->addLayout(header);
        // Added before the rows are set up, so the column already holds the header at index 0 and
        // the note at index 1 when they are given position 1.
        column->addWidget(note_);
        // The cards go between the header and the note.
        limits_ = std::make_unique<KeyedRows<LimitCard>>(
            *column, [](const LimitCard::Model& limit) { return limit.id; },
            [](const LimitCard::Model&) { return new LimitCard; }, 1);
    }

    void render(const Model& model)
    {
        setObjectName(QString::fromStdString("plan-" + model.id));
        showOptional(*agent_, model.agentName);
        showOptional(*plan_, model.planText);
        showOptional(*updated_, model.updatedText);
        limits_->render(model.limits);
        showOptional(*note_, model.note);
    }

private:
    QLabel* agent_ = usageLabel("agent", 14, Palette::ink, QFont::DemiBold);
    QLabel* plan_ = usageLabel("plan", 14, Palette::secondary);
    QLabel* updated_ = usageLabel("updated", 11.5, Palette::secondary);
    WrapLabel* note_ = [] {
        auto* note = new WrapLabel;
        note->setObjectName("note");
        note->setFont(Theme::get().font(13));
        setInk(*note, Palette::secondary);
        return note;
    }();
    // Created in the constructor body because it needs the column made there. Being the last
    // member, it is destroyed first, while the section's child widgets still exist.
    std::unique_ptr<KeyedRows<LimitCard>> limits_;
};

} // namespace

// Holds the rows behind a nested type, so the class declaration need not name PlanSection, which
// is local to this source.
struct PlanUsageView::Sections {
    explicit Sections(QVBoxLayout& column)
        : rows(column, [](const PlanSection::Model& section) { return section.id; })
    {
    }
    KeyedRows<PlanSection> rows;
};

PlanUsageView::PlanUsageView(QWidget* parent)
    : QWidget(parent)
{
    // The column starts empty; sections appear in it only through render.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(planSpacing);
    sections_ = std::make_unique<Sections>(*column);
}

// Defined here, where Sections is complete, because the unique_ptr must be able to delete it.
PlanUsageView::~PlanUsageView() = default;

void PlanUsageView::render(const PlanUsageViewModel& model) { sections_->rows.render(model.sections); }

} // namespace Ambrel::UI
