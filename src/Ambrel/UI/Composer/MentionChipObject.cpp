#include "Ambrel/UI/Composer/MentionChipObject.hpp"

#include "Ambrel/UI/Kit/Theme.hpp"

#include <QFileInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QWidget>

#include <cmath>

namespace Ambrel::UI {

namespace {

constexpr int chipProperty = QTextFormat::UserProperty + 1;
constexpr int chipIconSize = 16;
// The icon, a 4 px gap, the name, then 2 px of slack.
constexpr int chipNameOffset = 20;
constexpr int chipSlack = 2;
constexpr qreal chipFontSize = 15;

} // namespace

MentionChipObject::MentionChipObject(QWidget* view)
    : QObject(view)
    , view_(view)
{
}

QTextCharFormat MentionChipObject::format(MentionChipRef chip)
{
    QTextCharFormat format;
    format.setObjectType(objectType);
    format.setProperty(chipProperty, QVariant::fromValue(std::move(chip)));
    format.setFont(Theme::get().font(chipFontSize));
    // Qt lets the font's descent hang below the baseline: 4 px at this size.
    format.setVerticalAlignment(QTextCharFormat::AlignBaseline);
    return format;
}

MentionChipRef MentionChipObject::chipOf(const QTextFormat& format)
{
    if (format.objectType() != objectType)
        return nullptr;
    return format.property(chipProperty).value<MentionChipRef>();
}

QString MentionChipObject::nameOf(const MentionChip& chip)
{
    QString path = QString::fromStdString(chip.url.string());
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path.section('/', -1);
}

QSizeF MentionChipObject::sizeFor(const QString& name)
{
    const QFontMetricsF metrics(Theme::get().font(chipFontSize));
    return {std::ceil(metrics.horizontalAdvance(name)) + chipNameOffset + chipSlack, height};
}

QSizeF MentionChipObject::intrinsicSize(QTextDocument*, int, const QTextFormat& format)
{
    const auto chip = chipOf(format);
    return chip ? sizeFor(nameOf(*chip)) : QSizeF();
}

void MentionChipObject::drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int,
    const QTextFormat& format)
{
    const auto chip = chipOf(format);
    if (!chip)
        return;
    const QString path = QString::fromStdString(chip->url.string());
    const QIcon icon = icons_.icon(QFileInfo(path));
    icon.paint(painter, QRect(QPoint(int(rect.x()), int(rect.y()) + 1), QSize(chipIconSize, chipIconSize)));
    painter->save();
    painter->setFont(Theme::get().font(chipFontSize));
    painter->setPen(view_->palette().color(QPalette::Link));
    const QRectF label(rect.x() + chipNameOffset, rect.y(), rect.width() - chipNameOffset, rect.height());
    painter->drawText(label, Qt::AlignLeft | Qt::AlignVCenter, nameOf(*chip));
    painter->restore();
}

} // namespace Ambrel::UI
