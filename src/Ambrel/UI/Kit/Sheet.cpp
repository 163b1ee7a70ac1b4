#include "Ambrel/UI/Kit/Sheet.hpp"

#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/SheetSize.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>

#include <algorithm>

namespace Ambrel::UI {

namespace {

constexpr qreal sheetCornerRadius = 12;
constexpr int sheetShadowReach = 10;

QKeySequence keysOf(const QKeyEvent& event)
{
    return QKeySequence(event.keyCombination());
}

} // namespace

// The window's content dimmed behind a sheet; it takes the clicks meant for what lies beneath.
class SheetScrim : public QWidget {
public:
    SheetScrim(QWidget& host, Sheet& sheet)
        : QWidget(&host)
        , sheet_(sheet)
    {
        setObjectName(QStringLiteral("sheetScrim"));
        markDecorative(this);
        setGeometry(host.rect());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const bool dark = Theme::get().appearance() == Appearance::Dark;
        painter.fillRect(rect(), QColor(0, 0, 0, dark ? 115 : 72));
        // A soft shadow around the card, drawn here so the card itself paints only its face.
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QRectF card = QRectF(sheet_.geometry());
        for (int step = sheetShadowReach; step > 0; step -= 2) {
            painter.setBrush(QColor(0, 0, 0, dark ? 14 : 9));
            painter.drawRoundedRect(card.adjusted(-step, -step + 2, step, step + 2), sheetCornerRadius + step,
                sheetCornerRadius + step);
        }
    }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
    void wheelEvent(QWheelEvent* event) override { event->accept(); }

private:
    Sheet& sheet_;
};

Sheet::Sheet(QWidget* parent)
    : QDialog(parent)
{
    // Shown inside a window, a sheet has no title bar: assistive tools still name it by its title.
    connect(this, &QWidget::windowTitleChanged, this, [this](const QString& title) { setAccessibleName(title); });
    connect(&Theme::get(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

Sheet::~Sheet()
{
    delete scrim_;
}

void Sheet::setVisible(bool visible)
{
    if (visible == isVisible()) {
        QDialog::setVisible(visible);
        return;
    }
    if (!visible) {
        QWidget* focus = QApplication::focusWidget();
        const bool hadFocus = focus && (focus == this || isAncestorOf(focus));
        if (scrim_)
            scrim_->hide();
        QDialog::setVisible(false);
        if (hadFocus && returnFocus_ && isInWindow())
            returnFocus_->setFocus(Qt::OtherFocusReason);
        return;
    }
    QWidget* host = parentWidget() ? parentWidget()->window() : nullptr;
    const bool fitsHost = host && host->isVisible() && !host->isMinimized() && host->windowType() != Qt::Popup
        && host->windowType() != Qt::ToolTip && minimumWidth() <= host->width() && minimumHeight() <= host->height();
    if (fitsHost)
        enterWindow(*host);
    QDialog::setVisible(true);
    if (isInWindow()) {
        place();
        takeFocus();
    }
}

// Becomes a child of `host` above a scrim over its whole content, each time it is shown.
void Sheet::enterWindow(QWidget& host)
{
    QWidget* focus = QApplication::focusWidget();
    returnFocus_ = focus && (focus == &host || host.isAncestorOf(focus)) ? focus : nullptr;
    if (parentWidget() != &host || isWindow()) {
        // Reparenting forgets the field the sheet gave the first focus.
        firstFocus_ = focusWidget();
        const bool resized = testAttribute(Qt::WA_Resized);
        const QSize size = this->size();
        setParent(&host, Qt::Widget);
        if (resized)
            resize(size);
        host.installEventFilter(this);
    }
    if (!scrim_)
        scrim_ = new SheetScrim(host, *this);
    scrim_->setGeometry(host.rect());
    scrim_->show();
    scrim_->raise();
    fit(host);
    cutToCard();
    place();
    raise();
}

void Sheet::setWantedSize(QSize size)
{
    wanted_ = size;
    fixedSize_ = true;
    fitted_ = this->size();
    const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    if (!owner) {
        setFixedSize(size);
        fitted_ = this->size();
        return;
    }
    fit(*owner);
}

void Sheet::fit(const QWidget& host)
{
    // A size set since the last fit is the one wanted from now on.
    if (!wanted_ || size() != fitted_) {
        if (!testAttribute(Qt::WA_Resized))
            adjustSize();
        wanted_ = size();
    }
    const QSize room = host.size() - QSize(2 * sheetWindowMargin, 2 * sheetWindowMargin);
    const QSize target = wanted_->boundedTo(room);
    if (fixedSize_)
        setFixedSize(target);
    else
        resize(target.expandedTo(minimumSize()));
    fitted_ = size();
}

void Sheet::place()
{
    QWidget* host = parentWidget();
    if (!host || isWindow())
        return;
    const QPoint centred((host->width() - width()) / 2, (host->height() - height()) / 2);
    move(std::max(0, centred.x()), std::max(0, centred.y()));
    if (scrim_)
        scrim_->update();
}

// The field the sheet chose, else its first control that takes Tab.
void Sheet::takeFocus()
{
    QWidget* chosen = firstFocus_ ? firstFocus_.data() : focusWidget();
    firstFocus_ = nullptr;
    if (!chosen || !isAncestorOf(chosen) || !chosen->isVisible() || !chosen->isEnabled()) {
        chosen = nullptr;
        for (QWidget* next = nextInFocusChain(); next && next != this; next = next->nextInFocusChain()) {
            if (isAncestorOf(next) && next->isVisible() && next->isEnabled() && (next->focusPolicy() & Qt::TabFocus)) {
                chosen = next;
                break;
            }
        }
    }
    (chosen ? chosen : this)->setFocus(Qt::TabFocusReason);
}

bool Sheet::focusNextPrevChild(bool next)
{
    if (!isInWindow() || !isVisible())
        return QDialog::focusNextPrevChild(next);
    QWidget* start = QApplication::focusWidget();
    if (!start || !isAncestorOf(start))
        start = this;
    QWidget* candidate = start;
    do {
        candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
        if (candidate != this && isAncestorOf(candidate) && candidate->isVisible() && candidate->isEnabled()
            && (candidate->focusPolicy() & Qt::TabFocus)) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    } while (candidate && candidate != start);
    return true;
}

// Shortcuts of the window behind do not fire while the sheet shows; the sheet's own and quitting do.
bool Sheet::blocksShortcut(const QKeySequence& keys) const
{
    if (keys.matches(QKeySequence::Quit) == QKeySequence::ExactMatch)
        return false;
    for (const QShortcut* shortcut : findChildren<QShortcut*>())
        if (shortcut->isEnabled() && shortcut->keys().contains(keys))
            return false;
    for (const QAction* action : findChildren<QAction*>())
        if (action->isEnabled() && action->shortcuts().contains(keys))
            return false;
    return true;
}

bool Sheet::event(QEvent* event)
{
    if (isInWindow()) {
        // An overridden shortcut comes as a key press instead: Escape then rejects the sheet.
        if (event->type() == QEvent::ShortcutOverride && blocksShortcut(keysOf(*static_cast<QKeyEvent*>(event)))) {
            event->accept();
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            QDialog::event(event);
            // Keys the sheet leaves go no further: the window behind is not in use.
            event->accept();
            return true;
        }
    }
    return QDialog::event(event);
}

bool Sheet::eventFilter(QObject* watched, QEvent* event)
{
    // The window stays while its sheet shows, as it would behind a modal dialog: its title bar's
    // close is refused. Closing it from the program (quitting) still goes through.
    if (watched == parentWidget() && event->type() == QEvent::Close && event->spontaneous() && isVisible()
        && isInWindow()) {
        event->ignore();
        return true;
    }
    if (watched == parentWidget() && event->type() == QEvent::Resize && isInWindow()) {
        if (scrim_)
            scrim_->setGeometry(parentWidget()->rect());
        fit(*parentWidget());
        place();
    }
    return QDialog::eventFilter(watched, event);
}

void Sheet::paintEvent(QPaintEvent* event)
{
    if (!isInWindow()) {
        QDialog::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::get().color(Palette::cardBorder), 1));
    painter.setBrush(Theme::get().color(Palette::background));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), sheetCornerRadius, sheetCornerRadius);
}

void Sheet::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    if (!isInWindow())
        return;
    cutToCard();
    place();
}

// Content that fills the card to its edges is cut to the card's corners.
void Sheet::cutToCard()
{
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), sheetCornerRadius, sheetCornerRadius);
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

} // namespace Ambrel::UI
