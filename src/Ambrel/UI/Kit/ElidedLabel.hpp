#pragma once

#include <QLabel>

namespace Ambrel::UI {

// One line of plain text that, when it does not fit, keeps its beginning and end and drops the
// middle for "…" (or keeps its beginning only, for a name). Its accessible text stays whole.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);
    ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // What shows at the present width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::TextElideMode mode_ = Qt::ElideMiddle;
};

} // namespace Ambrel::UI
