#include "Ambrel/UI/Shell/SceneWindow.hpp"

#include "Ambrel/UI/Kit/FlatScrollBar.hpp"
#include "Ambrel/UI/Shell/AppMenus.hpp"
#include "Ambrel/UI/Shell/WindowPlacement.hpp"

#include <QEvent>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

// Holds the content at the size it asks for, or at what the screen's free area leaves, with
// scroll bars for the rest: at a large scale a tall content would put the window's top or
// bottom off the screen.
class FittedScrollArea final : public QScrollArea {
public:
    explicit FittedScrollArea(QWidget* content)
    {
        setFrameShape(QFrame::NoFrame);
        setFocusPolicy(Qt::NoFocus);
        setWidgetResizable(true);
        setVerticalScrollBar(new FlatScrollBar);
        setWidget(content);
        content->installEventFilter(this);
    }

    QSize sizeHint() const override
    {
        const QWidget* content = widget();
        QSize size = content->sizeHint().expandedTo(content->minimumSizeHint()).expandedTo(content->minimumSize());
        const QSize room = roomOnScreen(*window());
        if (size.height() > room.height())
            size.rwidth() += verticalScrollBar()->sizeHint().width();
        if (size.width() > room.width())
            size.rheight() += horizontalScrollBar()->sizeHint().height();
        return size.boundedTo(room);
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // A content whose layout changed may ask for another size.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == widget() && event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }
};

} // namespace

SceneWindow::SceneWindow(const QString& title, const QString& name, QWidget* content, const AppMenus& menus,
    QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(name);
    setWindowTitle(title);
    setAttribute(Qt::WA_DeleteOnClose);
    addActions(menus.actions());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The window follows its content's size, as the content asks, within the screen.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(new FittedScrollArea(content));
    layout->activate();
    centreOnScreen(*this);
}

void SceneWindow::keyPressEvent(QKeyEvent* event)
{
    // Escape with a modifier held goes on to QWidget like other keys.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace Ambrel::UI
