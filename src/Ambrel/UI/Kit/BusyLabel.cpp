/*
 * Lays a row with the mark and the text over a button whose own label is blanked meanwhile. The
 * state lives on the button: the row is a child found by its object name and kept for reuse, and
 * the minimum size from before is a dynamic property. Repeated calls are therefore fine, both to
 * change the busy text and to end a state already ended.
 */
#include "Ambrel/UI/Kit/BusyLabel.hpp"

#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/SparkMark.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace Ambrel::UI {

namespace {

constexpr qreal markSide = 16;
constexpr int markGap = 8;
constexpr const char* rowName = "busyLabel";
constexpr const char* idleMinimum = "ambrelIdleMinimumSize";

// The mark and the text laid over the whole button, following its size.
class BusyRow : public QWidget {
public:
    explicit BusyRow(QPushButton& button)
        : QWidget(&button)
    {
        setObjectName(QString::fromLatin1(rowName));
        // Clicks and hovering pass through the row to the button beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(markGap);
        line->addStretch(1);
        mark = new SparkMark(markSide);
        line->addWidget(mark, 0, Qt::AlignVCenter);
        text = new QLabel;
        text->setTextFormat(Qt::PlainText);
        // The button's own text colour: white on a primary button, the ink on others.
        text->setForegroundRole(QPalette::ButtonText);
        markDecorative(text);
        line->addWidget(text, 0, Qt::AlignVCenter);
        line->addStretch(1);
        // The row belongs to no layout, so it learns of the button's new size by watching its
        // events.
        button.installEventFilter(this);
        // Hidden explicitly, otherwise it would appear along with the button when that is first
        // shown.
        hide();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parent() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        return false;
    }

    SparkMark* mark = nullptr;
    QLabel* text = nullptr;
};

// Only a BusyRow carries the name.
BusyRow* busyRow(const QPushButton& button)
{
    return static_cast<BusyRow*>(
        button.findChild<QWidget*>(QString::fromLatin1(rowName), Qt::FindDirectChildrenOnly));
}

} // namespace

void showBusyLabel(QPushButton& button, bool busy, const QString& busyText)
{
    BusyRow* row = busyRow(button);
    if (!busy) {
        // Asks about the row's own state even if the window is hidden. When the row is not
        // showing, the button's minimum size is left alone.
        if (row && row->isVisibleTo(&button)) {
            row->hide();
            button.setMinimumSize(button.property(idleMinimum).toSize());
        }
        return;
    }
    if (!row)
        row = new BusyRow(button);
    // Saved only when a busy spell begins; a second call during it would store the enlarged
    // minimum as the idle one.
    if (!row->isVisibleTo(&button))
        button.setProperty(idleMinimum, button.minimumSize());
    // Room for the text with the button's own padding, and for the mark before it.
    button.setText(busyText);
    // The text is put on the button just to measure it, then removed so that it does not show
    // under the row.
    const QSize textual = button.sizeHint();
    button.setText(QString());
    // A hint of 90 by 28 becomes 114 by 28, with 16 for the mark and 8 for the gap. An idle
    // minimum of 120 by 24 then raises it to 120 by 28.
    const QSize busySize(textual.width() + int(markSide) + markGap, textual.height());
    button.setMinimumSize(busySize.expandedTo(button.property(idleMinimum).toSize()));
    button.setAccessibleName(busyText);
    row->text->setText(busyText);
    // A new row has not seen a resize yet, so it is placed by hand.
    row->setGeometry(button.rect());
    row->show();
}

SparkMark* busyMark(const QPushButton& button)
{
    BusyRow* row = busyRow(button);
    return row ? row->mark : nullptr;
}

} // namespace Ambrel::UI
