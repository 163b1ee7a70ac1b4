/*
 * Draws a small ring gauge that opens a popover with the usage details when clicked. Each model
 * handed to `render` is kept in `shown_`, the one source for the tooltip, the painted arc and the
 * panel's row. The panel is built afresh on opening from `shown_`, and later renders refresh its
 * row while it stays open.
 */
#include "Ambrel/UI/Chat/ContextGauge.hpp"

#include "Ambrel/UI/Chat/PopoverFrame.hpp"
#include "Ambrel/UI/Kit/ContextUsageRow.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"

#include <QPainter>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {
constexpr int gaugeHitSize = 20;
constexpr qreal ringDiameter = 14;
constexpr qreal ringLineWidth = 2.2;
constexpr int gaugePanelPadding = 14;
// Qt counts angles in sixteenths of a degree, counter-clockwise from 3 o'clock.
constexpr int sixteenthsPerTurn = 360 * 16;
constexpr int twelveOClock = 90 * 16;
} // namespace

ContextGauge::ContextGauge(QWidget* parent)
    : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("contextGauge"));
    setFixedSize(gaugeHitSize, gaugeHitSize);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, &ContextGauge::togglePanel);
    connect(&Theme::get(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void ContextGauge::render(const ContextGaugeViewModel& model)
{
    shown_ = model;
    const QString tooltip = QString::fromStdString(model.tooltip);
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    // A closed panel needs no update, because `togglePanel` fills a new row from `shown_`.
    if (openPanel(panel_) && row_)
        row_->render(model.details);
    update();
}

void ContextGauge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Theme& theme = Theme::get();
    // Centres the ring in the larger hit area: (20 - 14) / 2 leaves 3 px on each side, which also
    // gives the focus circle room outside it.
    const QRectF ring((width() - ringDiameter) / 2, (height() - ringDiameter) / 2, ringDiameter, ringDiameter);
    QPen track(theme.color(Palette::border), ringLineWidth, Qt::SolidLine, Qt::FlatCap);
    painter.setPen(track);
    painter.drawEllipse(ring);
    const auto& ink = shown_.tone == ContextGaugeViewModel::Tone::Danger ? Palette::danger : Palette::secondary;
    QPen arc(theme.color(ink), ringLineWidth, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(arc);
    // Clockwise from the top.
    painter.drawArc(ring, twelveOClock, -qRound(shown_.arc * sixteenthsPerTurn));
    if (hasFocus()) {
        painter.setPen(QPen(theme.color(Palette::accent), 1));
        painter.setBrush(Qt::NoBrush);
        // The half-pixel inset keeps the 1 px line inside the widget, where its outer half would
        // otherwise be clipped.
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

void ContextGauge::togglePanel()
{
    if (openPanel(panel_)) {
        panel_->close();
        return;
    }
    // The padding is added on both sides, 260 + 2 * 14 = 288, so the row keeps its full `rowWidth`
    // inside the margins.
    panel_ = new PopoverFrame(this, rowWidth + 2 * gaugePanelPadding);
    panel_->setObjectName(QStringLiteral("contextPanel"));
    panel_->setAccessibleName(QStringLiteral("Context"));
    auto* layout = new QVBoxLayout(panel_);
    layout->setContentsMargins(gaugePanelPadding, gaugePanelPadding, gaugePanelPadding, gaugePanelPadding);
    row_ = new ContextUsageRow;
    row_->render(shown_.details);
    layout->addWidget(row_);
    panel_->open(PopoverFrame::Placement::Below);
    panel_->setFocus();
}

} // namespace Ambrel::UI
