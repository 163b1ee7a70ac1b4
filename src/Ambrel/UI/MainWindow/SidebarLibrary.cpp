/*
 * Builds one sheet in three shapes: a painted result list for Search, scrolling row buttons for
 * other pages with a query field, and plain cards for Explore. On the Search page, a changed
 * summary or query starts a match on the worker, and its result goes to the list. On the other
 * pages, changes to the model or the query make a new page description, and render rebuilds the
 * row widgets if it differs from the one shown. Choices leave through the two callbacks given at
 * construction: the search list hands over a session id, and the row buttons hand over a landing
 * request.
 */
#include "Ambrel/UI/MainWindow/SidebarLibrary.hpp"

#include "Ambrel/UI/Kit/CardFrame.hpp"
#include "Ambrel/UI/Kit/DesignBackdrop.hpp"
#include "Ambrel/UI/Kit/DesignHeader.hpp"
#include "Ambrel/UI/Kit/DesignIcon.hpp"
#include "Ambrel/UI/Kit/DesignInfo.hpp"
#include "Ambrel/UI/Kit/ElidedLabel.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/MainWindow/SessionSearchList.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UI/Shell/UIWorker.hpp"
#include "Platform/AppDirectories.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

const QSize librarySheetSize(600, 530);

// A flat button whose content is laid out inside it; the content lets the clicks through.
QPushButton* rowButton(const QString& accessibleName, QLayout* content)
{
    auto* button = new QPushButton;
    button->setFlat(true);
    button->setAccessibleName(accessibleName);
    button->setCursor(Qt::PointingHandCursor);
    // The button takes ownership of the layout, and the labels in it become the button's children.
    button->setLayout(content);
    return button;
}

QLabel* through(QLabel* label)
{
    // Hands the same label back so that the call can be wrapped around a widget while it is added
    // to a layout.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

QWidget* projectRow(const ProjectEntry& entry, std::function<void()> choose)
{
    auto* content = new QHBoxLayout;
    content->setContentsMargins(4, 8, 4, 8);
    auto* icon = through(new QLabel);
    setSymbolPixmap(*icon, "folder", Palette::ink, 14);
    content->addWidget(icon);
    auto* text = new QVBoxLayout;
    text->setSpacing(1);
    text->addWidget(through(plainLabel(shownName(entry.name), 13)));
    // Long folders keep their beginning and their last names.
    auto* folder = new ElidedLabel(shownLine(Platform::AppDirectories::homeRelativePath(entry.path)));
    folder->setObjectName(QStringLiteral("projectPath"));
    folder->setFont(Theme::get().font(11.5));
    setInk(*folder, Palette::secondary);
    text->addWidget(through(folder));
    content->addLayout(text, 1);
    auto* button = rowButton(shownName(entry.name), content);
    button->setObjectName(QString::fromStdString("project-" + entry.id));
    // A button's own size hint knows nothing of the two lines laid out inside it.
    button->setMinimumHeight(content->minimumSize().height());
    // With the button as context, the connection and the stored callback go when render deletes
    // the button.
    QObject::connect(button, &QPushButton::clicked, button, std::move(choose));
    return button;
}

QWidget* startingPointCard(const std::string& text, std::function<void()> choose)
{
    auto* content = new QHBoxLayout;
    content->setContentsMargins(14, 14, 14, 14);
    auto* icon = new DesignIcon("sparkles", Palette::accent);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    content->addWidget(icon);
    content->addWidget(through(plainLabel(QString::fromStdString(text), 13, QFont::Medium)), 1);
    auto* arrow = through(new QLabel);
    setSymbolPixmap(*arrow, "arrow.right", Palette::ink, 13);
    content->addWidget(arrow);
    auto* button = rowButton(QString::fromStdString(text), content);
    button->setObjectName(QStringLiteral("startingPoint"));
    button->setMinimumHeight(76);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; }"));
    auto* card = new CardFrame(12, Palette::surface, Palette::border);
    auto* layout = new QVBoxLayout(card);
    // Without margins the button fills the card, so a click anywhere on the card reaches it.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(button);
    QObject::connect(button, &QPushButton::clicked, button, std::move(choose));
    return card;
}

} // namespace

SidebarLibrary::SidebarLibrary(UIContext& context, SidebarDestination destination, OnSession onSession,
    OnDraft onDraft, QWidget* parent)
    : Sheet(parent)
    , context_(context)
    , destination_(destination)
    , onSession_(std::move(onSession))
    , onDraft_(std::move(onDraft))
    , rows_(new QWidget)
    , rowsLayout_(new QVBoxLayout(rows_))
{
    setObjectName(QStringLiteral("sidebarLibrary"));
    setFixedSize(librarySheetSize);
    // Only the page's titles are wanted here; the search's rows come from the worker.
    const auto titles = SidebarLibraryViewModel::make(
        destination, {}, destination == SidebarDestination::Search ? ModelState{} : context.mirror.state());
    setWindowTitle(QString::fromStdString(titles.title));
    auto* backdrop = new DesignBackdrop(this);
    // The backdrop stands outside the layout and is sized once, which is enough because the
    // sheet's size is fixed. It is created before the other children, so it lies beneath them.
    backdrop->setGeometry(rect());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(20);

    auto* header = new QHBoxLayout;
    header->addWidget(new DesignHeader(QString::fromStdString(titles.title), QString::fromStdString(titles.subtitle)), 1);
    auto* done = new QPushButton(QStringLiteral("Done"));
    done->setObjectName(QStringLiteral("libraryDone"));
    connect(done, &QPushButton::clicked, this, &QDialog::reject);
    header->addWidget(done, 0, Qt::AlignTop);
    column->addLayout(header);

    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(destination == SidebarDestination::Explore ? 20 : 0);
    // Explore gets no query field, so the code below tests query_ before using it.
    if (destination != SidebarDestination::Explore) {
        query_ = new QLineEdit;
        query_->setObjectName(QStringLiteral("libraryQuery"));
        query_->setPlaceholderText(QString::fromStdString(titles.placeholder));
        query_->setAccessibleName(QString::fromStdString(titles.placeholder));
        query_->setClearButtonEnabled(true);
        connect(query_, &QLineEdit::textChanged, this, [this] { refresh(); });
        column->addWidget(query_);
    }
    if (destination == SidebarDestination::Search) {
        results_ = new SessionSearchList;
        connect(results_, &SessionSearchList::chosen, this, [this](const std::string& id) { onSession_(id); });
        // Only the Search page needs the filter: it steers the result list while the focus stays
        // in the query field.
        query_->installEventFilter(this);
        column->addWidget(results_, 1);
    } else if (query_) {
        auto* scroll = new QScrollArea;
        // Its rows take the focus themselves.
        scroll->setFocusPolicy(Qt::NoFocus);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->viewport()->setAutoFillBackground(false);
        rows_->setAutoFillBackground(false);
        scroll->setWidget(rows_);
        column->addWidget(scroll, 1);
    } else {
        column->addWidget(rows_);
    }
    if (destination == SidebarDestination::Projects) {
        hint_ = new DesignInfo(
            QStringLiteral("Choose a folder with Workspace in the message input to add your first project."));
        hint_->setObjectName(QStringLiteral("libraryHint"));
        column->addWidget(hint_);
    }
    column->addStretch();
    // Typing starts the search at once.
    if (query_)
        query_->setFocus();

    if (results_) {
        // A streaming session or a sync changes the summaries often and their entries seldom.
        context.mirror.watch({ModelField::Summaries}, this, [this](const ModelState& state) {
            if (sessions_ && SidebarLibraryViewModel::sameSessionEntries(*sessions_, state))
                return;
            // A new vector replaces the old one and the shared one is never altered, so a search
            // still under way keeps reading the entries it started with.
            sessions_ = std::make_shared<const std::vector<SidebarLibraryViewModel::SessionEntry>>(
                SidebarLibraryViewModel::sessionEntries(state));
            search();
        });
    } else {
        // Many of these changes leave the page as it was; render compares before it touches any
        // widget.
        context.mirror.watch({ModelField::Summaries, ModelField::Host, ModelField::Sync, ModelField::Mode,
                                 ModelField::LocalDeviceId, ModelField::UpstreamProxyPairing},
            this, [this](const ModelState&) { refresh(); });
    }
}

bool SidebarLibrary::eventFilter(QObject* watched, QEvent* event)
{
    // Until results_ exists there is no list to steer, so such keys take the usual way.
    if (watched != query_ || event->type() != QEvent::KeyPress || !results_)
        return QDialog::eventFilter(watched, event);
    switch (static_cast<QKeyEvent*>(event)->key()) {
    case Qt::Key_Down: results_->step(1); return true;
    case Qt::Key_Up: results_->step(-1); return true;
    // A page is the number of whole rows that fit: a list 430 high moves by 430 / 50 = 8 rows.
    // Returning true keeps the key from the field, and keeps Return from reaching the dialog,
    // where it could press a default button.
    case Qt::Key_PageDown: results_->step(results_->height() / SessionSearchList::rowHeight); return true;
    case Qt::Key_PageUp: results_->step(-results_->height() / SessionSearchList::rowHeight); return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: results_->chooseCurrent(); return true;
    default: return QDialog::eventFilter(watched, event);
    }
}

void SidebarLibrary::search()
{
    context_.worker.run<std::vector<SidebarLibraryViewModel::SessionEntry>>(this, "sessionSearch",
        [sessions = sessions_, query = query_->text().toStdString()] {
            return SidebarLibraryViewModel::matching(*sessions, query);
        },
        [this, query = query_->text().toStdString()](std::vector<SidebarLibraryViewModel::SessionEntry> rows) {
            // The highlight stays on its session unless the user typed.
            const bool fromTop = shownQuery_ != query;
            shownQuery_ = query;
            results_->setRows(std::move(rows), fromTop);
        });
}

SidebarLibrary* SidebarLibrary::openSheet(UIContext& context, SidebarDestination destination, OnSession onSession,
    OnDraft onDraft, QWidget* parent)
{
    auto* sheet = new SidebarLibrary(context, destination, std::move(onSession), std::move(onDraft), parent);
    // The sheet deletes itself once closed, and open returns without waiting for that, so a caller
    // who keeps the pointer must hold it in something that notices the deletion, such as a
    // QPointer.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

void SidebarLibrary::refresh()
{
    if (results_) {
        search();
        return;
    }
    const std::string query = query_ ? query_->text().toStdString() : std::string();
    render(SidebarLibraryViewModel::make(destination_, query, context_.mirror.state()));
}

void SidebarLibrary::render(const SidebarLibraryViewModel& page)
{
    // Equal pages return early, which spares the row buttons and any focus they hold from being
    // rebuilt.
    if (shown_ == page)
        return;
    shown_ = page;
    // takeAt only detaches an item, so the widget and the item are deleted separately. For the
    // stretch, widget() is null and the delete does nothing.
    while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& entry : page.projects)
        rowsLayout_->addWidget(projectRow(entry, [this, id = entry.id] { onDraft_(LandingRequest::forProject(id)); }));
    for (const auto& text : page.startingPoints)
        rowsLayout_->addWidget(startingPointCard(
            text, [this, text] { onDraft_(SidebarLibraryViewModel::startingPointRequest(text)); }));
    // The loop above removed the previous stretch along with the rows, so each rebuild adds one
    // again to keep the rows at the top.
    rowsLayout_->addStretch();
    if (hint_)
        hint_->setVisible(page.hint.has_value());
}

} // namespace Ambrel::UI
