/*
 * Makes label and action texts that Qt shows literally, free of markup and shortcuts.
 */
#include "Ambrel/UI/Kit/PlainLabel.hpp"

#include "Ambrel/UI/Kit/Theme.hpp"

namespace Ambrel::UI {

QLabel* plainLabel(const QString& text, qreal points, QFont::Weight weight)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::get().font(points, weight));
    return label;
}

QString plainActionText(const std::string& text)
{
    // Qt draws "&&" as one "&": "R&D" is passed as "R&&D" and appears as "R&D".
    return QString::fromStdString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace Ambrel::UI
