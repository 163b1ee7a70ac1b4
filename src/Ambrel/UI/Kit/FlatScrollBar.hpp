#pragma once

#include <QScrollBar>

namespace Ambrel::UI {

// A vertical scroll bar drawn flat in the theme's colours: a rounded handle on the view's
// background, darker while the pointer is on it or drags it; the ends step as the style's own
// bar does. Fusion fills its groove with a gradient line by line, spread over the GUI's thread
// pool, which cost a long view more on each scroll step than showing its new rows did.
class FlatScrollBar : public QScrollBar {
    Q_OBJECT
public:
    explicit FlatScrollBar(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace Ambrel::UI
