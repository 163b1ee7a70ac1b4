#pragma once

#include <QProxyStyle>

namespace Ambrel::UI {

// Fusion with the kit's buttons: a plain push button is a rounded fill of the ink, faint at rest
// and stronger under the pointer or pressed, with the accent ring of the focus, as the
// sidebar's pills are; a flat one stays bare until pressed. The menu bar lies on the window's
// background, its open item a rounded fill. Sizes and everything else are Fusion's. The
// application's style, set once at the start.
class KitStyle : public QProxyStyle {
    Q_OBJECT
public:
    KitStyle();

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
        const QWidget* widget = nullptr) const override;
    void polish(QWidget* widget) override;
    using QProxyStyle::polish;

private:
    void drawMenuBar(ControlElement element, const QStyleOption* option, QPainter* painter) const;
};

} // namespace Ambrel::UI
