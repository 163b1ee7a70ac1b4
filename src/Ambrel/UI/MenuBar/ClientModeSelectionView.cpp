/*
 * Shows the modes as cards and sends the chosen one to the app model. The constructor builds the
 * widgets from a first view model, then watches the mirror for a switch under way and for the last
 * error. A click on a card or news from the mirror changes a member and calls refresh(), which
 * makes a new view model that render() copies into the widgets. Applying posts the choice and
 * returns at once; its progress or failure comes back through the watch. The same view serves the
 * first run and, inside the sheet, a later change.
 */
#include "Ambrel/UI/MenuBar/ClientModeSelectionView.hpp"

#include "Ambrel/UI/Kit/DesignBackdrop.hpp"
#include "Ambrel/UI/Kit/DesignIcon.hpp"
#include "Ambrel/UI/Kit/DesignInfo.hpp"
#include "Ambrel/UI/Kit/DesignPrimaryButton.hpp"
#include "Ambrel/UI/Kit/HeightForWidth.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/Sheet.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedLayout>
#include <QVBoxLayout>


namespace Ambrel::UI {

namespace {
// The widest the column gets. Less the margin of 28 on both sides, the cards have at most 564.
constexpr int contentWidth = 620;
constexpr int columnMargin = 28;
constexpr qreal rowRadius = 18;
constexpr int rowPadding = 18;
constexpr QSize modeSheetSize{620, 560};

// The chosen mark at the row's end: a filled ring, or an empty one.
class ChoiceMark : public QWidget {
public:
    ChoiceMark()
    {
        // paintEvent() counts its insets from this size, so a new size needs new insets.
        setFixedSize(19, 19);
        markDecorative(this);
    }
    void setChosen(bool chosen)
    {
        chosen_ = chosen;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor ink = Theme::get().color(chosen_ ? Palette::accent : Palette::secondary);
        painter.setPen(QPen(ink, 1.5));
        // Inset by 1, the ring is 17 wide. Its pen of 1.5 reaches 0.75 beyond that, which still
        // lies inside the widget, so nothing is clipped.
        painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        if (!chosen_)
            return;
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        // The inner disc is 19 - 10 = 9 wide, which leaves a gap between it and the ring.
        painter.drawEllipse(QRectF(rect()).adjusted(5, 5, -5, -5));
    }

private:
    bool chosen_ = false;
};

} // namespace

// One mode as a button: its icon, title, texts and the chosen mark, on a rounded card that
// the choice fills and outlines. Read as its title, with "Selected" or "Not selected".
class ModeOptionRow : public QPushButton {
public:
    explicit ModeOptionRow(const ClientModeSelectionViewModel::Option& option)
        : mode_(option.mode)
    {
        setObjectName(QString::fromStdString("modeRow-" + Host::toWire(option.mode)));
        // The button has no text of its own, since the title is a child label, so a screen reader
        // needs the name set here.
        setAccessibleName(QString::fromStdString(option.title));
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(rowPadding, rowPadding, rowPadding, rowPadding);
        row->setSpacing(14);
        row->addWidget(new DesignIcon(option.symbol, Palette::accent), 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(5);
        auto* titleRow = new QHBoxLayout;
        titleRow->setSpacing(8);
        titleRow->addWidget(plainLabel(QString::fromStdString(option.title), 16, QFont::DemiBold));
        // The badge for the option marked as current, which need not be the chosen one. render()
        // shows or hides it.
        current_ = plainLabel(QStringLiteral("Current"), 11);
        setInk(*current_, Palette::secondary);
        titleRow->addWidget(current_);
        titleRow->addStretch();
        texts->addLayout(titleRow);
        auto* subtitle = plainLabel(QString::fromStdString(option.subtitle), 12, QFont::Medium);
        setInk(*subtitle, Palette::secondary);
        texts->addWidget(subtitle);
        texts->addSpacing(3);
        auto* detail = new WrapLabel(QString::fromStdString(option.detail));
        detail->setFont(Theme::get().font(12));
        setInk(*detail, Palette::secondary);
        texts->addWidget(detail);
        row->addLayout(texts, 1);
        mark_ = new ChoiceMark;
        row->addWidget(mark_, 0, Qt::AlignTop);
        connect(&Theme::get(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
    }

    Host::ClientExecutionMode mode() const { return mode_; }

    // Takes over what can change after construction: the choice, the badge and the spoken state.
    // The texts and the icon stay as built.
    void render(const ClientModeSelectionViewModel::Option& option)
    {
        selected_ = option.selected;
        current_->setVisible(option.current);
        mark_->setChosen(option.selected);
        setAccessibleDescription(option.selected ? QStringLiteral("Selected") : QStringLiteral("Not selected"));
        update();
    }

    // A push button measures its own text and icon, and this one has neither. The sizes therefore
    // come from the layout, and the height follows the width because the detail text wraps.
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }
    bool hasHeightForWidth() const override { return layout()->hasHeightForWidth(); }
    int heightForWidth(int width) const override { return layout()->totalHeightForWidth(width); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto& theme = Theme::get();
        const qreal stroke = selected_ ? 2 : 1;
        QPainterPath shape;
        // A stroke is drawn centred on its path, so the path moves in by half the stroke: by 1 for
        // the chosen card's 2, by 0.5 for the others' 1. The whole outline then stays inside the
        // widget.
        shape.addRoundedRect(QRectF(rect()).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2), rowRadius,
            rowRadius);
        painter.fillPath(shape, theme.color(selected_ ? Palette::selection : Palette::surface));
        painter.setPen(QPen(theme.color(selected_ ? Palette::accent : Palette::border), stroke));
        painter.drawPath(shape);
        // The focus ring is separate from the choice, as a card can have the focus without being
        // chosen. It lies 4 inside with a radius of 18 - 4 = 14, so its corners run parallel to
        // the card's.
        if (hasFocus()) {
            painter.setPen(QPen(theme.color(Palette::accent, 0.5), 1));
            painter.drawRoundedRect(QRectF(rect()).adjusted(4, 4, -4, -4), rowRadius - 4, rowRadius - 4);
        }
    }

private:
    Host::ClientExecutionMode mode_;
    QLabel* current_;
    ChoiceMark* mark_;
    bool selected_ = false;
};

ClientModeSelectionView::ClientModeSelectionView(UIContext& context, Variant variant, QWidget* parent)
    : QWidget(parent)
    , context_(context)
    , variant_(variant)
{
    setObjectName(QStringLiteral("clientModeSelection"));
    // Read once, here. The watch below doesn't follow the stored mode, so it keeps this value for
    // the life of the view.
    stored_ = context_.mirror.state().mode.storedMode();
    // Without a stored mode nothing is chosen, and apply() does nothing until a card is clicked.
    selection_ = stored_;
    // This first model decides what gets built: the cards, the note and whether there is a Cancel
    // button. It assumes no switch and no error; the watch at the end brings the real values.
    const auto initial = ClientModeSelectionViewModel::make(
        variant_ == Variant::InitialSetup, stored_, selection_, false, std::nullopt);

    auto* outer = new QStackedLayout(this);
    // Both pages stay visible at once, one over the other, where the default mode would show just
    // the current one.
    outer->setStackingMode(QStackedLayout::StackAll);
    auto* scroll = new QScrollArea;
    // The options take the focus themselves.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    // The page follows the width of the viewport, so texts wrap on a narrow window. With the
    // horizontal bar off, there would be no way to reach anything wider.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* page = new QWidget;
    page->setAutoFillBackground(false);
    auto* centring = new QHBoxLayout(page);
    centring->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    content->setMaximumWidth(contentWidth);
    // Beyond its maximum width the column is centred by the layout: in a page 900 wide it keeps
    // 620, with 140 free on either side.
    centring->addWidget(content);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(columnMargin, columnMargin, columnMargin, columnMargin);
    column->setSpacing(20);

    auto* header = new QVBoxLayout;
    header->setSpacing(8);
    title_ = plainLabel(QString::fromStdString(initial.title), 24, QFont::DemiBold);
    header->addWidget(title_);
    subtitle_ = new WrapLabel(QString::fromStdString(initial.subtitle));
    subtitle_->setFont(Theme::get().font(13));
    setInk(*subtitle_, Palette::secondary);
    header->addWidget(subtitle_);
    column->addLayout(header);
    for (const auto& option : initial.options) {
        auto* row = new ModeOptionRow(option);
        // The mode is captured by value, because the view model it comes from ends with the
        // constructor. A click changes just the selection; nothing is sent before apply().
        connect(row, &QPushButton::clicked, this, [this, mode = option.mode] {
            selection_ = mode;
            refresh();
        });
        // The cards keep the order of the options, since render() pairs them with the model by
        // index.
        rows_.push_back(row);
        column->addWidget(row);
    }
    column->addWidget(new DesignInfo(QString::fromStdString(initial.note)));
    error_ = new WrapLabel;
    error_->setObjectName(QStringLiteral("modeError"));
    error_->setFont(Theme::get().font(11));
    setInk(*error_, Palette::danger);
    column->addWidget(error_);

    auto* buttons = new QHBoxLayout;
    // Without this button cancel_ stays null, which render() has to check, and the view adds no
    // Escape shortcut.
    if (initial.showsCancel) {
        cancel_ = new QPushButton(QStringLiteral("Cancel"));
        cancel_->setObjectName(QStringLiteral("modeCancel"));
        connect(cancel_, &QPushButton::clicked, this, &ClientModeSelectionView::dismissed);
        auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
        escape->setContext(Qt::WidgetWithChildrenShortcut);
        // Escape goes through the button because click() ignores a disabled one. The shortcut thus
        // does nothing while a switch has Cancel disabled.
        connect(escape, &QShortcut::activated, cancel_, &QPushButton::click);
        buttons->addWidget(cancel_);
    }
    buttons->addStretch();
    spinner_ = new QProgressBar;
    // An empty range makes the bar run as a busy indicator without a percentage.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(48, 6);
    spinner_->setAccessibleName(QStringLiteral("Restarting"));
    buttons->addWidget(spinner_);
    primary_ = new DesignPrimaryButton(QString::fromStdString(initial.primaryTitle));
    primary_->setObjectName(QStringLiteral("modePrimary"));
    connect(primary_, &QPushButton::clicked, this, &ClientModeSelectionView::apply);
    // Return is the main key and Enter the one on the number pad. The shortcut comes before the
    // focused card, so these keys apply the selection, while Space chooses the card.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, primary_, [this] {
            if (primary_->isEnabled())
                primary_->click();
        });
    }
    buttons->addWidget(primary_);
    column->addLayout(buttons);
    column->addStretch();
    keepHeightForWidth(*content);
    scroll->setWidget(page);

    outer->addWidget(scroll);
    auto* backdrop = new DesignBackdrop;
    outer->addWidget(backdrop);
    outer->setCurrentWidget(scroll);
    // The backdrop was added last and has to go behind the scroll area, or it would cover the
    // cards and take their clicks.
    backdrop->lower();

    // Comes last because refresh() writes to the title, the cards, the spinner and the buttons,
    // which must all exist by then.
    context_.mirror.watch({ModelField::SwitchingClientMode, ModelField::LastError}, this, [this](const ModelState& state) {
        switching_ = state.switchingClientMode;
        lastError_ = state.lastError;
        refresh();
    });
}

QDialog* ClientModeSelectionView::openSheet(UIContext& context, QWidget* parent)
{
    auto* sheet = new Sheet(parent);
    sheet->setObjectName(QStringLiteral("modeSheet"));
    sheet->setWindowTitle(QStringLiteral("Choose your mode"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setFixedSize(modeSheetSize);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new ClientModeSelectionView(context, Variant::Change);
    // The view is created without a parent; adding it to the layout gives it to the sheet, which
    // deletes it along with itself.
    layout->addWidget(view);
    connect(view, &ClientModeSelectionView::dismissed, sheet, &QDialog::reject);
    // Returns without waiting for the sheet to close. As the sheet deletes itself then, a caller
    // that keeps the returned pointer must not use it afterwards.
    sheet->open();
    return sheet;
}

void ClientModeSelectionView::refresh()
{
    render(ClientModeSelectionViewModel::make(
        variant_ == Variant::InitialSetup, stored_, selection_, switching_, lastError_));
}

void ClientModeSelectionView::render(const ClientModeSelectionViewModel& model)
{
    title_->setText(QString::fromStdString(model.title));
    subtitle_->setText(QString::fromStdString(model.subtitle));
    // Stops at the shorter of the two lists, so a model with fewer options than cards leaves the
    // remaining cards as they were.
    for (std::size_t index = 0; index < rows_.size() && index < model.options.size(); ++index)
        rows_[index]->render(model.options[index]);
    error_->setVisible(model.error.has_value());
    // Emptied when there is no error, so the hidden label keeps no old sentence.
    error_->setText(QString::fromStdString(model.error.value_or("")));
    spinner_->setVisible(model.switching);
    primary_->setText(QString::fromStdString(model.primaryTitle));
    primary_->setEnabled(model.primaryEnabled);
    // A switch under way disables everything; the primary button has its own rule on top.
    for (auto* row : rows_)
        row->setEnabled(!model.switching);
    if (cancel_)
        cancel_->setEnabled(!model.switching);
}

void ClientModeSelectionView::apply()
{
    if (!selection_)
        return;
    // The mode is copied into the action, so neither a later click nor the end of the view changes
    // what is sent.
    context_.actions.post(
        "switchClientMode", [mode = *selection_](App::AppModel& model) { model.switchClientMode(mode); });
}

} // namespace Ambrel::UI
