/*
 * Builds a sheet that collects a project name and source folders, then turns them into a project
 * group through a chain of asynchronous steps. User input and step results go into one state
 * object; refresh derives a view model from it and from the mirrored model state, and render
 * copies that onto the widgets. The work runs from create to nextStep, which either starts
 * folderStep for one folder or finishes and closes the sheet, and each successful folderStep comes
 * back to nextStep. Errors and cancellation both end in fail, which leaves the sheet open.
 */
#include "Ambrel/UI/MainWindow/CreateProjectDialog.hpp"

#include "Ambrel/UI/Kit/CardFrame.hpp"
#include "Ambrel/UI/Kit/DesignPrimaryButton.hpp"
#include "Ambrel/UI/Kit/ElidedLabel.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/KeyedRows.hpp"
#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/MainWindow/ProjectPicker.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UI/SyncViews/ProjectExclusionsView.hpp"
#include "Ambrel/UIModels/MainWindow/CreateProjectViewModel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace Ambrel::UI {

namespace {

constexpr int sheetWidth = 620;
// How long a folder step waits before asking again while another synchronisation runs.
constexpr int busyRetryMilliseconds = 150;
// The progress bar counts whole numbers, so a fraction is scaled to this range: 0.3337 becomes
// 334, one step being a tenth of a percent.
constexpr int progressSteps = 1000;

QLabel* symbolLabel(const char* symbol, const AdaptiveColor& tint, int size)
{
    auto* label = new QLabel;
    setSymbolPixmap(*label, symbol, tint, size);
    markDecorative(label);
    return label;
}

// A flat button showing only a symbol, named for assistive technology.
QPushButton* symbolButton(const char* symbol, const QString& name, const QString& objectName)
{
    auto* button = new QPushButton;
    button->setObjectName(objectName);
    button->setFlat(true);
    // Push buttons in a dialog are auto-default unless told otherwise, and Return in the name
    // field could then click one of them.
    button->setAutoDefault(false);
    setSymbolIcon(*button, symbol, Palette::secondary, 16);
    button->setAccessibleName(name);
    button->setToolTip(name);
    return button;
}

} // namespace

// One source folder: its name over its full path, and the button that removes it.
class CreateProjectDialog::FolderRow : public QWidget {
public:
    using Model = CreateProjectViewModel::Folder;

    // The row starts blank, and render fills in the name, the path and the button's description.
    // The callback receives whichever folder was rendered last.
    explicit FolderRow(std::function<void(const std::filesystem::path&)> onRemove)
        : name_(plainLabel({}, 13))
        , path_(new ElidedLabel)
        , remove_(symbolButton("minus.circle", {}, QStringLiteral("removeFolder")))
    {
        setObjectName(QStringLiteral("sourceFolder"));
        // Never squeezed: the sheet grows instead.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(symbolLabel("folder", Palette::ink, 16));
        auto* lines = new QVBoxLayout;
        lines->setSpacing(2);
        lines->addWidget(name_);
        path_->setFont(Theme::get().font(11));
        setInk(*path_, Palette::secondary);
        lines->addWidget(path_);
        row->addLayout(lines, 1);
        row->addWidget(remove_);
        // Queued: removing the folder deletes this row, the clicked button with it.
        connect(remove_, &QPushButton::clicked, this, [this, onRemove = std::move(onRemove)] {
            // The path is copied at the click, so a later render cannot redirect the removal to
            // another folder. The queued call holds its own copies of path and callback, which
            // stay valid while the row goes away.
            QMetaObject::invokeMethod(this, [onRemove, folder = folder_] { onRemove(folder); }, Qt::QueuedConnection);
        });
    }

    // The name label is set before the button's texts because these are built from it: a row
    // showing "Docs" gets "Remove Docs" as both accessible name and tooltip.
    void render(const Model& folder)
    {
        folder_ = folder.path;
        name_->setText(shownName(folder.name));
        path_->setText(shownName(folder.path));
        remove_->setAccessibleName(QStringLiteral("Remove %1").arg(name_->text()));
        setPlainToolTip(*remove_, remove_->accessibleName());
    }

    QPushButton* removeButton() const { return remove_; }

private:
    QLabel* name_;
    ElidedLabel* path_;
    QPushButton* remove_;
    // The folder shown by the last render, and the one a click on the button removes.
    std::filesystem::path folder_;
};

// Keeps one row per folder, keyed by the full path, so two folders that are both called "src" in
// different places still get separate rows. A removal changes the dialog's state first and then
// refreshes, which brings the rows in line with it.
class CreateProjectDialog::FolderRows : public KeyedRows<FolderRow> {
public:
    FolderRows(QBoxLayout& layout, CreateProjectDialog& dialog)
        : KeyedRows<FolderRow>(layout, [](const FolderRow::Model& folder) { return folder.path; },
              [&dialog](const FolderRow::Model&) {
                  return new FolderRow([&dialog](const std::filesystem::path& folder) {
                      dialog.state_->removeFolder(folder);
                      dialog.refresh();
                  });
              })
    {
    }
};

// The builder methods create the widgets that render uses without null checks, so they must run
// before anything can call refresh, which includes the watch at the end.
CreateProjectDialog::CreateProjectDialog(UIContext& context, OnCreated onCreated, QWidget* parent)
    : Sheet(parent)
    , context_(context)
    , onCreated_(std::move(onCreated))
    , state_(std::make_unique<CreateProjectState>())
    , busyRetry_(new QTimer(this))
{
    setObjectName(QStringLiteral("createProjectSheet"));
    setWindowTitle(QStringLiteral("Create project"));
    setFixedWidth(sheetWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(22);
    // The height follows the content; the header holds the width.
    column->setSizeConstraint(QLayout::SetMinimumSize);
    column->addWidget(header());
    column->addWidget(nameRow());
    column->addWidget(plainLabel(QStringLiteral("Source folders"), 13, QFont::DemiBold));
    column->addWidget(folderBox());
    column->addWidget(progressBlock());
    error_ = new QLabel;
    error_->setObjectName(QStringLiteral("createProjectError"));
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    error_->setFont(Theme::get().font(12));
    setInk(*error_, Palette::danger);
    column->addWidget(error_);
    column->addWidget(footer());

    busyRetry_->setObjectName(QStringLiteral("busyRetry"));
    // Fires once per start: a folder step that is answered with Busy again has to start the timer
    // anew.
    busyRetry_->setSingleShot(true);
    busyRetry_->setTimerType(Qt::PreciseTimer);
    busyRetry_->setInterval(busyRetryMilliseconds);
    connect(busyRetry_, &QTimer::timeout, this, &CreateProjectDialog::nextStep);
    // QWidget::update has several overloads; this picks the one without arguments, which repaints
    // the whole sheet.
    connect(&Theme::get(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
    name_->setFocus();
    context.mirror.watch(
        {ModelField::Mode, ModelField::Sync, ModelField::PreparingRemoteTask, ModelField::RemoteSyncBusy}, this,
        [this](const ModelState&) { refresh(); });
}

// Defined here, where the state, the view model and the row list are complete types; the unique
// pointers in the header see only forward declarations and could not delete them there.
CreateProjectDialog::~CreateProjectDialog() = default;

// Returns at once, without waiting for the user. The pointer dangles once the sheet has closed, so
// a caller that keeps it needs a guarded pointer.
CreateProjectDialog* CreateProjectDialog::openSheet(UIContext& context, OnCreated onCreated, QWidget* parent)
{
    auto* sheet = new CreateProjectDialog(context, std::move(onCreated), parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

QWidget* CreateProjectDialog::header()
{
    auto* box = new QWidget;
    // The sheet's width less the column's left and right margins: 620 - 56 = 564. It must change
    // along with those margins.
    box->setMinimumWidth(sheetWidth - 2 * 28);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(plainLabel(QStringLiteral("Create project"), 26, QFont::DemiBold));
    row->addStretch();
    return box;
}

QWidget* CreateProjectDialog::nameRow()
{
    auto* card = new CardFrame(12, Palette::background, Palette::border);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(16, 16, 16, 16);
    row->addWidget(symbolLabel("folder", Palette::ink, 16));
    name_ = new QLineEdit;
    name_->setObjectName(QStringLiteral("projectName"));
    name_->setFrame(false);
    name_->setPlaceholderText(QStringLiteral("Project name"));
    name_->setAccessibleName(QStringLiteral("Project name"));
    name_->setFont(Theme::get().font(13));
    name_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    // Runs for typing and for setText alike, so the state follows the field whichever way the text
    // changes.
    connect(name_, &QLineEdit::textChanged, this, [this](const QString& text) {
        state_->name = text.toStdString();
        refresh();
    });
    row->addWidget(name_, 1);
    return card;
}

QWidget* CreateProjectDialog::folderBox()
{
    auto* card = new CardFrame(14, Palette::background, std::nullopt);
    card->setMinimumHeight(120);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(12);
    rows_ = std::make_unique<FolderRows>(*column, *this);
    add_ = new QPushButton(QStringLiteral("Add a folder on this computer"));
    add_->setObjectName(QStringLiteral("addFolder"));
    add_->setAutoDefault(false);
    setSymbolIcon(*add_, "folder.badge.plus", Palette::ink, 15);
    connect(add_, &QPushButton::clicked, this, &CreateProjectDialog::chooseFolder);
    column->addWidget(add_, 0, Qt::AlignHCenter);
    return card;
}

QWidget* CreateProjectDialog::progressBlock()
{
    progress_ = new QWidget;
    progress_->setObjectName(QStringLiteral("createProjectProgress"));
    auto* column = new QVBoxLayout(progress_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    progressLine_ = plainLabel({}, 13);
    progressLine_->setObjectName(QStringLiteral("progressLine"));
    column->addWidget(progressLine_);
    progressBar_ = new QProgressBar;
    progressBar_->setObjectName(QStringLiteral("progressBar"));
    progressBar_->setTextVisible(false);
    progressBar_->setAccessibleName(QStringLiteral("Synchronization progress"));
    column->addWidget(progressBar_);
    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("syncStatus"));
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    status_->setFont(Theme::get().font(11));
    // Two lines at most.
    status_->setMaximumHeight(QFontMetrics(status_->font()).lineSpacing() * 2);
    setInk(*status_, Palette::secondary);
    column->addWidget(status_);
    return progress_;
}

QWidget* CreateProjectDialog::footer()
{
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch();
    cancel_ = new QPushButton(QStringLiteral("Cancel"));
    cancel_->setObjectName(QStringLiteral("createProjectCancel"));
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &CreateProjectDialog::cancel);
    row->addWidget(cancel_);
    primary_ = new DesignPrimaryButton(QStringLiteral("Create project"));
    primary_->setObjectName(QStringLiteral("createProjectButton"));
    // Return in the name field creates nothing.
    primary_->setAutoDefault(false);
    connect(primary_, &QPushButton::clicked, this, &CreateProjectDialog::create);
    row->addWidget(primary_);
    return box;
}

// Looks the colour up at each paint, so a repaint is enough to follow a change of appearance.
void CreateProjectDialog::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), Theme::get().color(Palette::background));
}

void CreateProjectDialog::chooseFolder()
{
    // The choice arrives through a callback, by which time the sheet may have been deleted; the
    // guarded pointer then turns it into a no-op.
    ProjectPicker::chooseProjectFolder(
        context_.worker, this, [sheet = QPointer<CreateProjectDialog>(this)](const std::filesystem::path& folder) {
            if (sheet)
                sheet->reviewFolder(folder);
        });
}

void CreateProjectDialog::reviewFolder(const std::filesystem::path& folder)
{
    // The editor is a child of this sheet and is destroyed with it at the latest. The folder is
    // captured by value because the reference ends with this call.
    auto* editor = new ProjectExclusionsView(context_, folder, [sheet = QPointer<CreateProjectDialog>(this), folder] {
        if (sheet)
            sheet->addReviewedFolder(folder);
    }, this);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editor->open();
}

void CreateProjectDialog::addReviewedFolder(const std::filesystem::path& folder)
{
    state_->addFolder(folder);
    // Adding a folder can change the name held in the state, and the field is then brought in
    // line. Its change signal writes the same text back and refreshes; the refresh below covers
    // the case where the name stayed as it was.
    if (name_->text().toStdString() != state_->name)
        name_->setText(QString::fromStdString(state_->name));
    refresh();
}

// Escape and the window's close button both arrive here, as does cancel when nothing is running.
// While work is under way the request is dropped, so the sheet stays to receive the result.
void CreateProjectDialog::reject()
{
    if (state_->working)
        return;
    QDialog::reject();
}

void CreateProjectDialog::create()
{
    // Checks the rule again against the current state, not the button's last rendered look, since
    // the mirrored state also takes part in it.
    if (!CreateProjectViewModel::make(*state_, context_.mirror.state()).primaryEnabled)
        return;
    // The plan is a copy fixed at this moment, and the work below uses it instead of reading the
    // live state.
    const CreateProjectPlan plan = state_->begin();
    refresh();
    // Named after the write that tells a first attempt from a retry.
    context_.actions.run<ProjectGroupReady>(plan.newGroup ? "addGroup" : "updateGroup", this,
        [plan](App::AppModel& model) -> asio::awaitable<ProjectGroupReady> {
            co_return ensureProjectGroup(model.host(), plan);
        },
        [this](ActionResult<ProjectGroupReady> result) {
            if (!result.value) {
                fail(result.error.value_or(std::string()));
                return;
            }
            state_->groupReady(std::move(*result.value));
            nextStep();
        });
}

// The hub of the run, entered after the group is ready, after each synchronised folder and when
// the busy timer fires. For two folders that need synchronising the path is: group ready, step 0,
// back here, step 1, back here, finish.
void CreateProjectDialog::nextStep()
{
    // Comes before anything else so that a cancel requested during a step takes effect as soon as
    // that step ends. This holds after the last folder too: the sheet then shows the cancelled
    // message and does not close as created.
    if (state_->cancelling) {
        fail(CreateProjectState::cancelledMessage);
        return;
    }
    if (const auto next = state_->advance(context_.mirror.state().mode.clientUsesProxy())) {
        folderStep(*next);
        refresh();
        return;
    }
    // The callback runs only if there is a result to report and a listener was given, whereas the
    // sheet is accepted in either case.
    const auto created = state_->finish();
    if (created && onCreated_)
        onCreated_(created->first, created->second);
    accept();
}

// Works on a copy of the folder taken now, and the index tells the state afterwards which one is
// done. An index outside the list throws from at().
void CreateProjectDialog::folderStep(std::size_t index)
{
    context_.actions.run<FolderSyncStep>("prepareRemoteProject", this,
        [folder = state_->folders.at(index)](App::AppModel& model) { return synchronizeProjectFolder(model, folder); },
        [this, index](ActionResult<FolderSyncStep> result) {
            if (!result.value) {
                fail(result.error.value_or(std::string()));
                return;
            }
            // Busy means the folder was not synchronised, so it is not marked as done. A cancel
            // that came in while the request was running is honoured here, which spares the user
            // another wait on the timer.
            if (*result.value == FolderSyncStep::Busy) {
                if (state_->cancelling)
                    fail(CreateProjectState::cancelledMessage);
                else
                    busyRetry_->start();
                return;
            }
            state_->folderSynchronized(index);
            nextStep();
        });
}

void CreateProjectDialog::cancel()
{
    if (!state_->working) {
        reject();
        return;
    }
    // A wait for the synchroniser ends at once; a running step is left to finish.
    if (busyRetry_->isActive()) {
        // The timer is stopped before failing; otherwise its timeout would enter nextStep again
        // after the run had ended.
        busyRetry_->stop();
        fail(CreateProjectState::cancelledMessage);
        return;
    }
    // The step goes on, and nextStep or the Busy branch of folderStep notices the request when its
    // result arrives. The refresh shows the pending cancel meanwhile.
    state_->requestCancel();
    refresh();
}

void CreateProjectDialog::fail(std::string sentence)
{
    state_->fail(std::move(sentence));
    refresh();
}

// Builds the whole view model anew each time. Calling it more often than needed does no harm,
// because render returns early when nothing differs.
void CreateProjectDialog::refresh()
{
    render(CreateProjectViewModel::make(*state_, context_.mirror.state()));
}

void CreateProjectDialog::render(const CreateProjectViewModel& model)
{
    // Equal models skip all widget work, including the queued resize. Whatever is drawn here must
    // therefore come from the model, or a change to it would not reach the screen.
    if (shown_ && *shown_ == model)
        return;
    rows_->render(model.folders);
    add_->setEnabled(model.foldersEditable);
    // Rebuilds the Tab chain in visual order, since rows come and go. With folders A and B it
    // runs: name, remove A, remove B, add, cancel, primary. The rows have to be rendered first, as
    // the loop looks them up by key.
    QWidget* previous = name_;
    for (const auto& key : rows_->keys()) {
        QPushButton* remove = rows_->row(key)->removeButton();
        remove->setEnabled(model.foldersEditable);
        setTabOrder(previous, remove);
        previous = remove;
    }
    setTabOrder(previous, add_);
    setTabOrder(add_, cancel_);
    setTabOrder(cancel_, primary_);

    progress_->setVisible(model.showsProgress);
    progressLine_->setText(QString::fromStdString(model.progressLine));
    // A known fraction fills the bar in proportion, 0.25 giving 250 of 1000. Without one the range
    // 0 to 0 makes Qt show a moving busy indicator, so the range is set again each time the
    // fraction returns.
    if (model.progressFraction) {
        progressBar_->setRange(0, progressSteps);
        progressBar_->setValue(static_cast<int>(std::lround(*model.progressFraction * progressSteps)));
    } else {
        progressBar_->setRange(0, 0);
    }
    status_->setText(QString::fromStdString(model.status));
    status_->setVisible(!model.status.empty());
    error_->setVisible(model.error.has_value());
    error_->setText(shownLines(model.error.value_or(std::string())));
    cancel_->setText(QString::fromStdString(model.cancelTitle));
    cancel_->setEnabled(model.cancelEnabled);
    primary_->setText(QString::fromStdString(model.primaryTitle));
    primary_->setEnabled(model.primaryEnabled);
    primary_->updateGeometry();
    shown_ = std::make_unique<CreateProjectViewModel>(model);
    // Queued behind the showing of new rows, which the layout counts only once shown.
    QMetaObject::invokeMethod(this, &CreateProjectDialog::fitContent, Qt::QueuedConnection);
}

// Called from the event loop after a render. Several renders in a row queue several calls, and the
// later ones merely set the same size again. The layout is activated first so that the size hint
// counts texts and visibility just changed.
void CreateProjectDialog::fitContent()
{
    // Grows or shrinks to the content; adjustSize would stop at part of a small screen.
    layout()->activate();
    resize(sheetWidth, sizeHint().height());
}

} // namespace Ambrel::UI
