/*
 * Lets the user walk through a project's folders on the proxy and copy the open one to this
 * computer. What the sheet knows lives in model_: a click changes it, a request goes out through
 * context_.actions, the completion writes the outcome back, and render() brings the widgets in
 * line. Browsing goes through list(), first called when the sheet is shown; copying goes through
 * chooseDestination() and download(). The widgets must be built before render() runs, since it
 * uses them without a null check.
 */
#include "Ambrel/UI/SyncViews/ProjectDownloadView.hpp"

#include "Ambrel/App/AppModel.hpp"
#include "Ambrel/Proxy/ProxyRouting.hpp"
#include "Ambrel/Sync/ProjectSynchronizer.hpp"
#include "Ambrel/UI/Kit/DesignPrimaryButton.hpp"
#include "Ambrel/UI/Kit/ElidedLabel.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UI/SyncViews/SyncSheetParts.hpp"
#include "AmbrelProtocol/FileRequests.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Platform/FileRevealer.hpp"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QStandardPaths>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <utility>

namespace Ambrel::UI {

namespace {

using DownloadModel = ProjectDownloadViewModel;

// Buttons, folder rows and the saved mark share this size, so a row's pixmap matches the icon size
// set on the list.
constexpr int downloadSymbolSize = 14;
constexpr int downloadChevronSize = 10;

// Draws each folder row's trailing chevron, which opens it.
class FolderRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The base class paints the row first, with its background, icon and text, so that the chevron
    // lies on top of the selection colour.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        const int size = downloadChevronSize;
        const QPixmap chevron = Theme::get().symbol("chevron.right", Theme::get().color(Palette::secondary), size);
        const QRect area = option.rect;
        // QRect::right() is the last pixel inside the rectangle. In a row at 0, 0 that is 300 wide
        // and 24 high, right() is 299 and the centre's y is 11, so a chevron of 10 is drawn at x
        // 281 and y 6.
        painter->drawPixmap(area.right() - size - 8, area.center().y() - size / 2, chevron);
    }
};

// The save dialog, which hands back the name of a folder that already exists instead of
// opening it: the copy refuses an existing destination and says why.
class DestinationDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override
    {
        // With nothing selected the QFileInfo stays empty and isDir() is false, so the base class
        // decides what happens.
        const QStringList chosen = selectedFiles();
        const QFileInfo named = chosen.isEmpty() ? QFileInfo() : QFileInfo(chosen.front());
        // The folder the dialog is already showing doesn't count as a chosen name. With Downloads
        // open, the name Demo ends the dialog if Downloads/Demo is a folder, while Downloads
        // itself goes on to the base class.
        if (named.isDir() && named != QFileInfo(directory().path())) {
            // Calling QDialog's version skips QFileDialog::accept(), which would enter the folder.
            // The accepted signal is still sent, and chooseDestination() waits for it.
            QDialog::accept();
            return;
        }
        QFileDialog::accept();
    }
};

} // namespace

ProjectDownloadView::ProjectDownloadView(UIContext& context, std::string projectID, std::string projectName,
    std::string initialSubpath, QWidget* parent)
    : Sheet(parent)
    , context_(context)
    , model_(std::move(projectID), std::move(projectName), std::move(initialSubpath))
{
    setObjectName(QStringLiteral("projectDownloadView"));
    setWindowTitle(sheetText(DownloadModel::title));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(500, 480);
    resize(560, 560);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);
    auto* title = plainLabel(sheetText(DownloadModel::title), 17, QFont::DemiBold);
    title->setObjectName(QStringLiteral("downloadTitle"));
    layout->addWidget(title);
    layout->addWidget(secondaryNote(DownloadModel::explanation, QStringLiteral("downloadExplanation"), 12));
    // Each helper appends to the same layout, so the order of these calls is the order on the
    // sheet from top to bottom.
    buildNavigation(*layout);
    buildList(*layout);
    buildResult(*layout);
    layout->addWidget(secondaryNote(DownloadModel::footnote, QStringLiteral("downloadFootnote"), 11));
    buildButtons(*layout);

    // These are the two fields render() reads from the mirrored state: sync for the status line
    // and remoteSyncBusy for whether a copy may start. The watch comes last because its callback
    // touches the widgets built above.
    context_.mirror.watch(
        {ModelField::Sync, ModelField::RemoteSyncBusy}, this, [this](const ModelState&) { render(); });
}

ProjectDownloadView::~ProjectDownloadView() = default;

// open() returns at once, so the caller gets the sheet while it is still on screen. The sheet owns
// itself through WA_DeleteOnClose: a caller must not delete it as well, and one that keeps the
// pointer needs a QPointer.
ProjectDownloadView* ProjectDownloadView::present(UIContext& context, QWidget* parent, std::string projectID,
    std::string projectName, std::string initialSubpath)
{
    auto* sheet = new ProjectDownloadView(context, std::move(projectID), std::move(projectName),
        std::move(initialSubpath), parent ? parent->window() : nullptr);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

void ProjectDownloadView::buildNavigation(QVBoxLayout& layout)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    root_ = sheetButton(QStringLiteral("Project Root"), QStringLiteral("downloadProjectRoot"));
    setSymbolIcon(*root_, "house", Palette::ink, downloadSymbolSize);
    // The model works out which path to ask for and list() sends the request. Back and the folder
    // rows follow the same pattern.
    connect(root_, &QPushButton::clicked, this, [this] { list(model_.goToRoot()); });
    row->addWidget(root_);
    back_ = sheetButton(QStringLiteral("Back"), QStringLiteral("downloadBack"));
    setSymbolIcon(*back_, "chevron.left", Palette::ink, downloadSymbolSize);
    connect(back_, &QPushButton::clicked, this, [this] { list(model_.goBack()); });
    row->addWidget(back_);
    folderTitle_ = new ElidedLabel;
    folderTitle_->setObjectName(QStringLiteral("downloadFolderTitle"));
    folderTitle_->setFont(Theme::get().font(13, QFont::DemiBold));
    row->addWidget(folderTitle_, 1);
    loadingSpinner_ = busySpinner(QStringLiteral("downloadLoading"), QStringLiteral("Loading folders"));
    row->addWidget(loadingSpinner_);
    layout.addLayout(row);
}

void ProjectDownloadView::buildList(QVBoxLayout& layout)
{
    folders_ = new QListWidget;
    folders_->setObjectName(QStringLiteral("downloadFolders"));
    folders_->setAccessibleName(QStringLiteral("Folders"));
    folders_->setItemDelegate(new FolderRowDelegate(folders_));
    folders_->setIconSize(QSize(downloadSymbolSize, downloadSymbolSize));
    // Each row is one icon and one line of text, so the view may measure a single row and use its
    // size for the rest.
    folders_->setUniformItemSizes(true);
    // A click covers the mouse and activation covers the keyboard. Both end in openRow(), which
    // asks the model before it acts.
    connect(folders_, &QListWidget::itemClicked, this, &ProjectDownloadView::openRow);
    connect(folders_, &QListWidget::itemActivated, this, &ProjectDownloadView::openRow);
    layout.addWidget(folders_, 1);
    emptyNote_ = secondaryNote(DownloadModel::emptyNote, QStringLiteral("downloadEmptyNote"), 12);
    emptyNote_->setAlignment(Qt::AlignCenter);
    // The note has the same stretch as the list, and render() shows one or the other, so the rest
    // of the sheet keeps its place when they swap.
    layout.addWidget(emptyNote_, 1);
}

void ProjectDownloadView::buildResult(QVBoxLayout& layout)
{
    progressRow_ = new QWidget;
    auto* progress = new QHBoxLayout(progressRow_);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->addWidget(busySpinner(QStringLiteral("downloadSpinner"), QStringLiteral("Downloading")), 0, Qt::AlignTop);
    progressText_ = new WrapLabel;
    progressText_->setObjectName(QStringLiteral("downloadStatus"));
    progressText_->setFont(Theme::get().font(12));
    // The synchronizer's status takes two lines at most.
    progressText_->setMaximumHeight(progressText_->fontMetrics().lineSpacing() * 2);
    progress->addWidget(progressText_, 1);
    layout.addWidget(progressRow_);

    error_ = new WrapLabel;
    error_->setObjectName(QStringLiteral("downloadError"));
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setInk(*error_, Palette::danger);
    layout.addWidget(error_);

    savedRow_ = new QWidget;
    auto* saved = new QHBoxLayout(savedRow_);
    saved->setContentsMargins(0, 0, 0, 0);
    auto* mark = new QLabel;
    setSymbolPixmap(*mark, "checkmark.circle.fill", Palette::success, downloadSymbolSize);
    saved->addWidget(mark);
    savedText_ = plainLabel({}, 12);
    savedText_->setObjectName(QStringLiteral("downloadSaved"));
    setInk(*savedText_, Palette::success);
    saved->addWidget(savedText_, 1);
    auto* reveal = sheetButton(QStringLiteral("Show in Folder"), QStringLiteral("downloadShowInFolder"));
    connect(reveal, &QPushButton::clicked, this, [this] {
        // render() hides this row while nothing is saved, but the optional is still checked before
        // it is dereferenced.
        if (model_.saved)
            context_.revealer.reveal(*model_.saved);
    });
    saved->addWidget(reveal);
    layout.addWidget(savedRow_);
}

void ProjectDownloadView::buildButtons(QVBoxLayout& layout)
{
    auto* row = new QHBoxLayout;
    cancel_ = sheetButton(QStringLiteral("Cancel Download"), QStringLiteral("cancelDownload"));
    // This only asks for the stop. The outcome arrives in the completion inside download(), with
    // result.cancelled set, and the sheet changes there.
    connect(cancel_, &QPushButton::clicked, this, [this] { download_.cancel(); });
    row->addWidget(cancel_);
    row->addStretch();
    done_ = sheetButton(QStringLiteral("Done"), QStringLiteral("downloadDone"));
    // This class puts its check for a running copy in reject() and not in accept(), so render()
    // has to keep the button disabled while a copy runs.
    connect(done_, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(done_);
    start_ = new DesignPrimaryButton(QStringLiteral("Download This Folder\u2026"));
    start_->setObjectName(QStringLiteral("downloadThisFolder"));
    start_->setAccessibleName(start_->text());
    // Push buttons in a QDialog are auto-default, which could let Return start a copy while the
    // focus is on another widget.
    start_->setAutoDefault(false);
    connect(start_, &QPushButton::clicked, this, &ProjectDownloadView::chooseDestination);
    row->addWidget(start_);
    layout.addLayout(row);
}

void ProjectDownloadView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Show events can come more than once, for example after the window is restored. Without the
    // flag each of them would send another request.
    if (listStarted_)
        return;
    listStarted_ = true;
    list(model_.list());
}

// QDialog routes both Escape and the window's close button through here. If the dialog is still
// visible afterwards it ignores the close event, so returning early is enough to keep the sheet
// open.
void ProjectDownloadView::reject()
{
    if (model_.downloading)
        return; // The sheet stays while the copy runs; "Cancel Download" stops it.
    QDialog::reject();
}

void ProjectDownloadView::list(std::string requested)
{
    // The navigation call that produced the path has already changed the model, so this shows the
    // new state before the answer arrives.
    render();
    using AmbrelProtocol::FilesListResult;
    // The parameters are copied into the action now, so further navigation can't alter a request
    // that is already on its way.
    context_.actions.run<FilesListResult>("files.list", this,
        [params = AmbrelProtocol::FilesListParams{model_.projectID, requested}](
            App::AppModel& model) -> asio::awaitable<FilesListResult> {
            co_return co_await model.routing().proxyRequest<FilesListResult>(
                AmbrelProtocol::RPCMethod::FilesList, params);
        },
        [this, requested](ActionResult<FilesListResult> result) {
            // The requested path goes back with the answer, so the model can tell which request it
            // belongs to. A failure without an error text is passed on as an empty string.
            if (result.value)
                model_.finishListing(requested, result.value->entries);
            else
                model_.failListing(requested, result.error.value_or(std::string()));
            render();
        });
}

void ProjectDownloadView::openRow(QListWidgetItem* item)
{
    const int row = folders_->row(item);
    // QListWidget::row() gives -1 for an item it doesn't hold. Rows and listed_ match index for
    // index because render() fills both from model_.folders.
    if (row < 0 || row >= static_cast<int>(listed_.size()) || !model_.listEnabled())
        return;
    list(model_.openFolder(listed_[static_cast<std::size_t>(row)]));
}

void ProjectDownloadView::chooseDestination()
{
    auto* panel = new DestinationDialog(this, sheetText(DownloadModel::title));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setObjectName(QStringLiteral("downloadDestination"));
    panel->setWindowModality(Qt::WindowModal);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    // An existing name goes to the copy, which refuses it without touching anything.
    panel->setOption(QFileDialog::DontConfirmOverwrite);
    panel->setLabelText(QFileDialog::Accept, QStringLiteral("Save"));
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // If the platform names no download folder, or the folder doesn't exist, the dialog keeps its
    // own starting place.
    if (!downloads.isEmpty() && QFileInfo(downloads).isDir())
        panel->setDirectory(downloads);
    // The name is set after the directory so that it stands for an entry inside that directory.
    panel->selectFile(sheetText(model_.proposedName()));
    // The panel sends this signal itself, so the captured pointer is still valid here, although
    // WA_DeleteOnClose removes the panel afterwards.
    connect(panel, &QFileDialog::accepted, this, [this, panel] {
        const QStringList chosen = panel->selectedFiles();
        // encodeName() turns the text into the bytes the file system uses; render() goes the other
        // way with decodeName().
        if (!chosen.isEmpty() && !chosen.front().isEmpty())
            download(QFile::encodeName(chosen.front()).toStdString());
    });
    panel->open();
}

void ProjectDownloadView::download(const std::filesystem::path& destination)
{
    // The method is public and the save dialog calls it later than the button was clicked, so a
    // disabled button is not enough to keep a second copy from starting.
    if (model_.downloading)
        return;
    // The path to copy is fixed at the start and travels with the action, whatever folder the
    // model shows later.
    const std::string path = model_.startDownload();
    render();
    download_ = context_.actions.run<void>("downloadProject", this,
        [projectID = model_.projectID, path, destination](App::AppModel& model) -> asio::awaitable<void> {
            // projectSynchronizer() can be null. It is checked when the action runs, since time
            // has passed since the folder was chosen.
            if (!model.projectSynchronizer())
                throw AmbrelProtocol::RPCErrorInfo(AmbrelProtocol::RPCErrorInfo::Code::Unavailable,
                    "Proxy is not connected. Local execution is disabled.");
            co_await model.projectSynchronizer()->downloadProject(
                projectID, path, destination, model.projectSyncModel());
        },
        [this, destination](ActionResult<void> result) {
            // The handle is dropped first, so that a later cancel can't reach an action that has
            // ended.
            download_ = {};
            // Cancelling is tested before the error: it passes no text to the model, so a cancel
            // that also carried an error isn't told to the user as a failure.
            if (result.cancelled)
                model_.failDownload(std::nullopt);
            else if (result.error)
                model_.failDownload(result.error);
            else
                model_.finishDownload(destination);
            render();
        });
}

// Every call sets the widgets anew from model_ and the mirrored state, so it may run at any time
// after the build, and as often as needed.
void ProjectDownloadView::render()
{
    const ModelState& state = context_.mirror.state();
    root_->setEnabled(model_.navigationEnabled());
    back_->setVisible(model_.showsBack());
    back_->setEnabled(model_.navigationEnabled());
    folderTitle_->setText(sheetText(model_.folderTitle()));
    loadingSpinner_->setVisible(model_.loading);

    // Refilling the list would lose the current row and the scroll position. If the sync status
    // changes ten times during a copy, render() runs ten times but the rows stay as they are.
    if (listed_ != model_.folders) {
        folders_->clear();
        for (const auto& folder : model_.folders) {
            // Passing the list as the parent appends the item and gives the list ownership, so
            // clear() deletes it later.
            auto* item = new QListWidgetItem(
                QIcon(Theme::get().symbol("folder", Theme::get().color(Palette::accent), downloadSymbolSize)),
                sheetText(folder.name), folders_);
            item->setData(Qt::AccessibleTextRole, sheetText(folder.name));
        }
        // Kept for the next comparison, and for openRow(), which looks up the clicked folder here.
        listed_ = model_.folders;
    }
    folders_->setEnabled(model_.listEnabled());
    folders_->setVisible(!model_.showsEmptyNote());
    emptyNote_->setVisible(model_.showsEmptyNote());

    progressRow_->setVisible(model_.downloading);
    progressText_->setText(sheetText(state.sync ? state.sync->status : std::string()));
    error_->setText(sheetText(model_.error.value_or(std::string())));
    error_->setVisible(model_.error.has_value());
    savedRow_->setVisible(model_.saved.has_value());
    // Only the last part of the path is shown: a copy saved to /home/me/Demo reads as the prefix
    // followed by Demo.
    if (model_.saved)
        savedText_->setText(
            sheetText(DownloadModel::savedPrefix) + QFile::decodeName(model_.saved->filename().c_str()));

    cancel_->setVisible(model_.downloading);
    done_->setEnabled(!model_.downloading);
    // The flag comes from the app's shared state and not from this sheet, so a remote sync started
    // elsewhere can also affect the button.
    start_->setEnabled(model_.canDownload(state.remoteSyncBusy));
}

} // namespace Ambrel::UI
