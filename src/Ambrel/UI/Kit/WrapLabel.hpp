#pragma once

#include <QLabel>

class QTextLayout;

namespace Ambrel::UI {

// Plain text that wraps onto as many lines as its width needs, at word boundaries and, for a
// word longer than the line, anywhere: its height follows its width and it is never cut.
class WrapLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrapLabel(const QString& text = {}, QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Lays the text out in lines `width` wide; returns the height they take.
    qreal layOut(QTextLayout& layout, qreal width) const;
    int horizontalMargins() const;

    mutable QString measuredText_;
    mutable QFont measuredFont_;
    mutable int measuredWidth_ = -1;
    mutable int measuredHeight_ = 0;
};

} // namespace Ambrel::UI
