/*
 * An event filter that asks the widget's layout for its height at the current width after each
 * layout request or resize, and makes that the minimum height.
 */
#include "Ambrel/UI/Kit/HeightForWidth.hpp"

#include <QEvent>
#include <QLayout>
#include <QWidget>

namespace Ambrel::UI {

namespace {

class HeightForWidthKeeper : public QObject {
public:
    explicit HeightForWidthKeeper(QWidget& widget)
        : QObject(&widget)
        , widget_(widget)
    {
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &widget_ && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize))
            fit();
        return false;
    }

private:
    void fit()
    {
        QLayout* layout = widget_.layout();
        if (!layout)
            return;
        const int needed = layout->totalHeightForWidth(widget_.width());
        // A layout without height for width answers -1 and is left alone. Skipping an equal height
        // keeps the filter from setting off further layout requests without end.
        if (needed > 0 && needed != widget_.minimumHeight())
            widget_.setMinimumHeight(needed);
    }

    QWidget& widget_;
};

} // namespace

void keepHeightForWidth(QWidget& widget)
{
    widget.installEventFilter(new HeightForWidthKeeper(widget));
}

} // namespace Ambrel::UI
