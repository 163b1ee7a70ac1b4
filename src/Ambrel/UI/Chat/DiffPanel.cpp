/*
 * Builds the panel once, with a header over two stacked pages, one for an empty list and one that
 * scrolls the patches, and then swaps the patches as a whole on each new list of files. Patches
 * start without rows. New files, a resize and scrolling all lead to the same fill pass, which lays
 * the files out, fills those near the visible part and queues itself again while it still finds
 * some to fill. The patch list holds plain pointers to child widgets, so deleting them and
 * clearing the list belong together.
 */
#include "Ambrel/UI/Chat/DiffPanel.hpp"

#include "Ambrel/UI/Chat/PatchView.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

// The plain format keeps Qt from reading markup in the text. The label starts without a parent and
// gets one once its layout belongs to a widget.
QLabel* panelLabel(const QString& text, const QFont& font, const char* name)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setObjectName(name);
    return label;
}

// Changes one role and leaves the rest of the palette alone. The colour is looked up at the time
// of the call, so it has to be set again when the appearance changes.
void setRole(QWidget& widget, QPalette::ColorRole role, const AdaptiveColor& color)
{
    QPalette palette = widget.palette();
    palette.setColor(role, Theme::get().color(color));
    widget.setPalette(palette);
}

} // namespace

DiffPanel::DiffPanel(QWidget* parent)
    : QWidget(parent)
{
    setObjectName("diffPanel");
    setAccessibleName("Changes");
    setMinimumWidth(340);
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(14, 10, 18, 10);
    header->setSpacing(8);
    header->addWidget(panelLabel("Changes", Theme::get().font(14, QFont::DemiBold), "diffTitle"));
    count_ = panelLabel("0 files", Theme::get().mono(), "diffCount");
    header->addWidget(count_);
    header->addStretch();
    auto* close = new QToolButton;
    close->setObjectName("diffClose");
    close->setAccessibleName("Close");
    close->setToolTip("Close");
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, &DiffPanel::closeRequested);
    header->addWidget(close);
    column->addLayout(header);

    auto* divider = new QFrame;
    divider->setObjectName("diffDivider");
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    column->addWidget(divider);

    pages_ = new QStackedLayout;
    empty_ = new QWidget;
    empty_->setObjectName("diffEmpty");
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->addStretch();
    auto* seal = new QLabel;
    seal->setObjectName("diffEmptySymbol");
    seal->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(seal);
    auto* noChanges = panelLabel("No changes", Theme::get().font(17, QFont::DemiBold), "diffEmptyTitle");
    noChanges->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(noChanges);
    emptyColumn->addStretch();
    pages_->addWidget(empty_);

    scroller_ = new QScrollArea;
    scroller_->setObjectName("diffFiles");
    scroller_->setFrameShape(QFrame::NoFrame);
    scroller_->setWidgetResizable(true);
    scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Focus given to the panel lands on the files, where the keys scroll them.
    scroller_->setFocusPolicy(Qt::StrongFocus);
    setFocusProxy(scroller_);
    auto* content = new QWidget;
    files_ = new QVBoxLayout(content);
    files_->setContentsMargins(12, 12, 12, 12);
    files_->setSpacing(14);
    // The stretch stays the last item: it takes the spare height, so a few short patches sit at
    // the top, and setFiles inserts in front of it.
    files_->addStretch();
    scroller_->setWidget(content);
    pages_->addWidget(scroller_);
    column->addLayout(pages_, 1);
    connect(scroller_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { fillNearRows(); });

    // Runs once here and again at each appearance change, because the palettes hold fixed colours.
    // The divider can be captured as a plain pointer since it is a child of the panel, which is
    // also the connection's context.
    auto look = [this, divider] {
        setRole(*this, QPalette::Window, Palette::background);
        setRole(*count_, QPalette::WindowText, Palette::secondary);
        setRole(*divider, QPalette::Window, Palette::border);
    };
    setSymbolIcon(*close, "xmark", Palette::secondary, 14);
    setSymbolPixmap(*seal, "checkmark.seal", Palette::secondary, 40);
    look();
    connect(&Theme::get(), &Theme::appearanceChanged, this, look);
    // Starts on the empty page with a count of 0. It comes last because setFiles uses the label,
    // both pages and the scroller made above.
    setFiles({});
}

void DiffPanel::setFiles(const std::vector<AmbrelProtocol::FileDiff>& files)
{
    // Deleting a patch also takes it out of the layout, so only the stretch is left there before
    // the new ones go in.
    for (auto* patch : patches_)
        delete patch;
    patches_.clear();
    count_->setText(QString::number(files.size()) + " files");
    pages_->setCurrentWidget(files.empty() ? empty_ : static_cast<QWidget*>(scroller_));
    for (const auto& file : files) {
        auto* patch = new PatchView(file, PatchView::Rows::Later);
        // With only the stretch in the layout, count() is 1 and the first patch goes in at 0; the
        // next finds count() at 2 and goes in at 1. The order of the files is kept.
        files_->insertWidget(files_->count() - 1, patch);
        // Shown now rather than by the layout's queued call, so it is placed at once.
        patch->show();
        patches_.push_back(patch);
    }
    // A new list starts at the top. If the bar already stood at 0 it sends no valueChanged, so the
    // fill pass has to be queued separately below.
    scroller_->verticalScrollBar()->setValue(0);
    // Positions are known once the layout has run.
    QTimer::singleShot(0, this, [this] { fillNearRows(); });
}

void DiffPanel::resizeEvent(QResizeEvent* event)
{
    // The pass is queued rather than called, so the panel's own layout can first give the scroller
    // its new size.
    QWidget::resizeEvent(event);
    QTimer::singleShot(0, this, [this] { fillNearRows(); });
}

// Fills every file that lies within one viewport above or below the visible part; filling
// changes heights, so it runs again until nothing near is left unfilled.
void DiffPanel::fillNearRows()
{
    // A hidden panel builds no rows; a later resize, scroll or list of files has to start the pass
    // again.
    if (patches_.empty() || !isVisible())
        return;
    // Lay the files out at the size the scroller is about to give them.
    QWidget* content = scroller_->widget();
    int width = scroller_->viewport()->width();
    QLayout* files = content->layout();
    // Where the layout's height depends on its width, as with wrapping text, the plain size hint
    // would be wrong for this width. The content is at least as tall as the viewport.
    int needed = files->hasHeightForWidth() ? files->totalHeightForWidth(width) : files->totalSizeHint().height();
    content->resize(width, std::max(needed, scroller_->viewport()->height()));
    // Applying the geometry now makes each patch's geometry() below current instead of that of an
    // earlier layout.
    files->setGeometry(content->rect());
    int height = scroller_->viewport()->height();
    int top = scroller_->verticalScrollBar()->value();
    // For a viewport 600 high scrolled to 1000, this starts at 400 and is 1800 high, so it reaches
    // to 2200: one viewport above, the visible one and one below.
    QRect near(0, top - height, width, 3 * height);
    bool filled = false;
    for (auto* patch : patches_) {
        if (!patch->hasRows() && patch->geometry().intersects(near)) {
            patch->fillRows();
            filled = true;
        }
    }
    // The positions used in this pass are out of date once a patch has changed height, so the next
    // pass measures anew. A pass that fills nothing ends the chain.
    if (filled)
        QTimer::singleShot(0, this, [this] { fillNearRows(); });
}

} // namespace Ambrel::UI
