/*
 * Lets the user edit the rules that exclude files of a project folder, as text or by picking
 * items, and previews what a walk of the folder finds under them. The view model's static
 * functions change state_, Model::make() derives from it what the sheet should show, and render()
 * applies that when it differs from shown_. Walks run on the worker; their reports come back
 * through gate_ and their results through the completions, each with the generation it was started
 * under. Starting a walk stops the one before it, and closing the sheet stops the last.
 */
#include "Ambrel/UI/SyncViews/ProjectExclusionsView.hpp"

#include "Ambrel/UI/Kit/DesignPrimaryButton.hpp"
#include "Ambrel/UI/Kit/ElidedLabel.hpp"
#include "Ambrel/UI/Kit/FolderChooser.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"
#include "Ambrel/UI/Shell/GuiGate.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UI/Shell/UIWorker.hpp"
#include "Foundation/UUIDText.hpp"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace Ambrel::UI {

namespace {

using Model = ProjectExclusionsViewModel;

constexpr int fractionSteps = 1000;
// Caps the height of the preview: rows that need 60 pixels get 60, while rows that need 800 get
// 220 and scroll.
constexpr int previewListHeight = 220;

QString text(std::string_view value)
{
    // A string_view need not end in a zero byte, so the length is passed along with the pointer.
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

WrapLabel* smallText(std::string_view value, const QString& name)
{
    auto* label = new WrapLabel(text(value));
    label->setObjectName(name);
    label->setFont(Theme::get().font(11));
    setInk(*label, Palette::secondary);
    return label;
}

void makeSelectable(QLabel& label)
{
    label.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

QPushButton* button(const QString& title, const QString& name)
{
    auto* button = new QPushButton(title);
    button->setObjectName(name);
    button->setAccessibleName(title);
    // Keeps Return from pressing a button that doesn't have the focus.
    button->setAutoDefault(false);
    return button;
}

QProgressBar* busyBar(const QString& name, int width)
{
    auto* bar = new QProgressBar;
    bar->setObjectName(name);
    // An empty range makes QProgressBar show movement without a percentage, for work whose length
    // isn't known.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(width, 6);
    return bar;
}

void clear(QVBoxLayout& layout)
{
    // Later, since the row's own button may be the one whose click is being handled.
    while (QLayoutItem* item = layout.takeAt(0)) {
        // The stretch at the end of the rows is an item without a widget, so there is only the
        // item to delete.
        if (QWidget* widget = item->widget()) {
            // deleteLater() waits for the event loop. Until then the old row would stay visible
            // among the new ones if it weren't hidden.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt() hands over the layout item, and deleting that doesn't delete the widget it
        // held.
        delete item;
    }
}

} // namespace

// The work key holds a new UUID, so each sheet has its own, and both kinds of walk in one sheet
// use the same key. The gate is shared because progress callbacks keep a copy that can outlive the
// sheet. render() comes last, when the widgets it sets all exist; shown_ is still empty then, so
// everything is applied.
ProjectExclusionsView::ProjectExclusionsView(
    UIContext& context, std::filesystem::path root, std::function<void()> onSaved, QWidget* parent)
    : Sheet(parent)
    , context_(context)
    , root_(std::move(root))
    , onSaved_(std::move(onSaved))
    , workKey_("projectExclusions/" + Foundation::newUUIDText())
    , gate_(std::make_shared<GuiGate>(this))
{
    setObjectName(QStringLiteral("projectExclusionsView"));
    setWindowTitle(text(Model::title));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(560, 600);
    resize(600, 720);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(8);
    buildHeader(*layout);
    buildControls(*layout);
    buildProgress(*layout);
    buildEditor(*layout);
    buildPreview(*layout);
    buildButtons(*layout);
    render();
}

// A walk may still be running on its own thread and hold a copy of gate_. It is asked to stop, and
// the gate is closed so that its reports no longer lead to a sheet that is gone.
ProjectExclusionsView::~ProjectExclusionsView()
{
    walkStop_.request_stop();
    gate_->close();
}

void ProjectExclusionsView::buildHeader(QVBoxLayout& layout)
{
    auto* title = plainLabel(text(Model::title), 15, QFont::DemiBold);
    title->setObjectName(QStringLiteral("exclusionsTitle"));
    layout.addWidget(title);
    auto* rootPath = smallText({}, QStringLiteral("exclusionsRoot"));
    // A path is bytes in the file system's encoding, so it goes through decodeName() and not
    // through the UTF-8 conversion in smallText().
    rootPath->setText(QFile::decodeName(root_.c_str()));
    makeSelectable(*rootPath);
    layout.addWidget(rootPath);
    auto* explanation = new WrapLabel(text(Model::explanation));
    explanation->setObjectName(QStringLiteral("exclusionsExplanation"));
    setInk(*explanation, Palette::secondary);
    layout.addWidget(explanation);
}

void ProjectExclusionsView::buildControls(QVBoxLayout& layout)
{
    auto* row = new QHBoxLayout;
    excludeItems_ = button(QStringLiteral("Exclude Files or Folders…"), QStringLiteral("excludeItems"));
    // The file dialogs pick files or a folder, never both at once: the choice comes first.
    excludeMenu_ = new QMenu(this);
    excludeMenu_->setObjectName(QStringLiteral("excludeItemsMenu"));
    QAction* files = excludeMenu_->addAction(QStringLiteral("Files…"));
    files->setObjectName(QStringLiteral("excludeFiles"));
    QAction* folder = excludeMenu_->addAction(QStringLiteral("Folder…"));
    folder->setObjectName(QStringLiteral("excludeFolder"));
    connect(files, &QAction::triggered, this, [this] { chooseItems(false); });
    connect(folder, &QAction::triggered, this, [this] { chooseItems(true); });
    // The menu opens along the button's lower edge. popup() returns at once, and the chosen
    // action's signal carries on from there.
    connect(excludeItems_, &QPushButton::clicked, this,
        [this] { excludeMenu_->popup(excludeItems_->mapToGlobal(QPoint(0, excludeItems_->height()))); });
    row->addWidget(excludeItems_);
    preview_ = button(QStringLiteral("Preview"), QStringLiteral("previewExclusions"));
    connect(preview_, &QPushButton::clicked, this, [this] { startPreview(false); });
    row->addWidget(preview_);
    row->addStretch();
    activity_ = busyBar(QStringLiteral("exclusionsActivity"), 40);
    activity_->setAccessibleName(QStringLiteral("Scanning"));
    row->addWidget(activity_);
    layout.addLayout(row);
}

void ProjectExclusionsView::buildProgress(QVBoxLayout& layout)
{
    progressBlock_ = new QWidget;
    progressBlock_->setObjectName(QStringLiteral("exclusionsProgress"));
    auto* block = new QVBoxLayout(progressBlock_);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(3);
    progressBar_ = new QProgressBar;
    progressBar_->setObjectName(QStringLiteral("exclusionsProgressBar"));
    progressBar_->setTextVisible(false);
    progressBar_->setFixedHeight(6);
    progressBar_->setAccessibleName(QStringLiteral("Scan progress"));
    block->addWidget(progressBar_);
    progressMessage_ = new ElidedLabel;
    progressMessage_->setObjectName(QStringLiteral("exclusionsProgressMessage"));
    progressMessage_->setFont(Theme::get().font(11));
    block->addWidget(progressMessage_);
    progressCounts_ = plainLabel({}, 11);
    progressCounts_->setObjectName(QStringLiteral("exclusionsProgressCounts"));
    setInk(*progressCounts_, Palette::secondary);
    block->addWidget(progressCounts_);
    layout.addWidget(progressBlock_);
}

void ProjectExclusionsView::buildEditor(QVBoxLayout& layout)
{
    editor_ = new QPlainTextEdit;
    editor_->setObjectName(QStringLiteral("exclusionsRules"));
    editor_->setAccessibleName(QStringLiteral("Exclusion rules"));
    editor_->setFont(Theme::get().mono());
    // Tab moves on to the next control instead of typing a tab into the rules, so the keyboard can
    // leave the editor.
    editor_->setTabChangesFocus(true);
    editor_->setLineWrapMode(QPlainTextEdit::NoWrap);
    editor_->setMinimumHeight(120);
    // This signal also comes when render() replaces the text, and editRules() uses settingText_ to
    // tell the two apart.
    connect(editor_, &QPlainTextEdit::textChanged, this, &ProjectExclusionsView::editRules);
    layout.addWidget(editor_, 1);
    layout.addWidget(smallText(Model::help, QStringLiteral("exclusionsHelp")));
    issue_ = new WrapLabel;
    issue_->setObjectName(QStringLiteral("exclusionsIssue"));
    setInk(*issue_, Palette::danger);
    makeSelectable(*issue_);
    issue_->hide();
    layout.addWidget(issue_);
}

void ProjectExclusionsView::buildPreview(QVBoxLayout& layout)
{
    previewBlock_ = new QWidget;
    previewBlock_->setObjectName(QStringLiteral("exclusionsPreview"));
    auto* block = new QVBoxLayout(previewBlock_);
    block->setContentsMargins(0, 4, 0, 0);
    block->setSpacing(4);
    previewHeading_ = plainLabel({}, 12, QFont::DemiBold);
    previewHeading_->setObjectName(QStringLiteral("exclusionsPreviewHeading"));
    block->addWidget(previewHeading_);
    skipped_ = new WrapLabel;
    skipped_->setObjectName(QStringLiteral("exclusionsSkipped"));
    skipped_->setFont(Theme::get().font(11));
    setInk(*skipped_, Palette::secondary);
    makeSelectable(*skipped_);
    block->addWidget(skipped_);
    previewScroll_ = new QScrollArea;
    // The rows take the width of the viewport. With no horizontal scroll bar, a long path is
    // shortened by its label instead of widening the list.
    previewScroll_->setWidgetResizable(true);
    previewScroll_->setFrameShape(QFrame::NoFrame);
    previewScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab reaches the rows' buttons, and the list scrolls to the one that takes focus.
    previewScroll_->setFocusPolicy(Qt::NoFocus);
    auto* list = new QWidget;
    previewRows_ = new QVBoxLayout(list);
    previewRows_->setContentsMargins(0, 0, 0, 0);
    previewRows_->setSpacing(2);
    previewScroll_->setWidget(list);
    block->addWidget(previewScroll_);
    layout.addWidget(previewBlock_);
}

void ProjectExclusionsView::buildButtons(QVBoxLayout& layout)
{
    auto* row = new QHBoxLayout;
    cancel_ = button(QStringLiteral("Cancel"), QStringLiteral("cancelExclusions"));
    // Goes to cancel() and not to reject(), which does nothing while a walk runs.
    connect(cancel_, &QPushButton::clicked, this, &ProjectExclusionsView::cancel);
    row->addWidget(cancel_);
    row->addStretch();
    save_ = new DesignPrimaryButton(QStringLiteral("Save"));
    save_->setObjectName(QStringLiteral("saveExclusions"));
    save_->setAccessibleName(save_->text());
    save_->setAutoDefault(false);
    connect(save_, &QPushButton::clicked, this, &ProjectExclusionsView::save);
    row->addWidget(save_);
    layout.addLayout(row);
}

void ProjectExclusionsView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Show events can repeat, for example after the window is restored, and loading again would
    // replace rules the user has begun to edit.
    if (loadStarted_)
        return;
    loadStarted_ = true;
    load();
}

// Accepting and rejecting both pass through here in QDialog, so one stop request covers Save,
// Cancel and Escape. The destructor may run much later, if the owner keeps the closed sheet.
void ProjectExclusionsView::done(int result)
{
    walkStop_.request_stop();
    QDialog::done(result);
}

// Escape and the window's close button arrive here through QDialog, which keeps the dialog open if
// it is still visible afterwards.
void ProjectExclusionsView::reject()
{
    if (state_.scanning)
        return; // Only "Cancel" ends the sheet while a walk runs.
    QDialog::reject();
}

void ProjectExclusionsView::cancel()
{
    // Naming the base class skips the check in this class's own reject(). done() then stops the
    // walk.
    QDialog::reject();
}

void ProjectExclusionsView::load()
{
    // The model reads the rules into state_ and says what comes next. Only the first case has to
    // render, as the other two do so when they start their walk.
    switch (Model::load(state_, root_)) {
    case Model::AfterLoad::Nothing:
        render();
        return;
    case Model::AfterLoad::Preview:
        startPreview(false);
        return;
    case Model::AfterLoad::Generate:
        startGenerating();
        return;
    }
}

// Must run before each new walk. A stop_source can't be reset once stop was requested, so a fresh
// one replaces it, while the old walk keeps the token that tells it to stop. Stopping is
// cooperative: the old walk may still send a report or a result, which is why those carry a
// generation number.
std::stop_token ProjectExclusionsView::restartWalk()
{
    walkStop_.request_stop();
    walkStop_ = std::stop_source();
    return walkStop_.get_token();
}

Model::ScanProgress ProjectExclusionsView::progressFor(std::uint64_t generation)
{
    // Walks report from their own thread; each report is judged on the GUI thread.
    return [this, gate = gate_, generation](const AmbrelProtocol::ProjectSyncProgress& report) {
        // The report is copied because the reference is only sure to last for this call. The sheet
        // is touched inside the posted function alone, never on the walk's thread.
        gate->post([this, generation, report] {
            Model::applyProgress(state_, generation, report);
            render();
        });
    };
}

void ProjectExclusionsView::startGenerating()
{
    const std::stop_token stop = restartWalk();
    // The number goes to both the progress reports and the completion. If the user starts a
    // preview while rules are being generated, whatever still comes from the first walk bears the
    // older number.
    const std::uint64_t generation = Model::beginGenerating(state_);
    render();
    // The walk gets its own copies of the root and the stop token, so it needs nothing from the
    // sheet while it runs.
    context_.worker.run<WalkOutcome<std::string>>(
        this, workKey_,
        [root = root_, progress = progressFor(generation), stop] { return Model::generateRules(root, progress, stop); },
        [this, generation](WalkOutcome<std::string> outcome) {
            // A true result leads on to a preview of the new rules. startPreview() renders by
            // itself, so only the other branch has to.
            if (Model::finishGenerating(state_, generation, outcome))
                startPreview(false);
            else
                render();
        });
}

// afterPicking is true when the walk follows a choice of files or folders, and false after
// loading, after generating or from the Preview button. It is handed to the model as it is.
void ProjectExclusionsView::startPreview(bool afterPicking)
{
    const std::stop_token stop = restartWalk();
    const std::uint64_t generation = Model::beginPreview(state_, afterPicking);
    render();
    // The walk works on a copy of scanSnapshot taken after beginPreview(), not on the rules in the
    // editor, so typing can't change what a running walk matches against.
    context_.worker.run<Model::Preview>(
        this, workKey_,
        [root = root_, rules = state_.scanSnapshot, progress = progressFor(generation), stop] {
            return Model::preview(root, rules, progress, stop);
        },
        [this, generation](Model::Preview found) {
            Model::finishPreview(state_, generation, found.listing, std::move(found.skipped));
            render();
        });
}

void ProjectExclusionsView::chooseItems(bool folders)
{
    FolderChooser::Options options{text(Model::pickMessage), QStringLiteral("Exclude"), root_, !folders, !folders};
    // The chooser answers later, and the sheet may have been deleted by then. The QPointer is null
    // in that case and the choice is dropped.
    FolderChooser::choose(context_.worker, std::move(options), this,
        [view = QPointer<ProjectExclusionsView>(this)](const std::vector<std::filesystem::path>& chosen) {
            if (view)
                view->excludeChosen(chosen);
        });
}

void ProjectExclusionsView::excludeChosen(const std::vector<std::filesystem::path>& chosen)
{
    // The choice is put into state_ before the preview begins, so that the walk already takes it
    // into account.
    Model::pick(state_, root_, chosen);
    startPreview(true);
}

// No new walk starts here; the rule goes into state_ and render() puts the text into the editor.
// The path refers to the copy held by the clicked button's handler. It stays valid even if
// render() rebuilds the rows, since clear() deletes them later and not at once.
void ProjectExclusionsView::excludeRow(const std::string& path)
{
    Model::addRule(state_, path, false);
    render();
}

void ProjectExclusionsView::editRules()
{
    // setPlainText() sends textChanged before it returns. Without this check render() would be
    // entered again from within itself.
    if (settingText_)
        return;
    state_.rules = editor_->toPlainText().toStdString();
    // Records that the editor already holds this text. After typing b behind a, both strings are
    // ab, so render() leaves the editor alone; setting the text again would move the cursor to the
    // start and clear the undo history.
    editorRules_ = state_.rules;
    render();
}

void ProjectExclusionsView::save()
{
    // Asks the model again instead of relying on the button being disabled.
    if (!Model::make(state_).canSave)
        return;
    // If saving fails the sheet stays open, and render() shows whatever the model has noted in
    // state_.
    if (!Model::save(state_, root_)) {
        render();
        return;
    }
    // The callback may be empty, and calling an empty std::function throws. It runs before
    // accept(), while the sheet is still open.
    if (onSaved_)
        onSaved_();
    accept();
}

void ProjectExclusionsView::render()
{
    const Model model = Model::make(state_);
    // Comes before the comparison with shown_, so that a changed text reaches the editor even if
    // the derived model is the same as before. Rules typed by the user never enter this branch, as
    // editRules() has already recorded them.
    if (state_.rules != editorRules_) {
        editorRules_ = state_.rules;
        settingText_ = true;
        editor_->setPlainText(QString::fromStdString(state_.rules));
        settingText_ = false;
    }
    // Progress reports and key presses call render() often, and when nothing visible has changed
    // the widgets are left untouched.
    if (shown_ && *shown_ == model)
        return;
    excludeItems_->setEnabled(model.canPick);
    preview_->setEnabled(model.canPreview);
    activity_->setVisible(model.progress.has_value());
    editor_->setEnabled(model.editorEnabled);
    // The rules are what the sheet is for: they take the focus once they are read.
    if (focusRules_ && model.editorEnabled) {
        // The flag is cleared at the first chance, so a later walk that disables and enables the
        // editor doesn't pull the focus away from where the user put it.
        focusRules_ = false;
        editor_->setFocus(Qt::OtherFocusReason);
    }
    save_->setEnabled(model.canSave);
    issue_->setVisible(model.issue.has_value());
    issue_->setText(shownLines(model.issue.value_or("")));
    issue_->setAccessibleName(issue_->text());
    renderProgress(model);
    renderPreview(model);
    // Stored last, because renderPreview() compares the new rows with those of the previous model.
    shown_ = model;
}

void ProjectExclusionsView::renderProgress(const Model& model)
{
    progressBlock_->setVisible(model.progress.has_value());
    if (!model.progress)
        return;
    const auto& progress = *model.progress;
    if (progress.fraction) {
        // The range is set before the value, as the bar may still be in its busy state from 0 to
        // 0.
        progressBar_->setRange(0, fractionSteps);
        // QProgressBar counts in whole numbers, so the fraction becomes thousandths, cut off and
        // not rounded: 0.3725 gives 372 and 1.0 gives 1000, a full bar.
        progressBar_->setValue(static_cast<int>(*progress.fraction * fractionSteps));
    } else {
        progressBar_->setRange(0, 0);
    }
    progressMessage_->setText(shownLine(progress.message));
    progressCounts_->setVisible(progress.counts.has_value());
    progressCounts_->setText(QString::fromStdString(progress.counts.value_or("")));
}

void ProjectExclusionsView::renderPreview(const Model& model)
{
    previewBlock_->setVisible(model.previewHeading.has_value());
    previewHeading_->setText(QString::fromStdString(model.previewHeading.value_or("")));
    skipped_->setVisible(model.skipped.has_value());
    skipped_->setText(shownLines(model.skipped.value_or("")));
    // Rebuilding would lose the scroll position and the focus on a row's button. The heading and
    // the skipped text are set above this line because they can change while the rows stay the
    // same.
    if (shown_ && shown_->rows == model.rows)
        return;
    clear(*previewRows_);
    // Rows come after the bottom buttons were made; the tab order still follows the sheet.
    QWidget* previous = issue_;
    for (const auto& row : model.rows) {
        QPushButton* exclude = addPreviewRow(row);
        // Links each button to the one before it. With two rows Tab goes from the issue text to
        // the first row's button, the second row's, Cancel and Save; with no rows Cancel follows
        // the issue text directly.
        setTabOrder(previous, exclude);
        previous = exclude;
    }
    // Takes up spare height, so that a few rows stay together at the top.
    previewRows_->addStretch();
    setTabOrder(previous, cancel_);
    setTabOrder(cancel_, save_);
    // As tall as the rows, up to about eight of them; the rest scroll.
    previewScroll_->setFixedHeight(std::min(previewScroll_->widget()->sizeHint().height(), previewListHeight));
}

QPushButton* ProjectExclusionsView::addPreviewRow(const Model::Row& row)
{
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("exclusionsPreviewRow"));
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* path = new ElidedLabel(shownName(row.path));
    path->setObjectName(QStringLiteral("previewRowPath"));
    path->setFont(Theme::get().font(11));
    layout->addWidget(path, 1);
    auto* size = plainLabel(QString::fromStdString(row.size), 11);
    size->setObjectName(QStringLiteral("previewRowSize"));
    setInk(*size, Palette::secondary);
    layout->addWidget(size);
    auto* exclude = button(QStringLiteral("Exclude"), QStringLiteral("previewRowExclude"));
    // The buttons all read the same, so the path is added for a screen reader to tell them apart.
    exclude->setAccessibleName(QStringLiteral("Exclude ") + QString::fromStdString(row.path));
    exclude->setEnabled(row.canExclude);
    // The path is copied into the handler, since the row belongs to a model that lives only as
    // long as the render() call.
    connect(exclude, &QPushButton::clicked, this, [this, path = row.path] { excludeRow(path); });
    layout->addWidget(exclude);
    previewRows_->addWidget(line);
    line->show(); // At once, not on a later event, so the heading never shows without its rows.
    return exclude;
}

} // namespace Ambrel::UI
