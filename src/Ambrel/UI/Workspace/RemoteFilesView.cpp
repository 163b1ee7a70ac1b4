/*
 * Shows one folder of a Proxy project beside a preview of one file. The state lives in files_, and
 * render() brings the widgets in line with it. A user action asks files_ for a listing or a read;
 * list() and read() draw the interim state, send the request in the background, give the answer
 * back to files_ with the token it issued, and draw again. Showing the page starts a listing when
 * files_ offers one, and hiding it makes files_ drop the replies still awaited.
 */
#include "Ambrel/UI/Workspace/RemoteFilesView.hpp"

#include "Ambrel/Proxy/ProxyRouting.hpp"
#include "Ambrel/UI/Kit/CardFrame.hpp"
#include "Ambrel/UI/Kit/ContentUnavailableView.hpp"
#include "Ambrel/UI/Kit/DesignHeader.hpp"
#include "Ambrel/UI/Kit/Divider.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UI/SyncViews/ProjectDownloadView.hpp"
#include "Ambrel/UI/Workspace/RemoteFileListModel.hpp"
#include "Ambrel/UI/Workspace/RemoteFileListView.hpp"
#include "Ambrel/UI/Workspace/WorkspaceText.hpp"
#include "AmbrelProtocol/RPCMethod.hpp"
#include "AmbrelProtocol/WireCoding.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>

namespace Ambrel::UI {

using AmbrelProtocol::FileEntry;
using AmbrelProtocol::RPCMethod;

namespace {

// Passed with the file read only; folder listings are sent without a wait of their own.
constexpr std::chrono::seconds ownRequestWait{90};

// A pane of the split view: the surface in a rounded outline.
CardFrame* splitPane()
{
    auto* pane = new CardFrame(16, Palette::surface, Palette::border);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    return pane;
}

} // namespace

RemoteFilesView::RemoteFilesView(UIContext& context, std::optional<std::string> preferredProjectID, QWidget* parent)
    : QWidget(parent)
    , context_(context)
{
    setObjectName(QStringLiteral("remoteFilesView"));
    // Has to be in place before the first showEvent(), where files_ chooses the initial project.
    files_.preferredProjectID = std::move(preferredProjectID);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(18);
    column->addWidget(new DesignHeader(
        QStringLiteral("Files"), QStringLiteral("Browse and download files in your Proxy workspace."), "folder"));
    column->addWidget(buildToolbar());
    failure_ = workspaceText({}, 12, QFont::Normal, Palette::danger, Selectable::Yes);
    failure_->setObjectName(QStringLiteral("filesFailure"));
    column->addWidget(failure_);
    auto* split = new QSplitter(Qt::Horizontal);
    split->setChildrenCollapsible(false);
    split->addWidget(buildFolderPane());
    split->addWidget(buildPreviewPane());
    split->setStretchFactor(1, 1);
    column->addWidget(split, 1);
    // A change of the remote host redraws only the picker; it starts no listing and leaves the
    // other widgets alone.
    context.mirror.watch({ModelField::RemoteHost}, this, [this](const ModelState&) { renderPicker(); });
    // Comes after the toolbar, the failure line and both panes are built, because render() uses
    // widgets from all of them without null checks.
    render();
}

RemoteFilesView::~RemoteFilesView() = default;

QWidget* RemoteFilesView::buildToolbar()
{
    auto* bar = new QWidget;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    picker_ = new QComboBox;
    picker_->setObjectName(QStringLiteral("projectPicker"));
    picker_->setAccessibleName(QStringLiteral("Project"));
    picker_->setMaximumWidth(250);
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // This signal also fires when code changes the index, which is why chooseProject() checks
    // renderingPicker_.
    connect(picker_, &QComboBox::currentIndexChanged, this, &RemoteFilesView::chooseProject);
    row->addWidget(picker_);
    pathField_ = new QLineEdit;
    pathField_->setPlaceholderText(QStringLiteral("Relative path on Proxy"));
    pathField_->setAccessibleName(QStringLiteral("Relative path on Proxy"));
    // textEdited reports only the user's typing, so the setText() in render() does not come back
    // here. Each keystroke updates files_.path at once, before any directory is read.
    connect(pathField_, &QLineEdit::textEdited, this, [this](const QString& text) { files_.path = text.toStdString(); });
    connect(pathField_, &QLineEdit::returnPressed, this, &RemoteFilesView::loadDirectory);
    row->addWidget(pathField_, 1);
    readDirectory_ = new QPushButton(QStringLiteral("Read Directory"));
    connect(readDirectory_, &QPushButton::clicked, this, &RemoteFilesView::loadDirectory);
    row->addWidget(readDirectory_);
    download_ = new QPushButton(QStringLiteral("Download Folder\u2026"));
    download_->setAccessibleName(QStringLiteral("Download Folder\u2026"));
    setSymbolIcon(*download_, "arrow.down.to.line", Palette::ink, 14);
    connect(download_, &QPushButton::clicked, this, &RemoteFilesView::openDownload);
    row->addWidget(download_);
    return bar;
}

QWidget* RemoteFilesView::buildFolderPane()
{
    auto* pane = splitPane();
    pane->setMinimumWidth(240);
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(6);
    auto* symbol = decorativeSymbol("folder", Palette::ink, 13);
    row->addWidget(symbol);
    folderTitle_ = workspaceText({}, 12, QFont::Medium);
    folderTitle_->setObjectName(QStringLiteral("folderTitle"));
    folderTitle_->setWordWrap(false);
    row->addWidget(folderTitle_, 1);
    auto* spinner = new QProgressBar;
    // An empty range turns the bar into a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(36, 8);
    spinner->setAccessibleName(QStringLiteral("Loading"));
    spinner_ = spinner;
    row->addWidget(spinner_);
    up_ = new QToolButton;
    up_->setAutoRaise(true);
    up_->setAccessibleName(QStringLiteral("Up"));
    up_->setToolTip(QStringLiteral("Up"));
    setSymbolIcon(*up_, "arrow.up", Palette::ink, 13);
    connect(up_, &QToolButton::clicked, this, &RemoteFilesView::goUp);
    row->addWidget(up_);
    pane->layout()->addWidget(header);
    pane->layout()->addWidget(divider(Qt::Horizontal));

    folderStack_ = new QStackedWidget;
    entries_ = new RemoteFileListModel(this);
    list_ = new RemoteFileListView;
    list_->setModel(entries_);
    // Activating lists anew, which replaces every row: it happens once the click is over.
    connect(list_, &RemoteFileListView::rowActivated, this, [this](int row) {
        // The entry is copied now, so replacing the rows before the queued call runs cannot change
        // what gets activated. With this view as the context object, Qt discards the call if the
        // view is destroyed first.
        QMetaObject::invokeMethod(this, [this, entry = entries_->entry(row)] { activate(entry); }, Qt::QueuedConnection);
    });
    // The list must be page 0 and the placeholder page 1, because render() selects them by number.
    folderStack_->addWidget(list_);
    folderPlaceholder_ = new ContentUnavailableView(
        "folder", QStringLiteral("Choose a project"), QStringLiteral("Files from your selected workspace appear here."));
    folderPlaceholder_->setObjectName(QStringLiteral("folderPlaceholder"));
    folderStack_->addWidget(folderPlaceholder_);
    pane->layout()->addWidget(folderStack_);
    return pane;
}

QWidget* RemoteFilesView::buildPreviewPane()
{
    auto* pane = splitPane();
    pane->setMinimumWidth(330);
    previewStack_ = new QStackedWidget;
    // The placeholder must be page 0 and the text page 1, as render() expects.
    previewStack_->addWidget(new ContentUnavailableView("doc.text.magnifyingglass",
        QStringLiteral("Select a file to preview"), QStringLiteral("Choose a file from the list to view its contents.")));
    preview_ = new QPlainTextEdit;
    preview_->setObjectName(QStringLiteral("filePreview"));
    preview_->setAccessibleName(QStringLiteral("File preview"));
    preview_->setReadOnly(true);
    preview_->setLineWrapMode(QPlainTextEdit::NoWrap);
    preview_->setFrameShape(QFrame::NoFrame);
    preview_->setFont(Theme::get().mono());
    preview_->document()->setDocumentMargin(18);
    preview_->viewport()->setAutoFillBackground(false);
    previewStack_->addWidget(preview_);
    pane->layout()->addWidget(previewStack_);
    return pane;
}

void RemoteFilesView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Runs at each appearance, so coming back to the page asks files_ for a listing again. Even
    // when it returns none, list() still redraws.
    list(files_.chooseInitialProject(context_.mirror.state()));
}

void RemoteFilesView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    files_.dropPendingReplies();
}

void RemoteFilesView::loadDirectory()
{
    list(files_.loadDirectory());
}

void RemoteFilesView::goUp()
{
    list(files_.goUp());
}

void RemoteFilesView::activate(const FileEntry& entry)
{
    // The result carries either a read, which goes to the preview, or an optional listing. With
    // neither, list() only redraws.
    auto activation = files_.activate(entry);
    if (activation.read) {
        read(std::move(*activation.read));
        return;
    }
    list(std::move(activation.listing));
}

void RemoteFilesView::openDownload()
{
    if (files_.project.empty())
        return;
    // The path is the current content of files_.path, so text typed into the field counts even if
    // that folder was never read.
    ProjectDownloadView::present(
        context_, this, files_.project, files_.downloadProjectName(context_.mirror.state()), files_.path);
}

void RemoteFilesView::chooseProject(int index)
{
    // The first test skips index changes made by renderPicker(); a negative index means the box
    // has no current item.
    if (renderingPicker_ || index < 0)
        return;
    // The item data holds the project's id, stored by renderPicker(); the visible text is only its
    // title.
    const std::string chosen = picker_->itemData(index).toString().toStdString();
    if (chosen == files_.project)
        return;
    // projectChanged() takes no argument, so the new project must be assigned before it is called.
    files_.project = chosen;
    list(files_.projectChanged());
}

void RemoteFilesView::list(std::optional<RemoteFilesModel::Listing> listing)
{
    // The caller has already changed files_, so the widgets are updated even when there is nothing
    // to request.
    render();
    if (!listing)
        return;
    // The token stays with the completion handler and returns with the answer, so files_ can match
    // a reply to the request it belongs to.
    const std::uint64_t token = listing->token;
    context_.actions.run<AmbrelProtocol::FilesListResult>(
        "list remote folder", this,
        [params = std::move(listing->params)](App::AppModel& model) -> asio::awaitable<AmbrelProtocol::FilesListResult> {
            co_return co_await model.routing().proxyRequest<AmbrelProtocol::FilesListResult>(RPCMethod::FilesList, params);
        },
        [this, token](ActionResult<AmbrelProtocol::FilesListResult> result) {
            // A result with neither value nor error leaves files_ as it is and only leads to a
            // redraw.
            if (result.value)
                files_.applyListing(token, std::move(result.value->entries));
            else if (result.error)
                files_.failListing(token, *result.error);
            render();
        });
}

void RemoteFilesView::read(RemoteFilesModel::Read request)
{
    render();
    // Works as in list(), but the answer is passed on as raw JSON for files_ to interpret.
    const std::uint64_t token = request.token;
    context_.actions.run<Foundation::JSONValue>(
        "read remote file", this,
        [params = std::move(request.params)](App::AppModel& model) -> asio::awaitable<Foundation::JSONValue> {
            // Parameters that cannot be written fail here and show in the preview like any error.
            Foundation::JSONValue wired = AmbrelProtocol::wire(params);
            co_return co_await model.routing().proxyRequestRaw(RPCMethod::FilesRead, std::move(wired), ownRequestWait);
        },
        [this, token](ActionResult<Foundation::JSONValue> result) {
            if (result.value)
                files_.applyRead(token, result.value);
            else if (result.error)
                files_.failRead(token, *result.error);
            render();
        });
}

void RemoteFilesView::render()
{
    renderPicker();
    // Setting the text moves the cursor to the end, so the field is written only when it differs.
    // While the user types, both sides already agree and the cursor stays where it is.
    if (pathField_->text().toStdString() != files_.path)
        pathField_->setText(QString::fromStdString(files_.path));
    readDirectory_->setEnabled(files_.canReadDirectory());
    download_->setEnabled(files_.canDownload());
    failure_->setVisible(files_.failure.has_value());
    failure_->setText(shownLines(files_.failure.value_or(std::string())));
    folderTitle_->setText(shownName(files_.folderTitle()));
    spinner_->setVisible(files_.loading);
    up_->setVisible(files_.showsUp());
    // Can be called on every render, because the model ignores an equal list and so keeps the
    // current row.
    entries_->setEntries(files_.entries);
    const auto placeholder = files_.emptyStateTitle();
    // A title means there are no rows to show: page 1 appears with that title. Without one, page 0
    // shows the list.
    if (placeholder)
        folderPlaceholder_->setTitle(QString::fromStdString(*placeholder));
    folderStack_->setCurrentIndex(placeholder ? 1 : 0);
    // This return ends render() when no file is selected, so drawing that does not concern the
    // preview belongs above it. The old text stays in preview_, hidden behind page 0.
    if (!files_.selectedFile) {
        previewStack_->setCurrentIndex(0);
        return;
    }
    // Replacing the text would lose the reader's scroll position and selection, so an equal text
    // is left alone on renders caused by something else.
    if (preview_->toPlainText().toStdString() != files_.content)
        preview_->setPlainText(QString::fromStdString(files_.content));
    previewStack_->setCurrentIndex(1);
}

void RemoteFilesView::renderPicker()
{
    auto items = files_.pickerItems(context_.mirror.state());
    // Covers both the rebuild and the selection below. clear() moves the index to -1 and the first
    // addItem() moves it to 0; without the flag, chooseProject() would take that 0 for the user's
    // choice and switch projects.
    renderingPicker_ = true;
    // Rebuilding only for changed items keeps an unrelated render from emptying the box.
    if (items != pickerItems_) {
        picker_->clear();
        for (const auto& item : items)
            picker_->addItem(shownName(item.title), QString::fromStdString(item.id));
        pickerItems_ = std::move(items);
    }
    // Runs even when the items are unchanged, since files_.project can change by itself.
    // pickerItems_ and the box share one order, so the position in the vector is the index in the
    // box.
    for (std::size_t index = 0; index < pickerItems_.size(); ++index)
        if (pickerItems_[index].id == files_.project)
            picker_->setCurrentIndex(static_cast<int>(index));
    renderingPicker_ = false;
}

} // namespace Ambrel::UI
