#pragma once

#include <QLabel>

namespace Ambrel::UI {

// One line of plain text that, when it does not fit, keeps its beginning and end and drops the
// middle for "…". Its accessible text stays whole.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // What shows at the present width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace Ambrel::UI
