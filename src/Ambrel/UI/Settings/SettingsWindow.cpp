/*
 * Shows a sidebar list beside a stack that holds one page's content, and keeps both in step with
 * the page stored through `selection_`. A press on a row stores its page and then shows it;
 * opening the window, activating it or a change of the listed pages shows the stored page instead.
 * Both roads end in `showPage`, which marks the row and replaces the content only when the page
 * differs from the shown one. Code that changes the list itself blocks its signals first, because
 * each change of the current row would otherwise count as a press.
 */
#include "Ambrel/UI/Settings/SettingsWindow.hpp"

#include "Ambrel/UI/Kit/AmbrelMark.hpp"
#include "Ambrel/UI/Kit/DesignHeader.hpp"
#include "Ambrel/UI/Kit/Divider.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Platform/UserDefaults.hpp"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

constexpr QSize windowSize{900, 640};
constexpr int sidebarWidth = 240;
constexpr int navigationRowHeight = 34;
constexpr int iconColumn = 22;
constexpr int iconSize = 16;
constexpr qreal navigationRowRadius = 8;
constexpr qreal navigationRowPoints = 13;
constexpr int pageRole = Qt::UserRole;
constexpr int iconRole = Qt::UserRole + 1;

// A row of the navigation: the icon in its column and the title; the selected row inverted on
// a rounded fill of the strong ink.
class NavigationRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        return {option.rect.width(), navigationRowHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const Theme& theme = Theme::get();
        const bool selected = option.state & QStyle::State_Selected;
        const QColor ink = theme.color(selected ? Palette::background : Palette::secondary);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // For a row 240 wide starting at 0, the fill spans 8 to 232 and `left` is 18. The 16-wide
        // icon is centred in its column of 22, so it starts at 21; the text starts at 48 and is
        // 162 wide, ending at 210, short of the rounded edge.
        const QRectF row = QRectF(option.rect).adjusted(8, 1, -8, -1);
        if (selected) {
            QPainterPath fill;
            fill.addRoundedRect(row, navigationRowRadius, navigationRowRadius);
            painter->fillPath(fill, theme.color(Palette::ink));
        } else if (option.state & QStyle::State_HasFocus) {
            painter->setPen(QPen(theme.color(Palette::accent), 1));
            // The half-pixel inset puts the 1-wide pen on whole pixels; on the integer edge,
            // antialiasing would spread it over two.
            painter->drawRoundedRect(row.adjusted(0.5, 0.5, -0.5, -0.5), navigationRowRadius, navigationRowRadius);
        }
        const int middle = option.rect.center().y();
        const int left = static_cast<int>(row.left()) + 10;
        const QPixmap symbol = theme.symbol(index.data(iconRole).toString().toStdString(), ink, iconSize);
        painter->drawPixmap(left + (iconColumn - iconSize) / 2, middle - iconSize / 2, symbol);
        QRect text(left + iconColumn + 8, option.rect.top(), static_cast<int>(row.right()) - left - iconColumn - 30,
            option.rect.height());
        painter->setFont(theme.font(navigationRowPoints, selected ? QFont::DemiBold : QFont::Normal));
        painter->setPen(ink);
        painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
            painter->fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, text.width()));
        painter->restore();
    }
};

QString titleText(SettingsPage page)
{
    return QString::fromStdString(title(page));
}

} // namespace

SettingsWindow::SettingsWindow(
    UIContext& context, Platform::UserDefaults& defaults, SettingsPageFactories factories, QWidget* parent)
    : QWidget(parent)
    , context_(context)
    , selection_(defaults)
    , factories_(std::move(factories))
{
    setObjectName(QStringLiteral("settingsWindow"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Creates `navigation_`, which `listPages` and `highlight` use, so it has to run before the
    // watch below can call them.
    layout->addWidget(buildSidebar());
    layout->addWidget(divider(Qt::Vertical));
    stack_ = new QStackedWidget;
    layout->addWidget(stack_, 1);
    // The role and the mode are fixed for the process, but the list follows the mirror's copy.
    context_.mirror.watch({ModelField::Mode}, this, [this](const ModelState& state) {
        const auto pages = visiblePages(state.mode);
        // A report that leaves the pages as they are must not rebuild the list, which would drop
        // its current row for nothing.
        if (pages == listed_)
            return;
        // The list comes first: `showStoredPage` checks the stored page against `listed_` and then
        // looks for its row.
        listPages(pages);
        showStoredPage();
    });
}

// The window's size where the screen has room for it; its scene window fits it to the screen.
QSize SettingsWindow::sizeHint() const
{
    return windowSize;
}

QWidget* SettingsWindow::buildSidebar()
{
    auto* sidebar = new QWidget;
    sidebar->setObjectName(QStringLiteral("settingsSidebar"));
    sidebar->setFixedWidth(sidebarWidth);
    auto* column = new QVBoxLayout(sidebar);
    column->setContentsMargins(0, 16, 0, 12);
    column->setSpacing(12);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(18, 0, 18, 0);
    header->setSpacing(8);
    header->addWidget(new AmbrelMark(24));
    header->addWidget(plainLabel(QStringLiteral("Ambrel"), 15, QFont::DemiBold));
    header->addStretch();
    column->addLayout(header);

    navigation_ = new QListWidget;
    navigation_->setObjectName(QStringLiteral("settingsNavigation"));
    navigation_->setAccessibleName(QStringLiteral("Settings navigation"));
    navigation_->setFrameShape(QFrame::NoFrame);
    navigation_->setItemDelegate(new NavigationRowDelegate(navigation_));
    navigation_->setSelectionMode(QAbstractItemView::SingleSelection);
    navigation_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    navigation_->viewport()->setAutoFillBackground(false);
    navigation_->setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"));
    // One click can arrive here through several of the signals below. The repeats are harmless:
    // they store the same page again, and `showPage` returns early for it. The item is null when
    // the list has no current row.
    const auto pressItem = [this](QListWidgetItem* item) {
        if (item)
            press(static_cast<SettingsPage>(item->data(pageRole).toInt()));
    };
    connect(navigation_, &QListWidget::itemClicked, this, pressItem);
    connect(navigation_, &QListWidget::itemActivated, this, pressItem);
    // The arrow keys move the current row, assistive technology selects one: either is a press
    // of that row.
    connect(navigation_, &QListWidget::currentItemChanged, this, pressItem);
    // This signal carries no item, so the selected one is looked up; a cleared selection is not a
    // press.
    connect(navigation_, &QListWidget::itemSelectionChanged, this, [this, pressItem] {
        const auto selected = navigation_->selectedItems();
        if (!selected.isEmpty())
            pressItem(selected.front());
    });
    column->addWidget(navigation_, 1);
    return sidebar;
}

void SettingsWindow::listPages(const std::vector<SettingsPage>& pages)
{
    listed_ = pages;
    // Clearing and refilling can move the current row, and the handlers would store that as the
    // user's choice. Only the widget's own signals are blocked, not its model's, so the view still
    // follows the new rows.
    const QSignalBlocker quiet(navigation_);
    navigation_->clear();
    for (SettingsPage page : pages) {
        // Passing the list as parent appends the item and gives the list its ownership; `clear`
        // deletes it.
        auto* item = new QListWidgetItem(titleText(page), navigation_);
        item->setData(pageRole, static_cast<int>(page));
        item->setData(iconRole, QString::fromStdString(icon(page)));
    }
}

void SettingsWindow::showStoredPage()
{
    showPage(selection_.keepOnVisible(listed_));
}

void SettingsWindow::press(SettingsPage page)
{
    // Stored before it is shown, so that a `showStoredPage` running from here on finds the new
    // page rather than the one being left.
    selection_.select(page);
    showPage(page);
}

void SettingsWindow::showPage(SettingsPage page)
{
    // Runs even when the page stays the same, since the current row may have moved away from it.
    highlight(page);
    // Keeping the content leaves what the user has typed or scrolled in place when the window is
    // merely activated again. `shown_` is empty at first, so the first call goes on to make a
    // page.
    if (shown_ == page)
        return;
    // Set before the content is made, so a nested call for the same page returns above instead of
    // making it twice.
    shown_ = page;
    QWidget* previous = content_;
    content_ = makeContent(page);
    stack_->addWidget(content_);
    stack_->setCurrentWidget(content_);
    if (previous) {
        // Takes the widget out of the stack without deleting it; by now the new page is already
        // the current one.
        stack_->removeWidget(previous);
        // The press that leaves the page may come from inside it.
        previous->deleteLater();
    }
    showTitle();
}

void SettingsWindow::highlight(SettingsPage page)
{
    // Without this, `setCurrentItem` would emit a change that leads through `press` back into
    // `showPage`. A page that has no row leaves the current row as it was.
    const QSignalBlocker quiet(navigation_);
    for (int row = 0; row < navigation_->count(); ++row) {
        QListWidgetItem* item = navigation_->item(row);
        if (item->data(pageRole).toInt() == static_cast<int>(page)) {
            navigation_->setCurrentItem(item);
            return;
        }
    }
}

QWidget* SettingsWindow::makeContent(SettingsPage page)
{
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("settingsPage-") + QString::fromStdString(rawValue(page)));
    // The page's controls take the focus themselves.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    // The column follows the width of the viewport, which suits the horizontal scroll bar being
    // off; only the height scrolls.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(28, 24, 28, 24);
    const auto factory = factories_.find(page);
    // An entry may hold an empty function, and calling one throws; such a page gets the plain
    // title like a page without an entry.
    if (factory != factories_.end() && factory->second) {
        // A page that scrolls itself asks to fill the height; the others sit at the top.
        QWidget* content = factory->second(context_);
        // The flag is part of the Expanding and MinimumExpanding policies, not of Preferred,
        // Minimum, Maximum or Fixed.
        const bool fills = content->sizePolicy().verticalPolicy() & QSizePolicy::ExpandFlag;
        layout->addWidget(content, fills ? 1 : 0);
    } else
        layout->addWidget(new DesignHeader(titleText(page), {}));
    // This stretch has factor 0: it takes the spare height below content added with 0, but yields
    // it to content added with 1.
    layout->addStretch();
    // Set once the column has its layout, as `QScrollArea` requires; the scroll area then owns the
    // column and all in it.
    scroll->setWidget(column);
    return scroll;
}

void SettingsWindow::showTitle()
{
    if (!shown_)
        return;
    setWindowTitle(titleText(*shown_));
    // `window()` is the top-level widget around this one, or this widget itself when it stands
    // alone.
    window()->setWindowTitle(titleText(*shown_));
}

void SettingsWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The event comes when the window loses activation too; only gaining it brings the stored page
    // back.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        showStoredPage();
}

void SettingsWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    showStoredPage();
    // The page may have been made before this widget was placed in its top-level window.
    // `showPage` then returns early, so the title is set again here.
    showTitle();
}

} // namespace Ambrel::UI
