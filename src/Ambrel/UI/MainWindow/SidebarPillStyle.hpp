#pragma once

#include <QProxyStyle>

namespace Ambrel::UI {

// The sidebar's pill buttons: a rounded fill of the ink, stronger while hovered and pressed,
// 34 high; a square one is 34 wide as well. Set on each button it shapes; the button needs
// Qt::WA_Hover.
class SidebarPillStyle : public QProxyStyle {
    Q_OBJECT
public:
    explicit SidebarPillStyle(bool square);

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;

    // The fill's opacity: pressing wins over hovering.
    static qreal fillOpacity(bool pressed, bool hovering);

private:
    bool square_;
};

} // namespace Ambrel::UI
