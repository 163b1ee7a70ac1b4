#pragma once

#include "Ambrel/UIModels/Composer/ComposerDocument.hpp"

#include <QObject>
#include <QTextCharFormat>
#include <QTextObjectInterface>

Q_DECLARE_METATYPE(Ambrel::UI::MentionChipRef)

namespace Ambrel::UI {

// Draws the mention chips of one editor: the item's 16 px icon and its name in the link colour,
// 18 px high, as wide as the name plus 22, sitting 4 px below the baseline. A chip is the text's
// U+FFFC carrying a format made by `format`.
class MentionChipObject : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    static constexpr int objectType = QTextFormat::UserObject + 1;
    static constexpr int height = 18;

    // Colours come from `view`'s palette.
    explicit MentionChipObject(QWidget* view);

    // The character format of a chip for the item.
    static QTextCharFormat format(MentionChipRef chip);
    // The chip a format carries; null for any other text.
    static MentionChipRef chipOf(const QTextFormat& format);
    // The name shown, the last component of the path.
    static QString nameOf(const MentionChip& chip);
    // The chip's size for a name in the editor's font; the layout gets it without the 4 px that
    // hang below the baseline.
    static QSizeF sizeFor(const QString& name);

    QSizeF intrinsicSize(QTextDocument* document, int position, const QTextFormat& format) override;
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document, int position,
        const QTextFormat& format) override;

private:
    QWidget* view_;
};

} // namespace Ambrel::UI
