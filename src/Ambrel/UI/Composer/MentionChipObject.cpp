#include "Ambrel/UI/Composer/MentionChipObject.hpp"

#include "Ambrel/UI/Kit/FileTypeIcon.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"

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
constexpr int belowBaseline = 4;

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
    // Qt stands an object on the baseline; the part below it is drawn into the line's descent.
    format.setVerticalAlignment(QTextCharFormat::AlignNormal);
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
    return shownName(path.section('/', -1).toStdString());
}

QSizeF MentionChipObject::sizeFor(const QString& name)
{
    const QFontMetricsF metrics(Theme::get().font(chipFontSize));
    return {std::ceil(metrics.horizontalAdvance(name)) + chipNameOffset + chipSlack, height};
}

QSizeF MentionChipObject::intrinsicSize(QTextDocument*, int, const QTextFormat& format)
{
    const auto chip = chipOf(format);
    return chip ? sizeFor(nameOf(*chip)) - QSizeF(0, belowBaseline) : QSizeF();
}

void MentionChipObject::drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int,
    const QTextFormat& format)
{
    const auto chip = chipOf(format);
    if (!chip)
        return;
    const QIcon icon = fileTypeIcon(chip->url, chip->isDirectory);
    // `rect` ends at the baseline; the chip's frame reaches 4 px below it.
    const qreal top = rect.bottom() + belowBaseline - height;
    icon.paint(painter, QRect(QPoint(int(rect.x()), int(top) + 1), QSize(chipIconSize, chipIconSize)));
    painter->save();
    const QFont font = Theme::get().font(chipFontSize);
    painter->setFont(font);
    painter->setPen(view_->palette().color(QPalette::Link));
    // The name sits on the line's baseline, in line with the text around it.
    const QFontMetricsF metrics(font);
    const qreal available = rect.width() - chipNameOffset;
    painter->drawText(QPointF(rect.x() + chipNameOffset, rect.bottom()),
        metrics.elidedText(nameOf(*chip), Qt::ElideRight, available));
    painter->restore();
}

} // namespace Ambrel::UI
