/*
 * Asks for folders or files, through the desktop portal first and through a sheet of its own when
 * no portal can ask. Inside the sheet, visit reads a folder on the worker and shown makes the
 * result the current listing_, which the rows, the path field and the up button follow. Confirming
 * gathers targets from the field or the list, checks them on the worker, and only then emits
 * itemsChosen and closes. Row numbers count the subfolders first and the files after them, and
 * every method that turns a row into a path relies on that order.
 */
#include "Ambrel/UI/Kit/FolderChooser.hpp"

#include "Ambrel/UI/Kit/AlertBox.hpp"
#include "Ambrel/UI/Kit/DesignPrimaryButton.hpp"
#include "Ambrel/UI/Kit/FileChooserPortal.hpp"
#include "Ambrel/UI/Kit/FlatScrollBar.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/SheetSize.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"
#include "Ambrel/UI/Shell/UIWorker.hpp"
#include "Platform/AppDirectories.hpp"

#include <QDBusConnection>
#include <QHBoxLayout>
#include <QPointer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStringListModel>
#include <QVBoxLayout>

#include <algorithm>

namespace Ambrel::UI {

namespace fs = std::filesystem;

namespace {

constexpr QSize chooserSize(560, 440);

QString pathText(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

// A folder's name shown as the kit shows every outside name; the row keeps the real one.
QStringList rowTexts(const std::vector<std::string>& names)
{
    // One text per name in the same order, because a row's number is later used as an index into
    // the listing.
    QStringList rows;
    rows.reserve(qsizetype(names.size()));
    for (const auto& name : names)
        rows.append(shownName(name));
    return rows;
}

// The folders' names, each beside a folder symbol drawn in the current appearance, then the
// files' beside a document's.
class FolderRows : public QStringListModel {
public:
    using QStringListModel::QStringListModel;

    void show(const FolderListing& listing)
    {
        // Set before the strings, since replacing them makes the view ask data for icons again.
        // With 3 subfolders and 2 files, rows 0 to 2 get the folder symbol and rows 3 and 4 the
        // document.
        folders_ = int(listing.subfolders.size());
        setStringList(rowTexts(listing.subfolders) + rowTexts(listing.files));
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        // Looked up on each request rather than stored, so a repaint after a change of appearance
        // is enough to recolour the symbols.
        if (role == Qt::DecorationRole)
            return Theme::get().symbol(
                index.row() < folders_ ? "folder" : "doc", Theme::get().color(Palette::secondary), 16);
        if (role == Qt::SizeHintRole)
            return QSize(0, 24);
        return QStringListModel::data(index, role);
    }

private:
    int folders_ = 0;
};

} // namespace

FolderChooser::FolderChooser(UIWorker& worker, Options options, QWidget* parent)
    : Sheet(parent)
    , worker_(worker)
    , files_(options.files)
    , path_(new QLineEdit)
    , error_(new WrapLabel(QString()))
    , list_(new QListView)
    , rows_(new FolderRows(this))
    , up_(new QPushButton)
    , confirm_(new DesignPrimaryButton(options.confirm))
{
    setObjectName(QStringLiteral("folderChooser"));
    setWindowTitle(options.message);
    setSheetSize(*this, chooserSize);

    auto* title = plainLabel(options.message, 13, QFont::DemiBold);
    title->setWordWrap(true);
    setSymbolIcon(*up_, "arrow.up", Palette::ink, 14);
    up_->setObjectName(QStringLiteral("folderChooserUp"));
    up_->setAccessibleName(QStringLiteral("Enclosing Folder"));
    setPlainToolTip(*up_, QStringLiteral("Enclosing Folder"));
    // Buttons in a dialog are auto-default and would take Return while focused; turning that off
    // here and below leaves Return to the confirming button.
    up_->setAutoDefault(false);
    path_->setObjectName(QStringLiteral("folderChooserPath"));
    path_->setAccessibleName(files_ ? QStringLiteral("File path") : QStringLiteral("Folder path"));
    path_->setClearButtonEnabled(true);
    error_->setObjectName(QStringLiteral("folderChooserError"));
    error_->setFont(Theme::get().font(11.5));
    setInk(*error_, Palette::danger);
    error_->hide();

    list_->setObjectName(QStringLiteral("folderChooserList"));
    list_->setAccessibleName(files_ ? QStringLiteral("Folders and files") : QStringLiteral("Folders"));
    list_->setModel(rows_);
    // The string list model's rows are editable, so without this a double click could edit a name
    // instead of opening the row.
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setSelectionMode(options.several ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
    list_->setUniformItemSizes(true);
    list_->setVerticalScrollBar(new FlatScrollBar);
    // The filter sees Return before the view does; the path field gets the same filter below.
    list_->installEventFilter(this);

    auto* newFolder = new QPushButton(QStringLiteral("New Folder"));
    newFolder->setAccessibleName(newFolder->text());
    newFolder->setAutoDefault(false);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setAccessibleName(cancel->text());
    cancel->setAutoDefault(false);
    confirm_->setAccessibleName(options.confirm);
    confirm_->setObjectName(QStringLiteral("folderChooserConfirm"));
    confirm_->setDefault(true);

    auto* pathRow = new QHBoxLayout;
    pathRow->setSpacing(6);
    pathRow->addWidget(up_);
    pathRow->addWidget(path_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(newFolder);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm_);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 16);
    column->setSpacing(10);
    column->addWidget(title);
    column->addLayout(pathRow);
    column->addWidget(error_);
    column->addWidget(list_, 1);
    column->addLayout(buttons);

    // The folder is looked up at the click, so the button goes up from whatever is shown by then.
    connect(up_, &QPushButton::clicked, this, [this] { visit(listing_.folder.parent_path()); });
    connect(list_, &QListView::activated, this, &FolderChooser::enterRow);
    connect(newFolder, &QPushButton::clicked, this, &FolderChooser::newFolder);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm_, &QPushButton::clicked, this, &FolderChooser::confirm);
    path_->installEventFilter(this);
    path_->setFocus();
    // Set before anything is read, so that typedPath and confirm have a folder to resolve and
    // compare against from the start.
    listing_.folder = options.start;
    path_->setText(pathText(options.start));
    // A starting folder that has gone opens the home folder instead.
    worker_.run<FolderListing>(this, "folderChooserList",
        [start = options.start, home = Platform::AppDirectories::home(), files = files_] {
            // If the home folder can't be read either, its error is the one that reaches shown.
            FolderListing listing = FolderListing::read(start, 10'000, files);
            return listing.error ? FolderListing::read(home, 10'000, files) : listing;
        },
        [this, placed = path_->text()](FolderListing listing) {
            // A path typed before the first folder was read stays as typed.
            const QString typed = path_->text();
            // shown overwrites the field, so the typed text is taken before it and put back after.
            // If the field opened with /data and now says /data/x, the list shows /data and the
            // field keeps /data/x; an untouched field takes the folder really read.
            shown(std::move(listing));
            if (typed != placed)
                path_->setText(typed);
        });
}

void FolderChooser::choose(UIWorker& worker, Options options, QWidget* parent, Chosen chosen)
{
    // Filled from options before the closure below takes them over by move.
    FileChooserPortal::Question question{options.message, options.confirm, options.start,
        FileChooserPortal::windowHandle(parent), options.several, options.files, options.filters};
    // The fallback may run after this function has returned, so the worker it refers to must still
    // exist then. A null QPointer alone could mean that there never was a parent or that it has
    // been destroyed; orphan tells the two apart, and only the first still opens a chooser.
    FileChooserPortal::choose(QDBusConnection::sessionBus(), std::move(question), parent,
        [chosen](const std::vector<fs::path>& items) {
            // An empty answer is a cancel, and chosen isn't called for it.
            if (!items.empty() && chosen)
                chosen(items);
        },
        [&worker, options = std::move(options), parent = QPointer<QWidget>(parent), orphan = parent == nullptr, chosen] {
            // Without a window to open over, the chooser is a window of its own.
            if (parent || orphan)
                open(worker, options, parent, chosen);
        });
}

FolderChooser* FolderChooser::open(UIWorker& worker, Options options, QWidget* parent, Chosen chosen)
{
    auto* chooser = new FolderChooser(worker, std::move(options), parent);
    // The pointer returned is good only until the chooser closes.
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    // Only a confirmed choice emits itemsChosen, so cancelling ends without a call.
    connect(chooser, &FolderChooser::itemsChosen, chooser, [chosen = std::move(chosen)](const std::vector<fs::path>& folders) {
        if (chosen)
            chosen(folders);
    });
    // Qualified because the static open of this class hides the one of QDialog.
    chooser->QDialog::open();
    return chooser;
}

// Return opens the folder typed or the row chosen; on the folder already shown it confirms.
bool FolderChooser::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true uses up the key. Otherwise Return goes on to the widget and from there can
    // reach the dialog's default button, which confirms.
    if ((watched == path_ || watched == list_) && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (watched == list_ && list_->currentIndex().isValid()) {
                enterRow();
                return true;
            }
            if (watched == path_ && typedPath() != listing_.folder) {
                // When files are wanted the typed path may be a file or a folder; confirmFiles
                // finds out on the worker and opens a folder itself.
                if (files_)
                    confirmFiles();
                else
                    visit(typedPath());
                return true;
            }
        }
    }
    return Sheet::eventFilter(watched, event);
}

fs::path FolderChooser::typedPath() const
{
    // Callers compare the result with listing_.folder: equal means that nothing else was typed,
    // and the list's selection counts instead.
    return FolderListing::resolve(path_->text().trimmed().toStdString(), listing_.folder, Platform::AppDirectories::home());
}

// Reads `folder` on the worker; the list changes only once it has been read.
void FolderChooser::visit(const fs::path& folder)
{
    // Uses the same key as the constructor's first read, so a newer visit makes an older one
    // stale. The folder and the flag are copied, so the worker reads no member.
    worker_.run<FolderListing>(this, "folderChooserList",
        [folder, files = files_] { return FolderListing::read(folder, 10'000, files); },
        [this](FolderListing listing) { shown(std::move(listing)); });
}

void FolderChooser::shown(FolderListing listing)
{
    // A failed read leaves the old listing, its rows and the typed text in place, so the path can
    // be corrected.
    if (listing.error) {
        setError(*listing.error);
        return;
    }
    setError({});
    // Comes before the lines below, which all read from listing_; the parameter is emptied by the
    // move.
    listing_ = std::move(listing);
    path_->setText(pathText(listing_.folder));
    // rows_ is declared as the base class but is made as FolderRows in the constructor, which the
    // cast depends on.
    static_cast<FolderRows*>(rows_)->show(listing_);
    // The root has no relative part and so no enclosing folder: "/" turns the button off, "/home"
    // turns it on.
    up_->setEnabled(listing_.folder.has_relative_path());
}

// A folder's row opens it; a file's chooses it.
void FolderChooser::enterRow()
{
    // Without a current row this is -1, so it is tested before the conversion to an unsigned
    // index.
    const int row = list_->currentIndex().row();
    if (row >= 0 && std::size_t(row) < listing_.subfolders.size())
        visit(listing_.folder / listing_.subfolders[std::size_t(row)]);
    else if (row >= 0 && files_)
        confirmFiles();
}

// The rows chosen in the list, in the list's order whatever order they were picked in.
std::vector<std::size_t> FolderChooser::pickedRows() const
{
    std::vector<std::size_t> picked;
    // selectedRows follows the selection, not the list, hence the sort below. Rows beyond the
    // listing are dropped, which keeps the callers' indexing within its two lists.
    for (const QModelIndex& index : list_->selectionModel()->selectedRows())
        if (std::size_t(index.row()) < listing_.subfolders.size() + listing_.files.size())
            picked.push_back(std::size_t(index.row()));
    std::sort(picked.begin(), picked.end());
    return picked;
}

// The folder typed, else the folders chosen in the list (one unless several may be), else the
// one shown; each is checked to be a folder on the worker before the sheet closes with them.
void FolderChooser::confirm()
{
    if (files_) {
        confirmFiles();
        return;
    }
    // Starts with the typed path and gives it up only if it is the folder shown and rows are
    // picked. With /srv showing a, b and c, picking the first and third gives /srv/a and /srv/c,
    // picking none gives /srv, and a different typed path wins over any picks.
    std::vector<fs::path> targets{typedPath()};
    if (targets.front() == listing_.folder) {
        const std::vector<std::size_t> picked = pickedRows();
        if (!picked.empty())
            targets.clear();
        for (const std::size_t row : picked)
            targets.push_back(listing_.folder / listing_.subfolders[row]);
    }
    // Off while the check runs, so a second click can't start another; the result turns it on
    // again, whether it failed or not.
    confirm_->setEnabled(false);
    worker_.run<std::optional<std::string>>(this, "folderChooserConfirm",
        [targets] {
            // The first folder that can't be read stops the check, and then none of the targets is
            // handed on.
            for (const fs::path& target : targets)
                if (auto error = FolderListing::read(target, 0).error)
                    return error;
            return std::optional<std::string>();
        },
        [this, targets](std::optional<std::string> error) {
            confirm_->setEnabled(true);
            if (error) {
                setError(*error);
                return;
            }
            // Emitted before accept, since closing also leads to the deletion of a chooser made by
            // open. These are the targets that were checked, whatever has been picked or typed
            // since.
            emit itemsChosen(targets);
            accept();
        });
}

// The path typed, else the files chosen in the list; a folder among them (typed or the one row
// chosen) is opened instead, and anything else than a file is said under the field. Checked on the
// worker before the sheet closes with them.
void FolderChooser::confirmFiles()
{
    // A typed path leaves the picked rows out altogether. Otherwise rows past the subfolders index
    // the files: with 2 subfolders, row 4 is files[2].
    std::vector<fs::path> targets;
    if (const fs::path typed = typedPath(); typed != listing_.folder)
        targets.push_back(typed);
    else
        for (const std::size_t row : pickedRows())
            targets.push_back(listing_.folder
                / (row < listing_.subfolders.size() ? listing_.subfolders[row]
                                                    : listing_.files[row - listing_.subfolders.size()]));
    // Reached when nothing was typed and no row is selected; the worker isn't asked at all.
    if (targets.empty()) {
        setError(noFileText);
        return;
    }
    // As made by default, with neither a folder nor an error, it means that every target passed.
    struct Checked {
        bool folder = false;
        std::optional<std::string> error;
    };
    confirm_->setEnabled(false);
    worker_.run<Checked>(this, "folderChooserConfirm",
        [targets] {
            std::error_code error;
            // A path that doesn't exist is simply not a directory here, so checkFile gets to name
            // the problem. Among several targets a folder isn't opened but goes through checkFile
            // like the rest.
            if (targets.size() == 1 && std::filesystem::is_directory(targets.front(), error))
                return Checked{true, std::nullopt};
            for (const fs::path& target : targets)
                if (auto problem = FolderListing::checkFile(target))
                    return Checked{false, problem};
            return Checked{};
        },
        [this, targets](Checked checked) {
            confirm_->setEnabled(true);
            if (checked.folder)
                visit(targets.front());
            else if (checked.error)
                setError(*checked.error);
            else {
                emit itemsChosen(targets);
                accept();
            }
        });
}

void FolderChooser::newFolder()
{
    auto* ask = new AlertBox(QStringLiteral("New Folder"), QStringLiteral("Name of the new folder"), this);
    auto* name = new QLineEdit;
    name->setAccessibleName(QStringLiteral("Folder name"));
    name->setMinimumWidth(260);
    ask->addField(name);
    ask->addButton(QStringLiteral("Cancel"), AlertBox::Role::Cancel);
    ask->addButton(QStringLiteral("Create"), AlertBox::Role::Default);
    ask->openModal([this, chooser = QPointer<FolderChooser>(this), name](int button) {
        // The closure may run after the chooser has gone, so the pointer is tested before any
        // member is touched. Create was added second and answers as 1; every other answer makes
        // nothing.
        if (!chooser || button != 1)
            return;
        // Copied now, so the new folder is made in, and then opened from, the folder shown when
        // the question was answered, even if another is visited meanwhile.
        const fs::path parent = listing_.folder;
        const std::string wanted = name->text().trimmed().toStdString();
        worker_.run<std::optional<std::string>>(this, "folderChooserMake",
            [parent, wanted] { return FolderListing::make(parent, wanted); },
            [this, parent, wanted](std::optional<std::string> error) {
                if (error)
                    setError(*error);
                else
                    visit(parent / wanted);
            });
    });
}

void FolderChooser::setError(const std::string& text)
{
    // An empty text hides the label, which is how shown clears an earlier error after a good read.
    error_->setText(QString::fromStdString(text));
    error_->setVisible(!text.empty());
}

} // namespace Ambrel::UI
