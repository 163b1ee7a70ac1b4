/*
 * Lays out an optional icon beside a column of one or two wrapping labels. All of it is settled in
 * the constructor and no label is kept as a member, so the class itself offers no way to change
 * the texts later.
 */
#include "Ambrel/UI/Kit/DesignHeader.hpp"

#include "Ambrel/UI/Kit/DesignIcon.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {
constexpr int headerSpacing = 14;
constexpr int headerLineSpacing = 6;
constexpr qreal titlePoints = 25;
constexpr qreal subtitlePoints = 13;
} // namespace

DesignHeader::DesignHeader(const QString& title, const QString& subtitle, std::optional<std::string> symbol,
                           QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(headerSpacing);
    // Row spacing lies only between items, so without a symbol the text starts right at the edge,
    // with no 14 px gap before it.
    if (symbol) {
        auto* icon = new DesignIcon(std::move(*symbol), Palette::accent);
        icon->setObjectName("symbol");
        row->addWidget(icon, 0, Qt::AlignVCenter);
    }
    auto* lines = new QVBoxLayout;
    lines->setSpacing(headerLineSpacing);
    auto* titleLabel = new WrapLabel(title);
    titleLabel->setObjectName("title");
    titleLabel->setFont(Theme::get().font(titlePoints, QFont::Bold));
    setInk(*titleLabel, Palette::ink);
    lines->addWidget(titleLabel);
    // An empty subtitle gets no label at all, so neither a blank line nor the 6 px spacing is left
    // under the title.
    if (!subtitle.isEmpty()) {
        auto* subtitleLabel = new WrapLabel(subtitle);
        subtitleLabel->setObjectName("subtitle");
        subtitleLabel->setFont(Theme::get().font(subtitlePoints));
        setInk(*subtitleLabel, Palette::secondary);
        lines->addWidget(subtitleLabel);
    }
    // The lines take what the row offers, so the text starts at the leading edge and wraps
    // only when the row is narrow.
    row->addLayout(lines, 1);
}

} // namespace Ambrel::UI
